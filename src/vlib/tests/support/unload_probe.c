/* A library the crash tests load, call, unload and then run into. */

#include <pthread.h>
#include <stdatomic.h>
#include <time.h>

int unload_probe_answer(void) { return 42; }

/* Calls back and goes on after the call, so that a callback which unloads
   the library returns into code that is gone. */
__attribute__((noinline)) int unload_probe_call_back(void (*callback)(void*), void* arg) {
  callback(arg);
  atomic_signal_fence(memory_order_seq_cst);
  return 7;
}

/* A thread of the library's own: it tells the caller it runs, then naps in
   a loop inside this library for good. */
void* unload_probe_sleeper(void* running) {
  __atomic_store_n((int*)running, 1, __ATOMIC_RELEASE);
  for (;;) {
    struct timespec nap = {0, 20 * 1000 * 1000};
    nanosleep(&nap, 0);
  }
  return 0;
}

int unload_probe_start_sleeper(int* running) {
  pthread_t thread;
  if (pthread_create(&thread, 0, unload_probe_sleeper, running) != 0) return -1;
  return pthread_detach(thread);
}

/* Faults inside this library when `at` cannot be written. */
void unload_probe_write(int* at) { *(volatile int*)at = 1; }

/* unload_probe_write_on_a_wild_frame is in unload_probe_wild_frame.S. */
