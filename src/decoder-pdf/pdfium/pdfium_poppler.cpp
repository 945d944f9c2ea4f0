// libpdfium.so: the PDFium-style entry points the PDF decoder resolves,
// implemented on poppler-cpp. Every entry point is called under the
// decoder's one process-wide lock; none lets an exception out.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "decoder-pdf/pdfium_abi.h"

// C linkage keeps the names unmangled, so the decoder can find them by name; default visibility
// exports them even from a build that hides its symbols.
#define QM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One value per thread, so a code must be read on the thread whose call set it. Loading a document
// and rendering a page are the calls that write it.
thread_local unsigned int last_error = 0;

// `buffer` points either into `owned` or at the caller's memory, so `owned` must not be resized
// once it is set. Rows start `stride` bytes apart.
struct Bitmap {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> owned;  // empty when the caller supplied the memory
  std::uint8_t* buffer = nullptr;
};

// Poppler's diagnostics go nowhere: a viewer has no console to show them on.
void quiet(const std::string&, void*) {}

// Width and height in points as PDFium reports them: the crop box, turned
// with the page's /Rotate.
QmPdfSizeF page_size(const poppler::page& page) {
  const poppler::rectf box = page.page_rect(poppler::crop_box);
  QmPdfSizeF size{float(box.width()), float(box.height())};
  const poppler::page::orientation_enum o = page.orientation();
  // A quarter turn swaps the sides: a 612 x 792 box on a landscape page is reported as 792 x 612.
  if (o == poppler::page::landscape || o == poppler::page::seascape) std::swap(size.width, size.height);
  return size;
}

}  // namespace

// The configuration is ignored; silencing Poppler's messages is the whole initialisation.
QM_EXPORT void FPDF_InitLibraryWithConfig(const QmPdfLibraryConfig*) {
  poppler::set_debug_error_function(quiet, nullptr);
}

// On success the caller owns the handle and gives it back through FPDF_CloseDocument. On failure
// the result is null and last_error tells a locked document from one that could not be read.
QM_EXPORT FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data, int size, const char* password) {
  try {
    const std::string pw = password ? password : "";
    // Poppler reads from the caller's buffer, which outlives the document.
    poppler::document* doc = poppler::document::load_from_raw_data(static_cast<const char*>(data), size, pw, pw);
    if (!doc) {
      last_error = QM_PDF_ERR_FORMAT;
      return nullptr;
    }
    // Poppler returns a document object even when the password does not open it, so it has to be
    // deleted here before the failure is reported.
    if (doc->is_locked()) {
      delete doc;
      last_error = QM_PDF_ERR_PASSWORD;
      return nullptr;
    }
    last_error = 0;
    return doc;
  } catch (...) {
    last_error = QM_PDF_ERR_FORMAT;
    return nullptr;
  }
}

QM_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document) { delete static_cast<poppler::document*>(document); }

QM_EXPORT unsigned int FPDF_GetLastError() { return last_error; }

QM_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document) {
#ifdef QM_SHIM_NEGATIVE_PAGE_COUNT
  (void)document;
  // The decoder's open_document stores this as a page count of 0.
  return -1;
#else
  return document ? static_cast<poppler::document*>(document)->pages() : 0;
#endif
}

QM_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int index) {
  // The null and sign checks come first because the cast below trusts the handle to be a
  // poppler::document.
  if (!document || index < 0) return nullptr;
  try {
    return static_cast<poppler::document*>(document)->create_page(index);
  } catch (...) {
    return nullptr;
  }
}

QM_EXPORT void FPDF_ClosePage(FPDF_PAGE page) { delete static_cast<poppler::page*>(page); }

#ifndef QM_SHIM_WITHOUT_PAGE_SIZE
// Creates the page just to measure it and deletes it on return. `size` is written only when the
// result is 1. A build with QM_SHIM_WITHOUT_PAGE_SIZE does not export this name.
QM_EXPORT FPDF_BOOL FPDF_GetPageSizeByIndexF(FPDF_DOCUMENT document, int index, QmPdfSizeF* size) {
  if (!document || !size || index < 0) return 0;
  try {
    std::unique_ptr<poppler::page> page(static_cast<poppler::document*>(document)->create_page(index));
    if (!page) return 0;
    *size = page_size(*page);
    return 1;
  } catch (...) {
    return 0;
  }
}
#endif

QM_EXPORT float FPDF_GetPageWidthF(FPDF_PAGE page) {
  return page ? page_size(*static_cast<poppler::page*>(page)).width : 0.0f;
}

QM_EXPORT float FPDF_GetPageHeightF(FPDF_PAGE page) {
  return page ? page_size(*static_cast<poppler::page*>(page)).height : 0.0f;
}

