// Counts the heap allocations of a program it is preloaded into (LD_PRELOAD), for the
// benchmark's allocations per request. Never linked into the shipped programs.
//
// Every malloc, calloc, realloc and aligned allocation is counted; aligned ones separately, as
// asio's recycling allocator takes its blocks that way (coroutine frames and the operations of
// asynchronous calls, whenever its per-thread cache has no fitting block). The counters are
// read through two named pipes in the folder LUMIQO_ALLOC_COUNT_DIR: a byte written to `ask`
// makes a line "allocations=N aligned=M" appear on `answer`. Without that variable nothing is
// read, only counted.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t align, size_t size);

// Threads count into shards of their own cache line, so counting does not serialise the loops.
enum { SHARDS = 64 };
struct Shard {
  atomic_ulong all;
  atomic_ulong aligned;
  char pad[64 - 2 * sizeof(atomic_ulong)];
};
static struct Shard shards[SHARDS];
static __thread struct Shard* own __attribute__((tls_model("initial-exec")));

static struct Shard* shard(void) {
  if (!own) own = &shards[(unsigned long)syscall(SYS_gettid) % SHARDS];
  return own;
}

static void counted(int aligned) {
  struct Shard* s = shard();
  atomic_fetch_add_explicit(&s->all, 1, memory_order_relaxed);
  if (aligned) atomic_fetch_add_explicit(&s->aligned, 1, memory_order_relaxed);
}

void* malloc(size_t size) {
  counted(0);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  counted(0);
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  if (size) counted(0);
  return __libc_realloc(pointer, size);
}

void* memalign(size_t align, size_t size) {
  counted(1);
  return __libc_memalign(align, size);
}

void* aligned_alloc(size_t align, size_t size) {
  counted(1);
  return __libc_memalign(align, size);
}

int posix_memalign(void** out, size_t align, size_t size) {
  if (align < sizeof(void*) || (align & (align - 1))) return EINVAL;
  counted(1);
  void* p = __libc_memalign(align, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) {
  counted(1);
  return __libc_memalign((size_t)sysconf(_SC_PAGESIZE), size);
}

static void answer(const char* dir) {
  unsigned long all = 0, aligned = 0;
  for (int i = 0; i < SHARDS; ++i) {
    all += atomic_load_explicit(&shards[i].all, memory_order_relaxed);
    aligned += atomic_load_explicit(&shards[i].aligned, memory_order_relaxed);
  }
  char path[4096], line[96];
  snprintf(path, sizeof path, "%s/answer", dir);
  int fd = open(path, O_WRONLY);
  if (fd < 0) return;
  int n = snprintf(line, sizeof line, "allocations=%lu aligned=%lu\n", all, aligned);
  if (write(fd, line, (size_t)n) < 0) { /* the reader went away */ }
  close(fd);
}

static void* serve(void* arg) {
  const char* dir = arg;
  char path[4096], byte;
  snprintf(path, sizeof path, "%s/ask", dir);
  for (;;) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return NULL;
    while (read(fd, &byte, 1) == 1) answer(dir);
    close(fd);
  }
}

__attribute__((constructor)) static void start(void) {
  const char* dir = getenv("LUMIQO_ALLOC_COUNT_DIR");
  if (!dir || !*dir) return;
  dir = strdup(dir);
  // Programs it starts are counted on their own, never answer for it.
  unsetenv("LUMIQO_ALLOC_COUNT_DIR");
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_create(&thread, &attr, serve, (void*)dir);
  pthread_attr_destroy(&attr);
}
