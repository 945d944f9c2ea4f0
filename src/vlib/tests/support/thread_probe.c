/* A library that starts a thread of its own, which runs out of stack. */

#include <pthread.h>
#include <stdlib.h>

/* Deep enough to pass any stack; the volatile frame keeps each call real. */
static int thread_probe_deeper(int depth) {
  volatile char frame[512];
  frame[0] = (char)depth;
  if (frame[0] == 0 && depth > 0 && depth % 256 == 0 && getenv("VLIB_NEVER_SET_THIS")) return 0;
  return thread_probe_deeper(depth + 1) + frame[0];
}

static void* thread_probe_run(void* arg) {
  (void)arg;
  thread_probe_deeper(0);
  return 0;
}

int thread_probe_overflow(void) {
  pthread_t thread;
  if (pthread_create(&thread, 0, thread_probe_run, 0) != 0) return -1;
  return pthread_join(thread, 0);
}
