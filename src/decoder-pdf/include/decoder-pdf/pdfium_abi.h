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
/* Ours: the last FPDF_RenderPageBitmap ran out of memory. */
#define QM_PDF_ERR_NO_MEMORY 100u

/* FPDFBitmap_CreateEx format: B, G, R, A bytes per pixel. */
#define QM_PDF_BITMAP_BGRA 4
/* FPDF_RenderPageBitmap flag: draw annotations. */
#define QM_PDF_RENDER_ANNOT 1

/* Declared for the decoder's table of calls (and checked by the library's
 * own definitions); never linked. */
void FPDF_InitLibraryWithConfig(const QmPdfLibraryConfig* config);
FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data, int size, const char* password);
void FPDF_CloseDocument(FPDF_DOCUMENT document);
unsigned int FPDF_GetLastError(void);
int FPDF_GetPageCount(FPDF_DOCUMENT document);
FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int index);
void FPDF_ClosePage(FPDF_PAGE page);
FPDF_BOOL FPDF_GetPageSizeByIndexF(FPDF_DOCUMENT document, int index, QmPdfSizeF* size);
float FPDF_GetPageWidthF(FPDF_PAGE page);
float FPDF_GetPageHeightF(FPDF_PAGE page);
FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride);
void FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                         FPDF_DWORD color);
void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                           int size_x, int size_y, int rotate, int flags);

#ifdef __cplusplus
}
#endif

#endif
