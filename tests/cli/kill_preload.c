/* A conversion killed half way: preloaded into hdfutil, the write that
 * HDFU_TEST_KILL_AFTER writes to a temporary of a file published whole
 * (NAME.partial-XXXXXX) have gone before it raises SIGKILL, which nothing
 * can catch or clean up after. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static void maybe_die(int fd, size_t n)
{
    static long writes;
    char link[64], target[4096];
    const char *after = getenv("HDFU_TEST_KILL_AFTER");
    if (after == NULL || n == 0)
        return;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(link, target, sizeof target - 1);
    if (len <= 0)
        return;
    target[len] = '\0';
    if (strstr(target, ".partial-") != NULL && ++writes > atol(after))
        raise(SIGKILL);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real)
        real = (ssize_t (*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    maybe_die(fd, n);
    return real(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off_t at)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real)
        real = (ssize_t (*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
    maybe_die(fd, n);
    return real(fd, buf, n, at);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (!real)
        real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    maybe_die(fd, n);
    return real(fd, buf, n);
}
