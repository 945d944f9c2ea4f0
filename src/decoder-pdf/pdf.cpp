/*
 * Opens PDF documents, sizes their pages and turns them into decoded images. A call goes through
 * pdf_state(), which loads the library once, then takes the PdfLock and reaches the single cached
 * document through PdfState::open_document. Rendering by path holds that lock while it gathers the
 * size, path and stamp, releases it, and has the helper draw the page; the overload on a locked
 * state draws here instead. Both size pages through pdf_render_size and deliver R, G, B, A pixels.
 * Failures travel as PdfError values, while an exception that unwinds a lock holder shuts out
 * later callers.
 */
#include "decoder-pdf/pdf.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/regular_file.hpp"
#include "base/replace.hpp"
#include "render_helper.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

// Merges several lambdas into one callable, so std::visit picks the one matching the alternative
// held. None of the lambdas in PdfError::message() is generic, so a new alternative without its
// own lambda fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

constexpr const char* LIBRARY_NAME = "libpdfium.so";
constexpr std::string_view BROKEN_LOCK_TEXT = "pdfium 뮤텍스";

// The pieces of a path that its identity depends on.
std::vector<std::string_view> path_elements(const std::string& text) {
  // The views point into `text`, which must outlive them. "/a//./b/" gives "/", "a", "b", while
  // "./a" gives ".", "a" and so differs from "a".
  std::vector<std::string_view> out;
  const bool rooted = !text.empty() && text.front() == '/';
  if (rooted) out.emplace_back("/");
  std::size_t pos = 0;
  bool first = !rooted;
  // `<=` admits the position just past the last character, where a trailing slash leaves an empty
  // element to skip. The step to end + 1 then passes the size and ends the loop, also for an empty
  // text.
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view element(text.data() + pos, end - pos);
    if (!element.empty()) {
      // In a rooted path `first` starts out false, so "/./a" loses its "." and equals "/a".
      if (element != "." || first) out.push_back(element);
      first = false;
    }
    pos = end + 1;
  }
  return out;
}

// Closes the page on every way out of the render, early error returns included. It keeps a
// reference to the table of calls, which must outlive it.
struct PageCloser {
  const Api& api;
  FPDF_PAGE page;
  ~PageCloser() { api.close_page(page); }
};

struct BitmapDestroyer {
  const Api& api;
  FPDF_BITMAP bitmap;
  ~BitmapDestroyer() { api.bitmap_destroy(bitmap); }
};

}  // namespace

// The Refused text leaves out the code, which log_text() adds back.
std::string PdfError::message() const {
  return std::visit(
      Overload{
          [](const Io& e) { return fmt::format("{}: {}", tr("error.io"), os_error_text(e.code)); },
          [](const Load& e) { return fmt::format("{}: {}", tr("error.pdfLoad"), e.text); },
          [](const Password&) { return std::string(tr("error.pdfPassword")); },
          [](const Decode& e) { return fmt::format("{}: {}", tr("error.pdfDecode"), e.text); },
          [](const Raster& e) { return e.error.message(); },
          [](const LockBroken&) {
            // Shown like any other failure raised inside a decoder.
            return replace_all_copy(tr("error.decoderCrashed"), "{what}", BROKEN_LOCK_TEXT);
          },
          // The library's code means nothing to a reader: the log keeps it.
          [](const Refused&) { return std::string(tr("error.pdfDecode")); },
          [](const TimedOut&) { return std::string(tr("error.timeout")); },
          [](const OutOfMemory&) { return std::string(tr("error.tooLarge")); },
          [](const Crashed& e) { return replace_all_copy(tr("error.decoderCrashed"), "{what}", e.what); },
          [](const Stopped&) { return std::string("stopped"); },
      },
      value);
}

// A refusal with code 3 ends in "(FPDF error 3)"; the other alternatives log the same text as the
// user sees.
std::string PdfError::log_text() const {
  if (const auto* refused = std::get_if<Refused>(&value)) return fmt::format("{} (FPDF error {})", message(), refused->code);
  return message();
}

std::filesystem::path pdf_library_folder() { return bundled_library_folder("QUILLMERE_PDFIUM_DIR", "pdfium"); }

namespace {
std::filesystem::path library_folder() { return pdf_library_folder(); }
// pdf_library is constinit, so it is given this function and not a finished path, which could not
// be a constant initialiser.
std::string library_path() { return bundled_library_path(library_folder(), LIBRARY_NAME).string(); }
// Loaded once per process; a failure is final for the run.
constinit const LazyLibrary<Api> pdf_library{library_path};
}  // namespace

std::expected<void, std::string> Api::start(RuntimeLibrary&) {
  // The leading 2 is the configuration version; the remaining fields ask for no font paths,
  // isolate or embedder slot.
  const QmPdfLibraryConfig config{2, nullptr, nullptr, 0};
  init_library(&config);
  return {};
}

