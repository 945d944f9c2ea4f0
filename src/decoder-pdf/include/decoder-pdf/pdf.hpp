#pragma once

// PDF pages through libpdfium.so, loaded once per process from vendor/pdfium
// beside the executable (or QUILLMERE_PDFIUM_DIR). Every call into the
// library is made under one process-wide lock, which also guards the one
// open document; that lock is only ever held for short work (opening,
// counting, sizing). Pages are drawn by the library's render helper in a
// child process bounded in time and memory, so a hostile page never holds
// the lock, and its memory goes with the child.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/file_stamp.hpp"
#include "base/lazy_library.hpp"
#include "decoder-pdf/pdfium_abi.h"
#include "decoder-raster/decoded_image.hpp"
#include "decoder-raster/vector_size.hpp"

namespace quillmere {

struct PdfError {
  struct Io {
    int code = 0;  // errno
  };
  struct Load {
    std::string text;
  };
  struct Password {};
  struct Decode {
    std::string text;
  };
  struct Raster {
    DecodeError error;
  };
  // A holder of the PDF lock failed while holding it; PDF support stays
  // unusable for the rest of the run.
  struct LockBroken {};
  // The library refused the document; its code is for the log only.
  struct Refused {
    unsigned int code = 0;
  };
  // The render outlived its time, or its memory bound, and was abandoned.
  struct TimedOut {};
  struct OutOfMemory {};
  // The render helper ended abnormally; `what` is the system's text for it.
  struct Crashed {
    std::string what;
  };
  // Given up by the caller (its stop flag); never shown.
  struct Stopped {};

  std::variant<Io, Load, Password, Decode, Raster, LockBroken, Refused, TimedOut, OutOfMemory, Crashed, Stopped> value;

  static PdfError io(int code) { return {Io{code}}; }
  static PdfError load(std::string text) { return {Load{std::move(text)}}; }
  static PdfError password() { return {Password{}}; }
  static PdfError decode(std::string text) { return {Decode{std::move(text)}}; }
  static PdfError raster(DecodeError e) { return {Raster{std::move(e)}}; }
  static PdfError lock_broken() { return {LockBroken{}}; }
  static PdfError refused(unsigned int code) { return {Refused{code}}; }
  static PdfError timed_out() { return {TimedOut{}}; }
  static PdfError out_of_memory() { return {OutOfMemory{}}; }
  static PdfError crashed(std::string what) { return {Crashed{std::move(what)}}; }
  static PdfError stopped() { return {Stopped{}}; }

  // User text in CURRENT_LANGUAGE.
  std::string message() const;
  // The text for the log: the message, with what only developers read.
  std::string log_text() const;
};

using PdfDocumentHandle = FPDF_DOCUMENT;

// The library's entry points, resolved once and never changed: each as
// (member, exported name).
#define QM_PDF_CALLS(X)                                                                                        \
  X(init_library, FPDF_InitLibraryWithConfig) X(load_mem_document, FPDF_LoadMemDocument) X(close_document, FPDF_CloseDocument)                             \
  X(get_last_error, FPDF_GetLastError) X(get_page_count, FPDF_GetPageCount) X(load_page, FPDF_LoadPage)        \
  X(close_page, FPDF_ClosePage) X(get_page_size_by_index_f, FPDF_GetPageSizeByIndexF)                          \
  X(get_page_width_f, FPDF_GetPageWidthF) X(get_page_height_f, FPDF_GetPageHeightF)                            \
  X(bitmap_create_ex, FPDFBitmap_CreateEx) X(bitmap_fill_rect, FPDFBitmap_FillRect)                            \
  X(bitmap_get_buffer, FPDFBitmap_GetBuffer) X(bitmap_get_stride, FPDFBitmap_GetStride)                        \
  X(bitmap_destroy, FPDFBitmap_Destroy) X(render_page_bitmap, FPDF_RenderPageBitmap)
struct Api {
  QM_LIBRARY_CALLS(QM_PDF_CALLS)

  // Initialises the library once its calls are bound.
  std::expected<void, std::string> start(RuntimeLibrary& library);
};

struct CachedDocument {
  std::filesystem::path path;       // as the caller gave it
  std::vector<std::uint8_t> bytes;  // the library reads the document from here
  std::uint64_t size = 0;
  PdfDocumentHandle document = nullptr;
  std::size_t page_count = 0;
  FileStamp stamp;  // as it was when read
};

struct OpenDocument {
  PdfDocumentHandle document = nullptr;
  std::size_t page_count = 0;
};

// The largest PDF read into memory: the library takes its length as an int.
inline constexpr std::uint64_t PDF_FILE_LIMIT = 2147483647;

class PdfState {
 public:
  explicit PdfState(Api api) : api(api) {}
  PdfState(const PdfState&) = delete;
  PdfState& operator=(const PdfState&) = delete;

