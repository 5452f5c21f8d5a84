// The HXJSON_ layer: cJSON's operations under the library's prefix. An HXJSON
// node is a cJSON node seen through a header that needs no cJSON, so every
// function only converts the pointer and forwards.
#include <veltra/hxjson.h>

#include <cjson/cJSON.h>

#include <cstddef>

namespace {

// Lets a host build, parse, edit and print JSON trees through cJSON without including its header.
// Nodes are never converted or copied on the way through: both sides read the same memory, so
// these asserts stop the build if size, alignment or a member's offset differs. Ownership follows
// cJSON's rules, and nodes and printed texts come from the hooks in force when they were made.
static_assert(sizeof(HXJSON) == sizeof(cJSON));
static_assert(alignof(HXJSON) == alignof(cJSON));
static_assert(offsetof(HXJSON, next) == offsetof(cJSON, next));
static_assert(offsetof(HXJSON, prev) == offsetof(cJSON, prev));
static_assert(offsetof(HXJSON, child) == offsetof(cJSON, child));
static_assert(offsetof(HXJSON, type) == offsetof(cJSON, type));
static_assert(offsetof(HXJSON, valuestring) == offsetof(cJSON, valuestring));
static_assert(offsetof(HXJSON, valueint) == offsetof(cJSON, valueint));
static_assert(offsetof(HXJSON, valuedouble) == offsetof(cJSON, valuedouble));
static_assert(offsetof(HXJSON, string) == offsetof(cJSON, string));

// Type values cross the layer untouched inside the node, so the constants must agree too, or a
// host testing a node's type would misread it.
static_assert(HXJSON_False == cJSON_False && HXJSON_True == cJSON_True &&
              HXJSON_NULL == cJSON_NULL && HXJSON_Number == cJSON_Number &&
              HXJSON_String == cJSON_String && HXJSON_Array == cJSON_Array &&
              HXJSON_Object == cJSON_Object && HXJSON_Raw == cJSON_Raw &&
              HXJSON_IsReference == cJSON_IsReference);

// Null stays null in these conversions, so cJSON's failure results reach the host unchanged. The
// const overload keeps read-only calls read-only.
cJSON *in(HXJSON *node) {
    return reinterpret_cast<cJSON *>(node);
}
const cJSON *in(const HXJSON *node) {
    return reinterpret_cast<const cJSON *>(node);
}
HXJSON *out(cJSON *node) {
    return reinterpret_cast<HXJSON *>(node);
}

} // namespace