// --- the lock -------------------------------------------------------------

std::expected<PdfLock, PdfError> PdfMutex::lock() {
  // The mutex is taken before broken_ is read, because broken_ is guarded by it. On the error
  // return `held` is destroyed and unlocks again.
  PdfLock held(*this);
  // A broken lock is an error value, never a failure that ends the thread.
  if (broken_) return std::unexpected(PdfError::lock_broken());
  // PdfLock can be moved but not copied, so the held mutex passes into the result and the local's
  // destructor has nothing left to unlock.
  return held;
}

// The body runs before the members are destroyed, so the document is closed while the bytes it
// reads from still exist.
PdfMutex::~PdfMutex() {
  // The library owns the document; after a broken lock it may be half
  // changed, so it is then left as it is.
  if (!broken_ && state_.cached) state_.api.close_document(state_.cached->document);
}

bool PdfMutex::broken() const {
  std::lock_guard guard(mutex_);
  return broken_;
}

// Records how many exceptions are already in flight. A lock taken inside a destructor during
// unwinding starts at 1, and is not taken for a failed holder when it leaves normally at 1.
PdfLock::PdfLock(PdfMutex& owner)
    : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

// The source's unique_lock is left owning nothing, so its destructor neither unlocks nor marks the
// lock broken. The count recorded at the original entry moves along with the ownership.
PdfLock::PdfLock(PdfLock&& other) noexcept
    : owner_(other.owner_), lock_(std::move(other.lock_)), exceptions_at_entry_(other.exceptions_at_entry_) {}

// The body runs before lock_ is destroyed, so broken_ is written with the mutex still held.
// Entered at 0 and left at 1 exception in flight marks it; an ordinary return with an error value
// does not.
PdfLock::~PdfLock() {
  // Leaving by an exception may have left the library or the cache half
  // changed: nobody may use them again.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) owner_->broken_ = true;
}

std::expected<std::reference_wrapper<PdfMutex>, PdfError> pdf_state() {
  // A function-local static is initialised once even when several threads arrive together, and it
  // keeps a failure just as it keeps a success. The unique_ptr is needed because PdfMutex cannot
  // be moved into the variant.
  static const std::variant<std::unique_ptr<PdfMutex>, PdfError> slot =
      []() -> std::variant<std::unique_ptr<PdfMutex>, PdfError> {
    const auto& api = pdf_library.get();
    if (!api) return PdfError::load(api.error());
    return std::make_unique<PdfMutex>(**api);
  }();
  if (const auto* mutex = std::get_if<std::unique_ptr<PdfMutex>>(&slot)) return std::ref(**mutex);
  return std::unexpected(std::get<PdfError>(slot));
}

bool pdf_available() { return pdf_state().has_value(); }

