// What the library says about itself: its version and its result codes.
#include <veltra/veltra.h>

// Answers version and result-code queries with string literals, which callers must neither change
// nor free.
#define VELTRA_TEXT(x) #x
// The second macro level expands the version macros before # quotes them; 1, 2 and 3 join into
// "1.2.3".
#define VELTRA_VERSION_TEXT(major, minor, patch)                                                   \
    VELTRA_TEXT(major) "." VELTRA_TEXT(minor) "." VELTRA_TEXT(patch)

extern "C" {

VELTRA_API const char *veltra_version(void) {
    return VELTRA_VERSION_TEXT(VELTRA_VERSION_MAJOR, VELTRA_VERSION_MINOR, VELTRA_VERSION_PATCH);
}

// Codes without a case give "unknown", never NULL.
VELTRA_API const char *veltra_error_message(int code) {
    switch (code) {
    case VELTRA_ERR_PARAMS:
        return "invalid argument: a NULL pointer, a zero count, too many addresses or data "
               "that does not fit";
    case VELTRA_ERR_OUT_LEN:
        return "output buffer shorter than the body frame";
    default:
        return "unknown";
    }
}
}
