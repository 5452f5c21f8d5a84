/*
 * hxjson: the JSON tree and text facility of veltra's reports, exported under
 * the HXJSON_ prefix so that a host can parse a report, walk it, build its own
 * trees and choose the allocator every report is made with. Each function is
 * the cJSON operation of the same suffix with the same arguments; a host needs
 * no cJSON header.
 *
 * Ownership: every node and text comes from the allocation hook in force.
 * Report texts and printed texts belong to the caller, who releases them with
 * the release function that matches the hooks in force when they were made
 * (free() by default); trees are released with HXJSON_Delete(). Node names and
 * string values are copies owned by their node, except in reference nodes.
 *
 * Threads: the hooks and the parse error position are library-wide and
 * unguarded; install hooks before decoding and not while a decoder runs.
 */
#ifndef VELTRA_HXJSON_H
#define VELTRA_HXJSON_H

#include <stddef.h>

/* The same export marker as veltra.h, so the two headers mix in any order. */
#ifndef VELTRA_API
#if defined(__GNUC__)
#define VELTRA_API __attribute__((visibility("default")))
#else
#define VELTRA_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Type codes of HXJSON.type: the installed cJSON's own bit flags, so a node's
 * type is one of the first eight, possibly ORed with HXJSON_IsReference. */
#define HXJSON_False       (1 << 0)
#define HXJSON_True        (1 << 1)
#define HXJSON_NULL        (1 << 2)
#define HXJSON_Number      (1 << 3)
#define HXJSON_String      (1 << 4)
#define HXJSON_Array       (1 << 5)
#define HXJSON_Object      (1 << 6)
#define HXJSON_Raw         (1 << 7)
#define HXJSON_IsReference 256 /* the node does not own its children or string value */

/* One node of a tree, laid out as the cJSON node. */
typedef struct HXJSON {
    struct HXJSON *next;  /* next sibling in an array or object */
    struct HXJSON *prev;  /* previous sibling; the first item's is the last item */
    struct HXJSON *child; /* first item of an array or object */
    int type;             /* HXJSON_* type code */
    char *valuestring;    /* string nodes */
    int valueint;         /* number nodes: the value truncated toward zero */
    double valuedouble;   /* number nodes */
    char *string;         /* member name of a node inside an object */
} HXJSON;

/* Allocation and release functions for HXJSON_InitHooks. */
typedef struct HXJSON_Hooks {
    void *(*malloc_fn)(size_t size);
    void (*free_fn)(void *pointer);
} HXJSON_Hooks;

/* Installs the allocator of every later tree and text, reports included; a NULL
 * record restores malloc and free, a NULL member restores that one function. */
VELTRA_API void HXJSON_InitHooks(HXJSON_Hooks *hooks);

/* Parses a text; the new tree, or NULL on a syntax error. */
VELTRA_API HXJSON *HXJSON_Parse(const char *value);
/* HXJSON_Parse that stores the end of the value in *return_parse_end (may be
 * NULL) and, when require_null_terminated is nonzero, fails on anything but
 * whitespace after it; the new tree or NULL. */
VELTRA_API HXJSON *HXJSON_ParseWithOpts(const char *value, const char **return_parse_end,
                                        int require_null_terminated);
/* Where the last failed parse stopped in its text. */
VELTRA_API const char *HXJSON_GetErrorPtr(void);

/* New text with line breaks and tab indentation, or NULL. */
VELTRA_API char *HXJSON_Print(const HXJSON *item);
/* New text without whitespace, or NULL. */
VELTRA_API char *HXJSON_PrintUnformatted(const HXJSON *item);
/* Releases item, its following siblings and what they own. */
VELTRA_API void HXJSON_Delete(HXJSON *item);
/* New copy of item (with its children when recurse is nonzero), or NULL. */
VELTRA_API HXJSON *HXJSON_Duplicate(const HXJSON *item, int recurse);
/* Removes whitespace and comments from a text in place. */
VELTRA_API void HXJSON_Minify(char *json);

