/*
 * Generates small PDF files in a temporary directory and checks what the page count, page size and
 * render calls make of them: pixel sizes, colours, error texts, and when a document is kept open
 * between calls. The calls share one state behind a mutex, which holds at most one cached
 * document. Cache tests fill it with an ordinary call, alter the cached page count through the
 * lock, and see from the next answer whether the file was read again. A test that looks into the
 * cache itself takes the lock after its last call.
 */
#include "decoder-pdf/pdf.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/os_error.hpp"
#include "pdf_fixture.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using test::make_pdf;
using test::PdfPage;
using test::TempDir;
using test::write_file;

// Goes through the translated prefix, so the expected text follows whatever language is active;
// just the detail after the colon is fixed.
std::string decode_text(std::string detail) { return fmt::format("{}: {}", tr("error.pdfDecode"), detail); }

// The reference points into the guarded state and is good only while the lock is held. Taking the
// lock by non-const reference keeps a temporary from being passed.
std::optional<CachedDocument>& cache_of(PdfLock& lock) { return lock.state().cached; }

PdfLock take_lock() {
  auto mutex = pdf_state();
  EXPECT_TRUE(mutex.has_value()) << mutex.error().message();
  return std::move(*mutex->get().lock());
}

// Replaces the file by bytes of the same length with its times put back,
// renamed over it as rsync does: size and time tell nothing, the inode does.
void scramble_keeping_metadata(const std::filesystem::path& path) {
  // Taken before anything is written: both the length and the times of the old file are needed for
  // the new one.
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Next to the original, so the rename stays within one filesystem.
  const std::filesystem::path copy = path.string() + ".copy";
  // A run of 'x' is no PDF, so reading the file again shows up as a decode error.
  write_file(copy, std::string(std::size_t(st.st_size), 'x'));
  // Set after the write, which would otherwise leave the current time as the modification time.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  // Renaming brings the copy's own inode to the path; writing into the old file would have kept
  // the inode and hidden the change.
  std::filesystem::rename(copy, path);
}

// Marks the open document's page count so that an answer from it is told
// apart from the file read again.
void mark_cached_count(std::size_t count) {
  // The lock lives for this function alone, so the call a test makes next can take it.
  auto lock = take_lock();
  ASSERT_TRUE(cache_of(lock).has_value());
  cache_of(lock)->page_count = count;
}

// Contents, size and inode stay as they are; the modification time alone moves. Ten seconds is a
// step that even a filesystem with coarse timestamps records.
void touch(const std::filesystem::path& path) {
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 10;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PdfRender, A4AtFullIsOpaqueWhite) {
  TempDir dir;
  write_file(dir / "a4.pdf", make_pdf({{595, 842}}));
  auto image = render_pdf_page(dir / "a4.pdf", 0, DecodeTarget::full());
  ASSERT_TRUE(image.has_value()) << image.error().message();
  // The longer side goes to 4096 and the other follows: 595 * 4096 / 842 = 2894.4, hence 2894.
  EXPECT_EQ(image->width, 2894u);
  EXPECT_EQ(image->height, 4096u);
  EXPECT_EQ(image->full_width, 2894u);
  EXPECT_EQ(image->full_height, 4096u);
  ASSERT_TRUE(image->natural_size.has_value());
  // Natural size is in pixels at 96 to the inch, from points at 72: 595 * 96 / 72 = 793.33 and 842
  // * 96 / 72 = 1122.67.
  EXPECT_NEAR(image->natural_size->first, 793.33, 0.01);
  EXPECT_NEAR(image->natural_size->second, 1122.67, 0.01);
  EXPECT_EQ(image->info, (SourceInfo{"PDF", "RGBA32", true, Compression::Unknown}));
  EXPECT_FALSE(image->animation.has_value());
  // Alpha bytes are counted with the colours, so zero proves the page both white and opaque. One
  // total also gives one failure line instead of millions.
  std::size_t not_white = 0;
  for (std::uint8_t b : image->pixels) not_white += b != 255;
  EXPECT_EQ(not_white, 0u);
}

