/* Test-only LD_PRELOAD shim for btvirt on kernels without AF_ALG: its
 * socket(AF_ALG) and bind() succeed on a stand-in descriptor. Advertising
 * and scanning never use the crypto it would need, so nothing reads it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kAfAlg = 38 };

int socket(int domain, int type, int protocol) {
    int (*real)(int, int, int) = (int (*)(int, int, int))dlsym(RTLD_NEXT, "socket");
    if (domain == kAfAlg) return open("/dev/null", O_RDWR | O_CLOEXEC);
    return real(domain, type, protocol);
}

int bind(int fd, const struct sockaddr *addr, socklen_t len) {
    int (*real)(int, const struct sockaddr *, socklen_t) =
        (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "bind");
    if (addr != NULL && addr->sa_family == kAfAlg) return 0;
    return real(fd, addr, len);
}
