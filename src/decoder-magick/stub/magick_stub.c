/* A stand-in MagickWand for loading tests: it reads only the 69-byte probe
   PNG, and has no exception texts at all. Built once as is and once without
   MagickGetException. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT void MagickWandGenesis(void) {}
EXPORT void* NewMagickWand(void) { return calloc(1, 1); }
EXPORT void* DestroyMagickWand(void* wand) { free(wand); return NULL; }
EXPORT unsigned MagickReadImageBlob(void* wand, const void* data, size_t length) {
  (void)wand; (void)data;
  return length == 69;
}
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
