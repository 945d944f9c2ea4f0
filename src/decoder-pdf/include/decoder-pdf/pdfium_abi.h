/* The PDFium-style C interface of libpdfium.so, our Poppler-backed page
 * library in vendor/pdfium. The decoder resolves these by name at run time;
 * nothing links against the library. */
#ifndef QUILLMERE_PDFIUM_ABI_H
#define QUILLMERE_PDFIUM_ABI_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FPDF_DOCUMENT;
typedef void* FPDF_PAGE;
typedef void* FPDF_BITMAP;
typedef int FPDF_BOOL;
typedef unsigned int FPDF_DWORD;

/* Version-2 library configuration. */
typedef struct {
  int version;
  const char** user_font_paths;
  void* isolate;
  unsigned int embedder_slot;
} QmPdfLibraryConfig;

typedef struct {
  float width;
  float height;
} QmPdfSizeF;

/* FPDF_GetLastError codes the decoder tells apart. */
#define QM_PDF_ERR_FORMAT 3u
#define QM_PDF_ERR_PASSWORD 4u

/* FPDFBitmap_CreateEx format: B, G, R, A bytes per pixel. */
#define QM_PDF_BITMAP_BGRA 4
/* FPDF_RenderPageBitmap flag: draw annotations. */
#define QM_PDF_RENDER_ANNOT 1

typedef void (*FPDF_InitLibraryWithConfig_t)(const QmPdfLibraryConfig* config);
typedef FPDF_DOCUMENT (*FPDF_LoadMemDocument_t)(const void* data, int size, const char* password);
typedef void (*FPDF_CloseDocument_t)(FPDF_DOCUMENT document);
typedef unsigned int (*FPDF_GetLastError_t)(void);
typedef int (*FPDF_GetPageCount_t)(FPDF_DOCUMENT document);
typedef FPDF_PAGE (*FPDF_LoadPage_t)(FPDF_DOCUMENT document, int index);
typedef void (*FPDF_ClosePage_t)(FPDF_PAGE page);
typedef FPDF_BOOL (*FPDF_GetPageSizeByIndexF_t)(FPDF_DOCUMENT document, int index, QmPdfSizeF* size);
typedef float (*FPDF_GetPageWidthF_t)(FPDF_PAGE page);
typedef float (*FPDF_GetPageHeightF_t)(FPDF_PAGE page);
typedef FPDF_BITMAP (*FPDFBitmap_CreateEx_t)(int width, int height, int format, void* first_scan, int stride);
typedef void (*FPDFBitmap_FillRect_t)(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                                      FPDF_DWORD color);
typedef void* (*FPDFBitmap_GetBuffer_t)(FPDF_BITMAP bitmap);
typedef int (*FPDFBitmap_GetStride_t)(FPDF_BITMAP bitmap);
typedef void (*FPDFBitmap_Destroy_t)(FPDF_BITMAP bitmap);
typedef void (*FPDF_RenderPageBitmap_t)(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                                        int size_x, int size_y, int rotate, int flags);

#ifdef __cplusplus
}
#endif

#endif
