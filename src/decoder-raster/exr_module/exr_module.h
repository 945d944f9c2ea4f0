#pragma once

// The OpenEXR library's C interface (libquillmere_exr.so). Errors are texts
// written into the caller's buffer; nothing throws across it.

#include <stddef.h>
#include <stdint.h>

#define QM_EXR_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QmExrInfo {
  int64_t width, height;  // of the data window
  int min_x, min_y;       // its origin
  int alpha;              // 1 when the file has an alpha channel
} QmExrInfo;

// A file over the caller's bytes, which must outlive it; null on failure.
void* qm_exr_open(const unsigned char* data, size_t size, QmExrInfo* info, char* error, size_t error_size);
// Every pixel as float RGB (or RGBA with alpha), row after row: 1 on success.
int qm_exr_read(void* file, float* out, char* error, size_t error_size);
void qm_exr_close(void* file);

#ifdef __cplusplus
}
#endif
