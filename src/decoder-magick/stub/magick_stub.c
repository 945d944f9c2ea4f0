/* A stand-in MagickWand for loading tests: it reads only the 69-byte probe
   PNG, and has no exception texts at all. Built once as is, once without
   MagickGetException, and once as a library that starts a thread of its own
   at start-up, which stays behind in this library, and then fails the probe
   (so that it is unloaded under that thread). */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

#ifdef QM_STUB_SLEEPER
#include <semaphore.h>
#include <pthread.h>

/* The thread waits for the unload, then runs on in this code until its pages
   are gone, so it faults as soon as they are unmapped rather than at some
   later wake-up. The build keeps the freed range above this code free for a
   while (see its link options). */
static sem_t unloading;

static void* stay_behind(void* unused) {
  (void)unused;
  while (sem_wait(&unloading) != 0) {
  }
  for (;;) __asm__ volatile("" ::: "memory");
  return 0;
}

EXPORT void MagickWandGenesis(void) {
  pthread_t thread;
  if (sem_init(&unloading, 0, 0) != 0) return;
  if (pthread_create(&thread, 0, stay_behind, 0) == 0) pthread_detach(thread);
}

__attribute__((destructor)) static void unload(void) { sem_post(&unloading); }
#else
EXPORT void MagickWandGenesis(void) {}
#endif
EXPORT void* NewMagickWand(void) { return calloc(1, 1); }
EXPORT void* DestroyMagickWand(void* wand) { free(wand); return NULL; }
EXPORT unsigned MagickReadImageBlob(void* wand, const void* data, size_t length) {
  (void)wand; (void)data;
#ifdef QM_STUB_SLEEPER
  (void)length;
  return 0;
#else
  return length == 69;
#endif
}
EXPORT unsigned MagickGetImageAlphaChannel(void* wand) { (void)wand; return 0; }
EXPORT unsigned MagickSetFormat(void* wand, const char* format) { (void)wand; (void)format; return 1; }
EXPORT unsigned MagickSetIteratorIndex(void* wand, ptrdiff_t index) { (void)wand; (void)index; return 1; }
EXPORT unsigned MagickAutoOrientImage(void* wand) { (void)wand; return 1; }
EXPORT uint32_t MagickGetImageColorspace(void* wand) { (void)wand; return 13; }
EXPORT unsigned MagickTransformImageColorspace(void* wand, uint32_t c) { (void)wand; (void)c; return 1; }
EXPORT size_t MagickGetImageWidth(void* wand) { (void)wand; return 1; }
EXPORT size_t MagickGetImageHeight(void* wand) { (void)wand; return 1; }
EXPORT unsigned MagickExportImagePixels(void* wand, ptrdiff_t x, ptrdiff_t y, size_t w, size_t h, const char* map,
                                        uint32_t storage, void* pixels) {
  (void)wand; (void)x; (void)y; (void)w; (void)h; (void)map; (void)storage; (void)pixels;
  return 0;
}
#ifndef QM_STUB_WITHOUT_GET_EXCEPTION
EXPORT char* MagickGetException(void* wand, uint32_t* severity) {
  (void)wand;
  *severity = 0;
  return NULL;
}
#endif
EXPORT void* MagickRelinquishMemory(void* p) { free(p); return NULL; }
EXPORT unsigned MagickSetResourceLimit(uint32_t type, unsigned long long limit) { (void)type; (void)limit; return 1; }
