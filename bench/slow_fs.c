/* A passthrough file system for the latency benchmark: it shows a
 * directory's entries, read-only, and waits a set time in every getattr, as
 * a network share waits for its server. Nothing is cached by the kernel, so
 * that every file's details are asked for every time; requests are served
 * by up to 64 threads at once, as a share serves many.
 *
 *   slow_fs SOURCE MOUNTPOINT DELAY_US     (runs until unmounted:
 *                                           fusermount3 -u MOUNTPOINT)
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char source[PATH_MAX];
static long delay_us;

static void source_path(const char* path, char* out) { snprintf(out, PATH_MAX, "%s%s", source, path); }

static void* slow_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    // Look-ups of different names in one directory served at once, as a
    // share serves them.
    conn->want |= conn->capable & FUSE_CAP_PARALLEL_DIROPS;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return NULL;
}

static int slow_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    struct timespec wait = {delay_us / 1000000, (delay_us % 1000000) * 1000L};
    nanosleep(&wait, NULL);
    char full[PATH_MAX];
    source_path(path, full);
    return lstat(full, st) == 0 ? 0 : -errno;
}

static int slow_readlink(const char* path, char* buf, size_t size) {
    char full[PATH_MAX];
    source_path(path, full);
    ssize_t n = readlink(full, buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

static int slow_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    char full[PATH_MAX];
    source_path(path, full);
    DIR* dir = opendir(full);
    if (dir == NULL) return -errno;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (fill(buf, entry->d_name, NULL, 0, 0) != 0) break;
    }
    closedir(dir);
    return 0;
}

static const struct fuse_operations slow_operations = {
    .init = slow_init,
    .getattr = slow_getattr,
    .readlink = slow_readlink,
    .readdir = slow_readdir,
};

int main(int argc, char** argv) {
    if (argc != 4 || realpath(argv[1], source) == NULL) {
        fprintf(stderr, "usage: slow_fs SOURCE MOUNTPOINT DELAY_US\n");
        return 2;
    }
    delay_us = atol(argv[3]);
    char* args[] = {argv[0], "-f", "-o", "ro,max_threads=64", argv[2], NULL};
    return fuse_main(5, args, &slow_operations, NULL);
}
