/* A stand-in allocator, put in front of the C library's with LD_PRELOAD: it
   serves every allocation of the process under one lock of its own, and once
   armed, faults inside malloc while it holds that lock. Whatever needs the
   allocator afterwards (in this process) waits for good. */

#include <pthread.h>
#include <stddef.h>
#include <stdatomic.h>

void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

static atomic_flag malloc_probe_lock = ATOMIC_FLAG_INIT;
static atomic_int malloc_probe_armed;
/* Read at run time, so the compiler cannot see the null. */
int* volatile malloc_probe_target = 0;

static void take(void) {
  while (atomic_flag_test_and_set_explicit(&malloc_probe_lock, memory_order_acquire)) {
  }
}
static void give(void) { atomic_flag_clear_explicit(&malloc_probe_lock, memory_order_release); }

__attribute__((no_sanitize("undefined"))) static void fault_if_armed(void) {
  if (atomic_load(&malloc_probe_armed)) *malloc_probe_target = 1;
}

void vlib_malloc_probe_arm(void) { atomic_store(&malloc_probe_armed, 1); }

void* malloc(size_t n) {
  take();
  fault_if_armed();
  void* p = __libc_malloc(n);
  give();
  return p;
}

void free(void* p) {
  take();
  __libc_free(p);
  give();
}

void* calloc(size_t n, size_t size) {
  take();
  fault_if_armed();
  void* p = __libc_calloc(n, size);
  give();
  return p;
}

void* realloc(void* old, size_t n) {
  take();
  fault_if_armed();
  void* p = __libc_realloc(old, n);
  give();
  return p;
}

void* memalign(size_t align, size_t n) {
  take();
  void* p = __libc_memalign(align, n);
  give();
  return p;
}

void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }

int posix_memalign(void** out, size_t align, size_t n) {
  void* p = memalign(align, n);
  if (!p) return 12; /* ENOMEM */
  *out = p;
  return 0;
}

static void before_fork(void) { take(); }
static void after_fork(void) { give(); }

__attribute__((constructor)) static void malloc_probe_start(void) { pthread_atfork(before_fork, after_fork, after_fork); }