TEST(PdfRender, FitTargetAndChannelOrder) {
  TempDir dir;
  // Left half red, right half untouched.
  write_file(dir / "red.pdf", make_pdf({{612, 792, "1 0 0 rg 0 0 306 792 re f"}}));
  auto image = render_pdf_page(dir / "red.pdf", 0, DecodeTarget::fit(800, 600));
  ASSERT_TRUE(image.has_value()) << image.error().message();
  // The expected size comes from the shared vector sizing function, so this test holds PDF pages
  // to that rule rather than to numbers of its own.
  const RenderSize want = vector_render_size(612, 792, DecodeTarget::fit(800, 600));
  EXPECT_EQ(image->width, want.width);
  EXPECT_EQ(image->height, want.height);
  EXPECT_EQ(image->full_width, want.full_width);
  EXPECT_EQ(image->full_height, want.full_height);
  auto px = [&](std::uint32_t x, std::uint32_t y) {
    // Assumes rows of exactly width * 4 bytes with no padding. The cast makes the product
    // std::size_t wide.
    const std::uint8_t* p = &image->pixels[(std::size_t(y) * image->width + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Both samples lie a quarter of the width from the colour edge, clear of blended pixels. Red
  // must come first: a BGRA buffer would read 0, 0, 255, 255 here.
  EXPECT_EQ(px(image->width / 4, image->height / 2), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(image->width * 3 / 4, image->height / 2), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(PdfRender, RotatedPageIsReportedTurned) {
  TempDir dir;
  write_file(dir / "turned.pdf", make_pdf({{612, 792, "", 90}}));
  auto size = pdf_page_size(dir / "turned.pdf", 0);
  ASSERT_TRUE(size.has_value()) << size.error().message();
  // A quarter turn swaps the sides, so the 612 x 792 page is sized as 792 x 612.
  const RenderSize want = vector_render_size(792, 612, DecodeTarget::full());
  EXPECT_EQ(*size, std::pair(want.width, want.height));
  auto image = render_pdf_page(dir / "turned.pdf", 0, DecodeTarget::fit(400, 400));
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_GT(image->width, image->height);
}

TEST(PdfRender, ErrorTexts) {
  TempDir dir;
  write_file(dir / "two.pdf", make_pdf({{}, {}}));
  write_file(dir / "junk.pdf", "this is not a PDF document at all");

  struct Case {
    std::filesystem::path path;
    std::uint32_t index;
    std::string text;
  };
  // Indexes count from zero and are printed as given, so index 2 is the first one past a two-page
  // file and reads "page 2 of 2".
  const Case cases[] = {
      {dir / "two.pdf", 2, decode_text("page 2 of 2")},
      {dir / "two.pdf", 7, decode_text("page 7 of 2")},
      // The library's own code is for the log, never the reader.
      {dir / "junk.pdf", 0, std::string(tr("error.pdfDecode"))},
      {dir / "missing.pdf", 0, fmt::format("{}: {}", tr("error.io"), os_error_text(ENOENT))},
  };
  for (const Case& c : cases) {
    auto image = render_pdf_page(c.path, c.index, DecodeTarget::full());
    ASSERT_FALSE(image.has_value()) << c.path;
    EXPECT_EQ(image.error().message(), c.text) << c.path;
  }
  // The size query must refuse a bad index with the same text as the renderer.
  auto size = pdf_page_size(dir / "two.pdf", 2);
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().message(), decode_text("page 2 of 2"));
}

TEST(PdfRenderSize, PagesWithoutAreaAreDrawnAsPdftoppmDrawsThem) {
  EXPECT_EQ(pdf_render_size(595, 842, DecodeTarget::full()).value(), (RenderSize{2894, 4096, 2894, 4096}));
  const RenderSize letter = vector_render_size(PDF_DEFAULT_PAGE_WIDTH, PDF_DEFAULT_PAGE_HEIGHT, DecodeTarget::full());
  // A side that is zero, negative or NaN becomes one pixel while the other takes the full 4096.
  // When neither side is usable, the page gets the default page size instead.
  const struct {
    float w, h;
    RenderSize size;
  } cases[] = {
      {0, 842, {1, 4096, 1, 4096}},
      {595, -1, {4096, 1, 4096, 1}},
      {std::nanf(""), 842, {1, 4096, 1, 4096}},
      {0, 0, letter},
      {-3, std::nanf(""), letter},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pdf_render_size(c.w, c.h, DecodeTarget::full()).value(), c.size) << c.w << "x" << c.h;
}

// Pages whose box has no area, drawn at pdftoppm's size for them.
TEST(PdfRender, PagesWithoutAreaMatchPdftoppm) {
  if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
  TempDir dir;
  // An empty box, no box at all, a box without width, and an empty crop box inside a good media
  // box.
  const std::pair<std::string, std::string> boxes[] = {
      {"zero", "/MediaBox [0 0 0 0]"}, {"none", ""}, {"narrow", "/MediaBox [0 0 0 400]"},
      {"crop", "/MediaBox [0 0 300 400] /CropBox [0 0 0 0]"}};
  for (const auto& [name, box] : boxes) {
    std::string pdf = make_pdf({{300, 400}});
    const std::string media = "/MediaBox [0 0 300 400]";
    // The text must match what the fixture writes to the letter: if it is not found, replace()
    // throws std::out_of_range.
    pdf.replace(pdf.find(media), media.size(), box);
    // The offsets after the page object moved: the library repairs them, as pdftoppm's does.
    write_file(dir / (name + ".pdf"), pdf);
    // No extension here, since pdftoppm adds ".png" itself.
    const std::string out = (dir / name).string();
    ASSERT_EQ(std::system(fmt::format("pdftoppm -r 72 -singlefile -png '{}' '{}' 2>/dev/null", (dir / (name + ".pdf")).string(), out).c_str()), 0);
    std::string png;
    {
      std::ifstream in(out + ".png", std::ios::binary);
      png.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Enough for the PNG signature (8 bytes), the first chunk's length and type (8), and its width
    // and height (4 each).
    ASSERT_GE(png.size(), 24u);
    // Each char passes through std::uint8_t first; a signed char above 127 would otherwise spread
    // its sign over the higher bytes.
    auto be32 = [&](std::size_t at) {
      return std::uint32_t(std::uint8_t(png[at])) << 24 | std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
             std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    // IHDR must be a PNG's first chunk, which puts the width at offset 16 and the height at 20.
    const std::uint32_t ref_w = be32(16), ref_h = be32(20);
    auto size = pdf_page_size(dir / (name + ".pdf"), 0);
    ASSERT_TRUE(size.has_value()) << name << ": " << size.error().message();
    // At 72 dpi pdftoppm draws one pixel a point; ours is scaled to the cap,
    // but a side without extent stays one pixel across in both.
    const float scale = float(std::max(size->first, size->second)) / float(std::max(ref_w, ref_h));
    // For a reference of 1 x 400 against 1 x 4096 the scale is 10.24; applied to the one-pixel
    // side it would wrongly ask for 10.
    auto scaled = [&](std::uint32_t side) { return side == 1 ? 1.0f : std::round(float(side) * scale); };
    EXPECT_NEAR(float(size->first), scaled(ref_w), 1.0f) << name;
    EXPECT_NEAR(float(size->second), scaled(ref_h), 1.0f) << name;
    // Fitted into the reference's own size, the page must come out at exactly that size, with no
    // tolerance.
    auto image = render_pdf_page(dir / (name + ".pdf"), 0, DecodeTarget::fit(ref_w, ref_h));
    ASSERT_TRUE(image.has_value()) << name << ": " << image.error().message();
    EXPECT_EQ(image->width, ref_w) << name;
    EXPECT_EQ(image->height, ref_h) << name;
  }
}

TEST(PdfDocumentCache, ReusesTheOpenDocumentUntilTheFileChanges) {
  TempDir dir;
  const auto path = dir / "book.pdf";
  write_file(path, make_pdf({{}, {}}));
  ASSERT_EQ(pdf_page_count(path).value(), 2u);
  ASSERT_TRUE(render_pdf_page(path, 0, DecodeTarget::fit(100, 100)).has_value());
  // The file has two pages, so an answer of 7 can only come from the open document.
  mark_cached_count(7);

  // Untouched: the open document answers, the file is not read again.
  auto second = render_pdf_page(path, 1, DecodeTarget::fit(100, 100));
  EXPECT_TRUE(second.has_value()) << second.error().message();
  // A differently spelled but equal path still matches.
  EXPECT_EQ(pdf_page_count(dir.path.string() + "//./book.pdf").value(), 7u);

  // A new time: the file is read again.
  touch(path);
  // The true count is back, so the marked document was dropped and replaced.
  EXPECT_EQ(pdf_page_count(path).value(), 2u);

  // Replaced with its size and time put back: the file is read again, now
  // broken.
  mark_cached_count(7);
  scramble_keeping_metadata(path);
  auto third = render_pdf_page(path, 0, DecodeTarget::fit(100, 100));
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().message(), std::string(tr("error.pdfDecode")));
  // The failed read must leave nothing behind: the old document no longer matches the file at its
  // path.
  auto lock = take_lock();
  EXPECT_FALSE(cache_of(lock).has_value());
}

// The kept document goes back to the library when the state ends (at exit);
// after a broken lock the library may be half changed and is left alone.
TEST(PdfDocumentCache, ClosedWhenTheStateEnds) {
  // Static, so the lambda below can reach it without a capture.
  static std::vector<PdfDocumentHandle> closed;
  Api api;
  api.close_document = [](FPDF_DOCUMENT d) { closed.push_back(d); };
  // Just the addresses matter: they serve as document handles, and the replaced close function
  // records them without following them.
  int kept = 0, left = 0;
  const auto holding = [](int& doc) {
    CachedDocument cached;
    cached.document = &doc;
    return cached;
  };
  {
    PdfMutex mutex(api);
    // Declared after the mutex and so destroyed before it: the lock is let go by the time the
    // state ends.
    auto lock = mutex.lock();
    ASSERT_TRUE(lock.has_value());
    lock->state().cached = holding(kept);
  }
  EXPECT_EQ(closed, std::vector<PdfDocumentHandle>{&kept});
  {
    PdfMutex mutex(api);
    try {
      auto lock = mutex.lock();
      ASSERT_TRUE(lock.has_value());
      lock->state().cached = holding(left);
      // Unwinding destroys the lock while an exception is in flight, which is what marks the mutex
      // broken.
      throw std::runtime_error("fails while holding the lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(mutex.broken());
  }
  // Still the single entry from the first block: the second document was not closed.
  EXPECT_EQ(closed, std::vector<PdfDocumentHandle>{&kept});
}

TEST(PdfDocumentCache, FailedMetadataQueryKeepsTheCache) {
  TempDir dir;
  const auto path = dir / "kept.pdf";
  write_file(path, make_pdf({{}}));
  ASSERT_EQ(pdf_page_count(path).value(), 1u);
  // Fails with an I/O error while another document is open; that document has to survive it.
  auto missing = pdf_page_count(dir / "missing.pdf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(std::holds_alternative<PdfError::Io>(missing.error().value));
  mark_cached_count(5);
  EXPECT_EQ(pdf_page_count(path).value(), 5u);  // still the open document
  auto lock = take_lock();
  ASSERT_TRUE(cache_of(lock).has_value());
  EXPECT_EQ(cache_of(lock)->path, path);
}

TEST(PdfDocumentCache, PasswordProtectedGivesTheBareTextAndEmptiesTheCache) {
  TempDir dir;
  write_file(dir / "plain.pdf", make_pdf({{}}));
  // "secret" is the user password, needed to open the file, and "owner" the owner password; 256 is
  // the key length.
  const std::string cmd = fmt::format("qpdf --encrypt secret owner 256 -- '{}' '{}'", (dir / "plain.pdf").string(),
                                      (dir / "locked.pdf").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // Fills the cache first, so that finding it empty at the end means the locked file emptied it.
  ASSERT_TRUE(pdf_page_count(dir / "plain.pdf").has_value());

  auto count = pdf_page_count(dir / "locked.pdf");
  ASSERT_FALSE(count.has_value());
  EXPECT_TRUE(std::holds_alternative<PdfError::Password>(count.error().value));
  EXPECT_EQ(count.error().message(), std::string(tr("error.pdfPassword")));
  auto lock = take_lock();
  EXPECT_FALSE(cache_of(lock).has_value());
}

TEST(PdfDocumentCache, OversizedFileIsRefusedBeforeReading) {
  TempDir dir;
  const auto path = dir / "huge.pdf";
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The cast comes before the shift, as 1 << 31 does not fit a 32-bit int.
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 31), 0);  // sparse: 2 GiB of nothing
    ::close(fd);
  }
  write_file(dir / "small.pdf", make_pdf({{}}));
  ASSERT_TRUE(pdf_page_count(dir / "small.pdf").has_value());
  auto count = pdf_page_count(path);
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().message(), decode_text("file too large"));
  auto lock = take_lock();
  // Unlike a failed metadata query, a refusal for size empties the cache.
  EXPECT_FALSE(cache_of(lock).has_value());
}

TEST(PdfDocumentPath, ElementEquality) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Repeated slashes, a trailing slash and an inner "." do not count. A leading "." does, and ".."
  // is not resolved, since a symlink at /a can make /a/../b a different file from /b.
  const Case cases[] = {
      {"/a/b", "/a/b", true},     {"/a/b/", "/a/b", true},    {"/a/./b", "/a/b", true},
      {"/a//b", "/a/b", true},    {"/A/b", "/a/b", false},    {"a/b", "/a/b", false},
      {"./a", "a", false},        {"././a", "./a", true},     {"/a/../b", "/b", false},
      {"/a\\b", "/a/b", false},  // a backslash is an ordinary character here
  };
  for (const Case& c : cases) EXPECT_EQ(same_document_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(PdfError, Texts) {
  EXPECT_EQ(PdfError::load("x: y").message(), fmt::format("{}: x: y", tr("error.pdfLoad")));
  // A raster error keeps its own text, with no PDF prefix added.
  EXPECT_EQ(PdfError::raster(DecodeError::too_large(40000, 2)).message(),
            DecodeError::too_large(40000, 2).message());
  std::string crashed(tr("error.decoderCrashed"));
  // 6 is the length of "{what}". A translation without the placeholder is expected unchanged.
  if (auto pos = crashed.find("{what}"); pos != std::string::npos) crashed.replace(pos, 6, "pdfium 뮤텍스");
  EXPECT_EQ(PdfError::lock_broken().message(), crashed);
}

}  // namespace
}  // namespace quillmere
