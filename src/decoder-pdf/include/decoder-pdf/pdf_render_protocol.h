/* What the PDF decoder and libpdfium.so's render helper (pdfium-render,
 * beside the library) say to each other over one socket: a request for one
 * page at one pixel size, then a reply, followed by the page's rows as
 * B, G, R, A bytes (width * 4 per row, no padding) when it succeeded. */
#ifndef QUILLMERE_PDF_RENDER_PROTOCOL_H
#define QUILLMERE_PDF_RENDER_PROTOCOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QM_RENDER_HELPER_NAME "pdfium-render"
#define QM_RENDER_MAGIC 0x52504d51u /* "QMPR" */

/* Followed by path_length bytes of the document's path. The size, times and
 * inode are those the decoder opened the document with: the helper keeps its
 * own copy of the document open while they match. */
typedef struct {
  uint32_t magic;
  uint32_t index;
  uint32_t width;
  uint32_t height;
  uint64_t file_size;
  int64_t mtime_sec;
  int64_t mtime_nsec;
  int64_t ctime_ns;
  uint64_t inode;
  uint64_t memory_limit; /* address space for this render, 0 for none */
  uint32_t path_length;
  uint32_t time_limit_s; /* the helper ends itself past this, 0 for never */
} QmRenderRequest;

typedef enum {
  QM_RENDER_OK = 0,
  QM_RENDER_IO = 1,          /* detail: errno */
  QM_RENDER_PASSWORD = 2,
  QM_RENDER_REFUSED = 3,     /* detail: the library's error code */
  QM_RENDER_LOAD_PAGE = 4,
  QM_RENDER_BITMAP = 5,
  QM_RENDER_NO_MEMORY = 6,
  QM_RENDER_FILE_TOO_BIG = 7,
  QM_RENDER_RANGE = 8,       /* detail: the page count */
  QM_RENDER_BAD_REQUEST = 9,
} QmRenderStatus;

typedef struct {
  uint32_t status;
  uint32_t detail;
  uint32_t width;
  uint32_t height;
} QmRenderReply;

#ifdef __cplusplus
}
#endif

#endif
