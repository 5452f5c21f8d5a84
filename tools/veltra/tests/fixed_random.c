/* Preloaded into the tool under test: the system's randomness gives zeros,
 * so the tool seeds rand() as an unseeded process has it and its frames can
 * be compared byte for byte with the library called in a fresh process. */
#include <stddef.h>
#include <string.h>
#include <sys/types.h>

ssize_t getrandom(void *buf, size_t len, unsigned int flags);

ssize_t getrandom(void *buf, size_t len, unsigned int flags) {
    (void)flags;
    memset(buf, 0, len);
    return (ssize_t)len;
}
