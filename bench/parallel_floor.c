/* The parallel floor of a disk's listing: the names read with getdents64 by
 * the main thread, and every entry's fstatat made by reader threads in
 * chunks of 64 as soon as a chunk's names are in, while the listing goes
 * on. Nothing is sorted and nothing written but the count of regular files
 * at the end. A complete catalogue run can be measured against it.
 *
 *   parallel_floor DIR [THREADS]
 *
 * THREADS defaults to the cores this process may use: those of its
 * affinity mask, fewer where a CPU quota (cgroup v2 cpu.max) allows less,
 * as voldex counts them. With 0 the main thread makes every call itself.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { chunk_size = 64, buffer_size = 256 * 1024 };

struct chunk {
    const char* names[chunk_size];
    int count;
};

static int dir_fd;
static struct chunk* chunks;
static size_t chunk_capacity;
static size_t published;  /* chunks whose names are in; under `lock` */
static size_t claimed;    /* the next chunk a reader takes; under `lock` */
static int listing_done;  /* under `lock` */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t more = PTHREAD_COND_INITIALIZER;
static atomic_long regular;

static long stat_chunk(const struct chunk* c) {
    long n = 0;
    for (int i = 0; i < c->count; ++i) {
        struct stat st;
        if (fstatat(dir_fd, c->names[i], &st, 0) == 0 && S_ISREG(st.st_mode)) ++n;
    }
    return n;
}

static void* reader(void* unused) {
    (void)unused;
    long n = 0;
    for (;;) {
        pthread_mutex_lock(&lock);
        while (claimed == published && !listing_done) pthread_cond_wait(&more, &lock);
        if (claimed == published) {
            pthread_mutex_unlock(&lock);
            break;
        }
        struct chunk c = chunks[claimed++];  /* a copy: the array may move */
        pthread_mutex_unlock(&lock);
        n += stat_chunk(&c);
    }
    atomic_fetch_add(&regular, n);
    return NULL;
}

static unsigned usable_cores(void) {
    cpu_set_t set;
    unsigned cores = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) cores = (unsigned)CPU_COUNT(&set);
    FILE* f = fopen("/sys/fs/cgroup/cpu.max", "r");
    if (f != NULL) {
        char quota[32];
        long period;
        if (fscanf(f, "%31s %ld", quota, &period) == 2 && strcmp(quota, "max") != 0 && period > 0) {
            long allowed = (atol(quota) + period - 1) / period;
            if (allowed >= 1 && (unsigned long)allowed < cores) cores = (unsigned)allowed;
        }
        fclose(f);
    }
    return cores;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: parallel_floor DIR [THREADS]\n");
        return 2;
    }
    unsigned threads = argc == 3 ? (unsigned)atoi(argv[2]) : usable_cores();
    dir_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        perror(argv[1]);
        return 1;
    }
    chunk_capacity = 1024;
    chunks = malloc(chunk_capacity * sizeof *chunks);
    pthread_t* pool = calloc(threads + 1, sizeof *pool);
    for (unsigned i = 0; i < threads; ++i) pthread_create(&pool[i], NULL, reader, NULL);

    /* Each buffer stays, since the chunks point at the names in it. */
    struct chunk current = {.count = 0};
    for (;;) {
        char* buffer = malloc(buffer_size);
        long got = getdents64(dir_fd, buffer, buffer_size);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            struct dirent64* d = (struct dirent64*)(buffer + at);
            at += d->d_reclen;
            if (d->d_name[0] == '.') continue;
            current.names[current.count++] = d->d_name;
            if (current.count < chunk_size) continue;
            if (threads == 0) {
                regular += stat_chunk(&current);
            } else {
                pthread_mutex_lock(&lock);
                if (published == chunk_capacity) {
                    /* Readers copy a chunk out under the lock, so the
                     * array may move. */
                    chunk_capacity *= 2;
                    chunks = realloc(chunks, chunk_capacity * sizeof *chunks);
                }
                chunks[published++] = current;
                pthread_cond_signal(&more);
                pthread_mutex_unlock(&lock);
            }
            current.count = 0;
        }
    }
    if (current.count > 0) regular += stat_chunk(&current);
    pthread_mutex_lock(&lock);
    listing_done = 1;
    pthread_cond_broadcast(&more);
    pthread_mutex_unlock(&lock);
    for (unsigned i = 0; i < threads; ++i) pthread_join(pool[i], NULL);
    printf("%ld\n", (long)regular);
    return 0;
}
