/* The floor of a disk's listing: one readdir pass over a directory and one
 * fstatat per entry against its descriptor, by one thread, nothing written
 * but the count of regular files at the end. A complete catalogue run can
 * be measured against it.
 *
 *   stat_floor DIR
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: stat_floor DIR\n");
        return 2;
    }
    DIR* dir = opendir(argv[1]);
    if (dir == NULL) {
        perror(argv[1]);
        return 1;
    }
    int fd = dirfd(dir);
    long regular = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.') continue;
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) ++regular;
    }
    closedir(dir);
    printf("%ld\n", regular);
    return 0;
}