// stat follows symbolic links, so a link to a regular file counts and a directory does not. A true
// result says nothing about whether the load would succeed.
bool pdf_library_present(const std::filesystem::path& folder) {
  struct stat st{};
  return ::stat(bundled_library_path(folder, LIBRARY_NAME).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool pdf_library_present() { return pdf_library_present(library_folder()); }

// --- documents --------------------------------------------------------------

bool same_document_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_elements(a.native()) == path_elements(b.native());
}

std::expected<OpenDocument, PdfError> PdfState::open_document(const std::filesystem::path& path) {
  // The stamp is taken before the file is read. If the file changes in between, the stored stamp
  // is the older one, and the next call sees a mismatch and reads again.
  const std::expected<FileStamp, int> stamp = file_stamp(path);
  if (!stamp) return std::unexpected(PdfError::io(stamp.error()));
  const std::uint64_t size = stamp->size;

  if (cached && same_document_path(cached->path, path) && cached->stamp == *stamp)
    return OpenDocument{cached->document, cached->page_count};

  // The old document is closed before its bytes are released, since the library reads from them.
  // If the opening below fails, the cache stays empty and the next call starts afresh.
  if (cached) {
    api.close_document(cached->document);
    cached.reset();
  }

  // A file over the limit is refused from its size, before several GiB are
  // read only to be dropped.
  auto bytes = read_regular_file(path, PDF_FILE_LIMIT);
  if (!bytes) {
    if (bytes.error().too_big()) return std::unexpected(PdfError::decode("file too large"));
    return std::unexpected(PdfError::io(bytes.error().code));
  }

  // The cast to int holds because PDF_FILE_LIMIT is the largest 32-bit int.
  FPDF_DOCUMENT document = api.load_mem_document(bytes->data(), int(bytes->size()), nullptr);
  if (!document) {
    // Asked for right after the failed load and under the same lock, before another call into the
    // library can replace the code.
    const unsigned int code = api.get_last_error();
    if (code == QM_PDF_ERR_PASSWORD) return std::unexpected(PdfError::password());
    return std::unexpected(PdfError::refused(code));
  }
  const int count = api.get_page_count(document);
  CachedDocument doc;
  doc.path = path;
  // Moving the vector hands over its heap storage without relocating it, so the address given to
  // the library stays valid. Copying the bytes here would leave the document reading freed memory.
  doc.bytes = std::move(*bytes);
  doc.size = size;
  doc.document = document;
  // A negative count becomes 0, which makes the index checks refuse every page instead of wrapping
  // to a huge number.
  doc.page_count = count > 0 ? std::size_t(count) : 0;
  doc.stamp = *stamp;
  cached = std::move(doc);
  return OpenDocument{cached->document, cached->page_count};
}

std::expected<std::uint64_t, PdfError> pdf_page_count(const std::filesystem::path& path) {
  auto mutex = pdf_state();
  if (!mutex) return std::unexpected(mutex.error());
  auto lock = mutex->get().lock();
  if (!lock) return std::unexpected(lock.error());
  auto doc = lock->state().open_document(path);
  if (!doc) return std::unexpected(doc.error());
  return std::uint64_t(doc->page_count);
}

namespace {
// The page's size as it is drawn: no usable side gives the library's
// default media box, one missing side none (drawn one pixel across).
std::pair<float, float> drawn_page_size(float w, float h) {
  // NaN fails the `> 0` test and infinity fails isfinite. So (0, NaN) becomes 612 x 792, while
  // (300, 0) stays 300 wide with a height of 0.
  const bool wide = w > 0 && std::isfinite(w), tall = h > 0 && std::isfinite(h);
  if (!wide && !tall) return {PDF_DEFAULT_PAGE_WIDTH, PDF_DEFAULT_PAGE_HEIGHT};
  return {wide ? w : 0.0f, tall ? h : 0.0f};
}
}  // namespace

std::expected<RenderSize, PdfError> pdf_render_size(float width_pt, float height_pt, DecodeTarget target) {
  const auto [w, h] = drawn_page_size(width_pt, height_pt);
  return vector_render_size(w, h, target);
}

std::expected<DecodedImage, PdfError> render_pdf_page(PdfState& state, OpenDocument document, std::uint32_t index,
                                                      DecodeTarget target) {
  const Api& api = state.api;
  // Indexes start at 0, so index 3 of a 3-page document is refused. The INT_MAX test keeps the
  // casts to int below in range.
  if (index >= document.page_count || index > std::uint32_t(INT_MAX))
    return std::unexpected(PdfError::decode(fmt::format("page {} of {}", index, document.page_count)));

  FPDF_PAGE page = api.load_page(document.document, int(index));
  if (!page) return std::unexpected(PdfError::decode(fmt::format("FPDF_LoadPage {}", index)));
  PageCloser close_page{api, page};

  const float w = api.get_page_width_f(page);
  const float h = api.get_page_height_f(page);
  auto size = pdf_render_size(w, h, target);
  if (!size) return std::unexpected(size.error());
  // Checked before the bitmap exists, so a page over the limits costs no pixel memory.
  if (auto ok = check_image_limits(size->width, size->height); !ok)
    return std::unexpected(PdfError::raster(ok.error()));

  FPDF_BITMAP bitmap = api.bitmap_create_ex(int(size->width), int(size->height), QM_PDF_BITMAP_BGRA, nullptr, 0);
  if (!bitmap)
    return std::unexpected(PdfError::decode(fmt::format("FPDFBitmap_CreateEx {}x{}", size->width, size->height)));
  PixelBuffer pixels;
  {
    // The inner block frees the bitmap as soon as its pixels are copied; the page, guarded outside
    // it, is closed later.
    BitmapDestroyer destroy{api, bitmap};
    const int width = int(size->width), height = int(size->height);
    api.bitmap_fill_rect(bitmap, 0, 0, width, height, 0xFFFFFFFFu);
    api.render_page_bitmap(bitmap, page, 0, 0, width, height, 0, QM_PDF_RENDER_ANNOT);

    const int stride = api.bitmap_get_stride(bitmap);
    const auto* buffer = static_cast<const std::uint8_t*>(api.bitmap_get_buffer(bitmap));
    const std::size_t row_bytes = std::size_t(width) * 4;
    pixels.assign(row_bytes * std::size_t(height), 0);
    if (buffer && stride >= int(row_bytes)) {
      for (int y = 0; y < height; ++y) {
        // Source rows start `stride` bytes apart and may carry padding, while the destination is
        // packed at width * 4.
        const std::uint8_t* src = buffer + std::size_t(y) * std::size_t(stride);
        std::uint8_t* dst = pixels.data() + std::size_t(y) * row_bytes;
        for (std::size_t x = 0; x < row_bytes; x += 4) {
          // Swaps blue and red: the bytes 10, 20, 30, 255 become 30, 20, 10, 255.
          dst[x] = src[x + 2];
          dst[x + 1] = src[x + 1];
          dst[x + 2] = src[x];
          dst[x + 3] = src[x + 3];
        }
      }
    }
  }

  auto image = DecodedImage::from_rgba8(size->width, size->height, std::move(pixels));
  if (!image) return std::unexpected(PdfError::raster(image.error()));
  image->full_width = size->full_width;
  image->full_height = size->full_height;
  const auto [dw, dh] = drawn_page_size(w, h);
  // Points are 1/72 inch and the natural size counts 96 units to the inch, so 612 x 792 gives 816
  // x 1056 whatever the target size.
  image->natural_size = std::pair{dw * 96.0f / 72.0f, dh * 96.0f / 72.0f};
  return DecodedImage::with_info(std::move(*image), SourceInfo{"PDF", "RGBA32", true, Compression::Unknown});
}

namespace {
// A page's size in points from the open document, under the held lock;
// `failed_call` names the step a failure is told as.
std::expected<QmPdfSizeF, PdfError> page_points(PdfState& state, const std::filesystem::path& path,
                                               std::uint32_t index, const char* failed_call) {
  // This call also fills or refreshes the cache, which the rendering by path relies on afterwards.
  auto doc = state.open_document(path);
  if (!doc) return std::unexpected(doc.error());
  if (index >= doc->page_count || index > std::uint32_t(INT_MAX))
    return std::unexpected(PdfError::decode(fmt::format("page {} of {}", index, doc->page_count)));
  QmPdfSizeF points{};
  if (!state.api.get_page_size_by_index_f(doc->document, int(index), &points))
    return std::unexpected(PdfError::decode(fmt::format("{} {}", failed_call, index)));
  return points;
}
}  // namespace

std::expected<DecodedImage, PdfError> render_pdf_page(const std::filesystem::path& path, std::uint32_t index,
                                                      DecodeTarget target, const RenderBounds& bounds) {
  auto mutex = pdf_state();
  if (!mutex) return std::unexpected(mutex.error());
  // Declared outside the locked block because these values are used after the lock is released.
  RenderJob job;
  float w = 0, h = 0;
  RenderSize size;
  {
    // Held for the opening and the page's size only, never for the drawing.
    auto lock = mutex->get().lock();
    if (!lock) return std::unexpected(lock.error());
    // The page is loaded by the helper; a failure here is told as its load.
    auto points = page_points(lock->state(), path, index, "FPDF_LoadPage");
    if (!points) return std::unexpected(points.error());
    w = points->width;
    h = points->height;
    auto render = pdf_render_size(w, h, target);
    if (!render) return std::unexpected(render.error());
    size = *render;
    if (auto ok = check_image_limits(size.width, size.height); !ok) return std::unexpected(PdfError::raster(ok.error()));
    // Present because page_points succeeded. It is read before the lock is released, since another
    // caller may replace the cached document after that.
    const CachedDocument& cached = *lock->state().cached;
    job.path = cached.path;
    job.stamp = cached.stamp;
  }
  job.index = index;
  job.width = size.width;
  job.height = size.height;
  // No lock is held here, so other threads can open and count documents while the page is drawn.
  auto rows = render_in_helper(job, bounds);
  if (!rows) return std::unexpected(rows.error());
  PixelBuffer pixels = std::move(*rows);
  // Writing the bound as i + 3 < size avoids the unsigned wrap that size - 3 would give on an
  // empty buffer.
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);  // B, G, R, A -> R, G, B, A

  auto image = DecodedImage::from_rgba8(size.width, size.height, std::move(pixels));
  if (!image) return std::unexpected(PdfError::raster(image.error()));
  image->full_width = size.full_width;
  image->full_height = size.full_height;
  const auto [dw, dh] = drawn_page_size(w, h);
  image->natural_size = std::pair{dw * 96.0f / 72.0f, dh * 96.0f / 72.0f};
  return DecodedImage::with_info(std::move(*image), SourceInfo{"PDF", "RGBA32", true, Compression::Unknown});
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, PdfError> pdf_page_size(const std::filesystem::path& path,
                                                                              std::uint32_t index) {
  auto mutex = pdf_state();
  if (!mutex) return std::unexpected(mutex.error());
  auto lock = mutex->get().lock();
  if (!lock) return std::unexpected(lock.error());
  // Unlike the rendering by path, a failure here is told under the name of the sizing call itself.
  auto size = page_points(lock->state(), path, index, "FPDF_GetPageSizeByIndexF");
  if (!size) return std::unexpected(size.error());
  auto render = pdf_render_size(size->width, size->height, DecodeTarget::full());
  if (!render) return std::unexpected(render.error());
  return std::pair{render->width, render->height};
}

}  // namespace quillmere