QM_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
  if (width <= 0 || height <= 0 || format != QM_PDF_BITMAP_BGRA) return nullptr;
  // The row length must fit an int, which allows widths up to 536870911. The product is taken in
  // 64 bits so that the test itself cannot overflow.
  if (std::int64_t(width) * 4 > INT32_MAX) return nullptr;
  try {
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->width = width;
    bitmap->height = height;
    if (first_scan) {
      // A shorter stride would make rows overlap; this also refuses zero and negative strides.
      if (stride < width * 4) return nullptr;
      bitmap->stride = stride;
      bitmap->buffer = static_cast<std::uint8_t*>(first_scan);
    } else {
      bitmap->stride = width * 4;
      // Multiplied as size_t because the total can pass the int range: 40000 x 20000 pixels take
      // 3200000000 bytes. The new bytes start as zero.
      bitmap->owned.resize(std::size_t(bitmap->stride) * std::size_t(height));
      bitmap->buffer = bitmap->owned.data();
    }
    // Ownership passes to the caller until FPDFBitmap_Destroy; memory supplied through first_scan
    // stays the caller's own.
    return bitmap.release();
  } catch (...) {
    return nullptr;
  }
}

QM_EXPORT void FPDFBitmap_FillRect(FPDF_BITMAP handle, int left, int top, int width, int height, FPDF_DWORD color) {
  auto* bitmap = static_cast<Bitmap*>(handle);
  if (!bitmap) return;
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  // Adding in 64 bits keeps left + width from overflowing before it is clipped. With left -10 and
  // width 30 on a 100-pixel row, columns 0 to 19 are filled; a rectangle wholly outside leaves the
  // loops empty.
  const int x1 = int(std::min<std::int64_t>(std::int64_t(left) + width, bitmap->width));
  const int y1 = int(std::min<std::int64_t>(std::int64_t(top) + height, bitmap->height));
  // The lowest byte goes first, so 0xFF112233 is stored as 33, 22, 11, FF, which is the B, G, R, A
  // order of the bitmap.
  const std::uint8_t px[4] = {std::uint8_t(color), std::uint8_t(color >> 8), std::uint8_t(color >> 16),
                              std::uint8_t(color >> 24)};
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* row = bitmap->buffer + std::size_t(y) * bitmap->stride;
    for (int x = x0; x < x1; ++x) std::memcpy(row + std::size_t(x) * 4, px, 4);
  }
}

// The pointer is borrowed and, for memory the bitmap owns, valid only until FPDFBitmap_Destroy.
QM_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP handle) {
  return handle ? static_cast<Bitmap*>(handle)->buffer : nullptr;
}

QM_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP handle) {
  return handle ? static_cast<Bitmap*>(handle)->stride : 0;
}

QM_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP handle) { delete static_cast<Bitmap*>(handle); }

QM_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP handle, FPDF_PAGE page_handle, int start_x, int start_y,
                                     int size_x, int size_y, int rotate, int /*flags: annotations are always drawn*/) {
  auto* bitmap = static_cast<Bitmap*>(handle);
  auto* page = static_cast<poppler::page*>(page_handle);
  // The function returns nothing, so the code is cleared here to keep an earlier failed load from
  // being read as this render's result.
  last_error = 0;
  if (!bitmap || !page || size_x <= 0 || size_y <= 0) return;
  try {
    const QmPdfSizeF size = page_size(*page);
    // A rotation by 1 or 3 quarter turns lays the page on its side, so each target side is matched
    // with the other page side.
    const bool turned = rotate == 1 || rotate == 3;
    const float across = turned ? size.height : size.width;
    const float down = turned ? size.width : size.height;
    // A side without extent is drawn at the other's scale, as pdftoppm
    // does; a page with neither has nothing to draw on its white.
    if (!(across > 0) && !(down > 0)) return;
    // Resolution is target pixels per inch of page: 1224 pixels across 612 points gives 144.
    const double xres = across > 0 ? double(size_x) * 72.0 / across : double(size_y) * 72.0 / down;
    const double yres = down > 0 ? double(size_y) * 72.0 / down : xres;

    poppler::page_renderer renderer;
    renderer.set_paper_color(0xffffffff);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    // The four -1 arguments ask for the whole page rather than a slice. Masking with 3 keeps the
    // rotation within the four quarter turns.
    const poppler::image image = renderer.render_page(page, xres, yres, -1, -1, -1, -1,
                                                      static_cast<poppler::rotation_enum>(rotate & 3));
    if (!image.is_valid() || image.format() != poppler::image::format_argb32) return;

    // argb32 is one native-endian word per pixel: B, G, R, A bytes here.
    const char* src = image.const_data();
    const int src_stride = image.bytes_per_row();
    // The copy is bounded by the rendered image, the requested size and the room left in the
    // bitmap: starting at column 10 of a 100-pixel bitmap leaves at most 90.
    const int w = std::min({image.width(), size_x, bitmap->width - start_x});
    const int h = std::min({image.height(), size_y, bitmap->height - start_y});
    if (w <= 0 || h <= 0 || start_x < 0 || start_y < 0) return;
    // Copied row by row because the image and the bitmap may have different strides.
    for (int y = 0; y < h; ++y)
      std::memcpy(bitmap->buffer + std::size_t(start_y + y) * bitmap->stride + std::size_t(start_x) * 4,
                  src + std::size_t(y) * src_stride, std::size_t(w) * 4);
  } catch (const std::bad_alloc&) {
    // Caught ahead of the catch-all so that running out of memory can be told apart; other
    // exceptions leave last_error at 0.
    last_error = QM_PDF_ERR_NO_MEMORY;
  } catch (...) {
  }
}
