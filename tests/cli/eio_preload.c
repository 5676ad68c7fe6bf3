/* A disk that fails: preloaded into hdfutil, reads of one file that reach
 * past a byte offset fail with EIO, as on a damaged disk, which nothing else
 * makes on demand. HDFU_TEST_EIO_FILE names the file, HDFU_TEST_EIO_FROM
 * the first byte that cannot be read (0: none can). HDF4 reads through
 * stdio and the tool through pread and read: those are the calls failed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int is_target(int fd)
{
    const char *path = getenv("HDFU_TEST_EIO_FILE");
    struct stat a, b;
    return path != NULL && fd >= 0 && fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

/* True when bytes [at, at + n) of descriptor fd cannot be read. */
static int fails(int fd, long long at, size_t n)
{
    const char *from = getenv("HDFU_TEST_EIO_FROM");
    return n > 0 && is_target(fd) && at + (long long)n > (from ? atoll(from) : 0);
}

ssize_t pread(int fd, void *buf, size_t n, off_t at)
{
    static ssize_t (*real)(int, void *, size_t, off_t);
    if (!real)
        real = (ssize_t (*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    if (fails(fd, at, n)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buf, n, at);
}

ssize_t pread64(int fd, void *buf, size_t n, off_t at) { return pread(fd, buf, n, at); }

ssize_t read(int fd, void *buf, size_t n)
{
    static ssize_t (*real)(int, void *, size_t);
    if (!real)
        real = (ssize_t (*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    if (fails(fd, lseek(fd, 0, SEEK_CUR), n)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buf, n);
}

size_t fread(void *buf, size_t size, size_t n, FILE *f)
{
    static size_t (*real)(void *, size_t, size_t, FILE *);
    if (!real)
        real = (size_t (*)(void *, size_t, size_t, FILE *))dlsym(RTLD_NEXT, "fread");
    if (fails(fileno(f), ftell(f), size * n)) {
        errno = EIO;
        return 0;
    }
    return real(buf, size, n, f);
}