/* Number of items of an array or object. */
VELTRA_API int HXJSON_GetArraySize(const HXJSON *array);
/* Item number index, or NULL. */
VELTRA_API HXJSON *HXJSON_GetArrayItem(const HXJSON *array, int index);
/* Member named string, compared without regard to letter case, or NULL. */
VELTRA_API HXJSON *HXJSON_GetObjectItem(const HXJSON *object, const char *string);

/* The Add and Replace functions return nothing: an item they could not link
 * (a NULL argument, no memory for the name copy) stays the caller's. */

/* Appends item to an array, which then owns it. */
VELTRA_API void HXJSON_AddItemToArray(HXJSON *array, HXJSON *item);
/* Appends item to an object under a copy of the name string. */
VELTRA_API void HXJSON_AddItemToObject(HXJSON *object, const char *string, HXJSON *item);
/* Appends a reference to item, which stays the caller's, to an array. */
VELTRA_API void HXJSON_AddItemReferenceToArray(HXJSON *array, HXJSON *item);
/* Appends a reference to item, which stays the caller's, to an object. */
VELTRA_API void HXJSON_AddItemReferenceToObject(HXJSON *object, const char *string, HXJSON *item);
/* Unlinks item number which; the caller's node, or NULL. */
VELTRA_API HXJSON *HXJSON_DetachItemFromArray(HXJSON *array, int which);
/* Unlinks and releases item number which. */
VELTRA_API void HXJSON_DeleteItemFromArray(HXJSON *array, int which);
/* Unlinks the member named string (any letter case); the caller's node, or NULL. */
VELTRA_API HXJSON *HXJSON_DetachItemFromObject(HXJSON *object, const char *string);
/* Unlinks and releases the member named string (any letter case). */
VELTRA_API void HXJSON_DeleteItemFromObject(HXJSON *object, const char *string);
/* Puts newitem in place of item number which and releases the old item. */
VELTRA_API void HXJSON_ReplaceItemInArray(HXJSON *array, int which, HXJSON *newitem);
/* Puts newitem in place of the member named string and releases the old one. */
VELTRA_API void HXJSON_ReplaceItemInObject(HXJSON *object, const char *string, HXJSON *newitem);

/* New null node, or NULL. */
VELTRA_API HXJSON *HXJSON_CreateNull(void);
/* New true node, or NULL. */
VELTRA_API HXJSON *HXJSON_CreateTrue(void);
/* New false node, or NULL. */
VELTRA_API HXJSON *HXJSON_CreateFalse(void);
/* New true node when boolean is nonzero, else false; or NULL. */
VELTRA_API HXJSON *HXJSON_CreateBool(int boolean);
/* New number node, or NULL. */
VELTRA_API HXJSON *HXJSON_CreateNumber(double num);
/* New string node holding a copy of string, or NULL. */
VELTRA_API HXJSON *HXJSON_CreateString(const char *string);
/* New empty array, or NULL. */
VELTRA_API HXJSON *HXJSON_CreateArray(void);
/* New empty object, or NULL. */
VELTRA_API HXJSON *HXJSON_CreateObject(void);
/* New array of count numbers, or NULL. */
VELTRA_API HXJSON *HXJSON_CreateIntArray(const int *numbers, int count);
/* New array of count numbers, or NULL. */
VELTRA_API HXJSON *HXJSON_CreateFloatArray(const float *numbers, int count);
/* New array of count numbers, or NULL. */
VELTRA_API HXJSON *HXJSON_CreateDoubleArray(const double *numbers, int count);
/* New array of copies of count texts, or NULL. */
VELTRA_API HXJSON *HXJSON_CreateStringArray(const char *const *strings, int count);

#ifdef __cplusplus
}
#endif

#endif /* VELTRA_HXJSON_H */