  // With the lock held: the cached document when the path and the file's
  // stamp still match, otherwise the file opened anew in its place. The
  // handle is valid until the next call that replaces the cache.
  std::expected<OpenDocument, PdfError> open_document(const std::filesystem::path& path);

  std::optional<CachedDocument> cached;
  Api api;
};

class PdfLock;

// The process-wide lock around the PdfState. A holder that leaves by an
// exception marks it broken; taking a broken lock yields LockBroken.
class PdfMutex {
 public:
  explicit PdfMutex(Api api) : state_(api) {}
  PdfMutex(const PdfMutex&) = delete;
  PdfMutex& operator=(const PdfMutex&) = delete;
  ~PdfMutex();  // closes the cached document unless the lock is broken
  std::expected<PdfLock, PdfError> lock();
  bool broken() const;

 private:
  friend class PdfLock;
  mutable std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
  PdfState state_;
};

class PdfLock {
 public:
  PdfLock(PdfLock&& other) noexcept;
  PdfLock& operator=(PdfLock&&) = delete;
  ~PdfLock();
  PdfState& state() { return owner_->state_; }

 private:
  friend class PdfMutex;
  explicit PdfLock(PdfMutex& owner);
  PdfMutex* owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

// The shared lock, loading the library on the first call; after a failed
// load, Load with a copy of the stored text.
std::expected<std::reference_wrapper<PdfMutex>, PdfError> pdf_state();
bool pdf_available();
// Whether the library's file is where the load looks (or in `folder`),
// without loading it.
bool pdf_library_present();
bool pdf_library_present(const std::filesystem::path& folder);

// Path equality of the document cache: element by element, ignoring empty
// elements and "." elements other than a leading one. ".." is kept as is.
bool same_document_path(const std::filesystem::path& a, const std::filesystem::path& b);

std::expected<std::uint64_t, PdfError> pdf_page_count(const std::filesystem::path& path);

// The page size the library's default media box gives (US Letter, in
// points): what a page without a usable box is drawn at, as pdftoppm does.
inline constexpr float PDF_DEFAULT_PAGE_WIDTH = 612;
inline constexpr float PDF_DEFAULT_PAGE_HEIGHT = 792;

// vector_render_size for the page. A page without area is drawn as
// pdftoppm draws it: with no usable side at the default media box, with one
// at one pixel across the side it lacks.
std::expected<RenderSize, PdfError> pdf_render_size(float width_pt, float height_pt, DecodeTarget target);

// How long and how large one page render may grow before it is abandoned.
inline constexpr auto PDF_RENDER_TIME_LIMIT = std::chrono::seconds(15);
// Address space of the render helper beyond the document's own bytes.
inline constexpr std::uint64_t PDF_RENDER_MEMORY_LIMIT = std::uint64_t(1) << 30;

struct RenderBounds {
  std::chrono::steady_clock::duration time = PDF_RENDER_TIME_LIMIT;
  std::uint64_t memory = PDF_RENDER_MEMORY_LIMIT;
  // Set by the caller when the page is no longer wanted: the render is
  // abandoned at once (Stopped).
  const std::atomic<bool>* stop = nullptr;
};

// One page on white, with annotations, at the target's size. The lock is
// held only to open the document and size the page; the drawing runs in
// the render helper within `bounds`, and a render past them (TimedOut,
// OutOfMemory, Stopped) leaves no memory or lock behind.
std::expected<DecodedImage, PdfError> render_pdf_page(const std::filesystem::path& path, std::uint32_t index,
                                                      DecodeTarget target, const RenderBounds& bounds = {});
// The same in this process, unbounded, on a state already locked and a
// document it opened.
std::expected<DecodedImage, PdfError> render_pdf_page(PdfState& locked, OpenDocument document,
                                                      std::uint32_t index, DecodeTarget target);

// The render helper's path (beside the library), and how many helpers run.
std::filesystem::path pdf_render_helper_path();
std::size_t pdf_render_helpers_running();

// The page's pixel size at Full, without rendering it.
std::expected<std::pair<std::uint32_t, std::uint32_t>, PdfError> pdf_page_size(const std::filesystem::path& path,
                                                                              std::uint32_t index);

}  // namespace quillmere