extern "C" {

// cJSON itself falls back to malloc or free for a missing record or member,
// which is the contract the header promises.
VELTRA_API void HXJSON_InitHooks(HXJSON_Hooks *hooks) {
    if (hooks == nullptr) {
        cJSON_InitHooks(nullptr);
        return;
    }
    // cJSON keeps the function pointers, not this record, so a local is enough. The hooks are
    // global to cJSON and also serve the decoder's reports; set them before any node exists, or
    // memory may be released by the wrong function.
    cJSON_Hooks own{hooks->malloc_fn, hooks->free_fn};
    cJSON_InitHooks(&own);
}

// The caller owns the tree and releases it with HXJSON_Delete; text that does not parse gives
// NULL.
VELTRA_API HXJSON *HXJSON_Parse(const char *value) {
    return out(cJSON_Parse(value));
}

// With require_null_terminated nonzero, text after the value is an error: "{} x" parses with 0 and
// fails with 1.
VELTRA_API HXJSON *HXJSON_ParseWithOpts(const char *value, const char **return_parse_end,
                                        int require_null_terminated) {
    return out(cJSON_ParseWithOpts(value, return_parse_end, require_null_terminated));
}

// Points into the text last parsed, so it is useful only while that text lives. cJSON keeps it in
// one global, shared by all threads.
VELTRA_API const char *HXJSON_GetErrorPtr(void) {
    return cJSON_GetErrorPtr();
}

// The text is allocated through the hooks and must be released through them, as veltra_free does.
VELTRA_API char *HXJSON_Print(const HXJSON *item) {
    return cJSON_Print(in(item));
}

VELTRA_API char *HXJSON_PrintUnformatted(const HXJSON *item) {
    return cJSON_PrintUnformatted(in(item));
}

// Frees the node, its children and the siblings after it, so detach an item from its parent before
// deleting it alone.
VELTRA_API void HXJSON_Delete(HXJSON *item) {
    cJSON_Delete(in(item));
}

// With recurse 0 only the node itself is copied, without its children.
VELTRA_API HXJSON *HXJSON_Duplicate(const HXJSON *item, int recurse) {
    return out(cJSON_Duplicate(in(item), recurse));
}

// Works in place, so json must be writable and not a string literal.
VELTRA_API void HXJSON_Minify(char *json) {
    cJSON_Minify(json);
}

VELTRA_API int HXJSON_GetArraySize(const HXJSON *array) {
    return cJSON_GetArraySize(in(array));
}

// The result still belongs to the array and must not be deleted. Items form a linked list, so each
// call walks from the start.
VELTRA_API HXJSON *HXJSON_GetArrayItem(const HXJSON *array, int index) {
    return out(cJSON_GetArrayItem(in(array), index));
}

// Ignores case in key names: "Name" also finds "name".
VELTRA_API HXJSON *HXJSON_GetObjectItem(const HXJSON *object, const char *string) {
    return out(cJSON_GetObjectItem(in(object), string));
}

VELTRA_API void HXJSON_AddItemToArray(HXJSON *array, HXJSON *item) {
    cJSON_AddItemToArray(in(array), in(item));
}

// Once added, item belongs to the object; the key is copied.
VELTRA_API void HXJSON_AddItemToObject(HXJSON *object, const char *string, HXJSON *item) {
    cJSON_AddItemToObject(in(object), string, in(item));
}

// Adds a new node that shares item's contents. The original keeps its owner and must outlive the
// reference.
VELTRA_API void HXJSON_AddItemReferenceToArray(HXJSON *array, HXJSON *item) {
    cJSON_AddItemReferenceToArray(in(array), in(item));
}

VELTRA_API void HXJSON_AddItemReferenceToObject(HXJSON *object, const char *string, HXJSON *item) {
    cJSON_AddItemReferenceToObject(in(object), string, in(item));
}

// Ownership passes to the caller, who must delete the item or add it elsewhere.
VELTRA_API HXJSON *HXJSON_DetachItemFromArray(HXJSON *array, int which) {
    return out(cJSON_DetachItemFromArray(in(array), which));
}

VELTRA_API void HXJSON_DeleteItemFromArray(HXJSON *array, int which) {
    cJSON_DeleteItemFromArray(in(array), which);
}

VELTRA_API HXJSON *HXJSON_DetachItemFromObject(HXJSON *object, const char *string) {
    return out(cJSON_DetachItemFromObject(in(object), string));
}

VELTRA_API void HXJSON_DeleteItemFromObject(HXJSON *object, const char *string) {
    cJSON_DeleteItemFromObject(in(object), string);
}

// The old item is deleted, so pointers to it become invalid; newitem then belongs to the array.
VELTRA_API void HXJSON_ReplaceItemInArray(HXJSON *array, int which, HXJSON *newitem) {
    cJSON_ReplaceItemInArray(in(array), which, in(newitem));
}

VELTRA_API void HXJSON_ReplaceItemInObject(HXJSON *object, const char *string, HXJSON *newitem) {
    cJSON_ReplaceItemInObject(in(object), string, in(newitem));
}

VELTRA_API HXJSON *HXJSON_CreateNull(void) {
    return out(cJSON_CreateNull());
}
VELTRA_API HXJSON *HXJSON_CreateTrue(void) {
    return out(cJSON_CreateTrue());
}
VELTRA_API HXJSON *HXJSON_CreateFalse(void) {
    return out(cJSON_CreateFalse());
}
VELTRA_API HXJSON *HXJSON_CreateBool(int boolean) {
    return out(cJSON_CreateBool(boolean));
}
// valuedouble keeps the number, while valueint is clamped to the int range: 3e9 is stored there as
// 2147483647.
VELTRA_API HXJSON *HXJSON_CreateNumber(double num) {
    return out(cJSON_CreateNumber(num));
}

VELTRA_API HXJSON *HXJSON_CreateString(const char *string) {
    return out(cJSON_CreateString(string));
}

VELTRA_API HXJSON *HXJSON_CreateArray(void) {
    return out(cJSON_CreateArray());
}
VELTRA_API HXJSON *HXJSON_CreateObject(void) {
    return out(cJSON_CreateObject());
}

VELTRA_API HXJSON *HXJSON_CreateIntArray(const int *numbers, int count) {
    return out(cJSON_CreateIntArray(numbers, count));
}

// Each float is widened to double, so 0.1f is stored as about 0.10000000149.
VELTRA_API HXJSON *HXJSON_CreateFloatArray(const float *numbers, int count) {
    return out(cJSON_CreateFloatArray(numbers, count));
}

VELTRA_API HXJSON *HXJSON_CreateDoubleArray(const double *numbers, int count) {
    return out(cJSON_CreateDoubleArray(numbers, count));
}

// The strings are copied, so the caller may release them afterwards.
VELTRA_API HXJSON *HXJSON_CreateStringArray(const char *const *strings, int count) {
    return out(cJSON_CreateStringArray(strings, count));
}
}
