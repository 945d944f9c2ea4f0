/*
 * Drives load_page end to end: real files on disk, members of in-memory archives and generated
 * PDFs go in, and the checks read the decoded size, the exact error text, the log or the number of
 * calls to a substituted decoder. The fixture swaps process-wide hooks (archive backends,
 * ImageMagick decoder, decode hook) and clears them after each test, so a test must install its
 * hooks before it loads. The later tests follow a result outward: a decode request runs on a
 * worker thread, which sends one event through an EventLoopProxy to whatever callback is bound.
 */
#include "app/load_page.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "app/archive_access.hpp"
#include "app/decode_worker.hpp"
#include "app/open_book.hpp"
#include "base/sonames.hpp"
#include "decoder-pdf/pdf.hpp"
#include "base/log.hpp"
#include "fixtures.hpp"
#include "pdf_fixture.hpp"
#include "text-table/text_table.hpp"
#include "vlib/panic.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Errno 22 is EINVAL on Linux. The refusal of FIFOs and devices is compared with this whole
// string, so a change of wording or language fails the test.
const std::string IO_EINVAL = "Cannot read the file: Invalid argument (os error 22)";

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

DecodedImage one_pixel() {
  auto img = DecodedImage::from_rgba8(1, 1, {1, 2, 3, 255});
  return std::move(*img);
}

// Tests fill `archives` and `read_errors` in their bodies, after SetUp. That works because the
// registry factory captures `this` and copies the maps when it is called, not when it is
// installed; entries added after that call are not seen by that registry.
class LoadPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expectations below are mostly literal English messages, so the language is pinned before
    // anything is loaded.
    set_current_language(0);
    set_backend_registry_factory([this] {
      std::vector<std::unique_ptr<boxhaven::ArchiveBackend>> engines;
      auto copy = std::make_unique<MemoryArchives>();
      copy->archives = archives;
      copy->read_errors = read_errors;
      engines.push_back(std::move(copy));
      return boxhaven::BackendRegistry(std::move(engines));
    });
  }
  // Runs even when an ASSERT leaves the test early. The hooks hold `this` or references to locals
  // such as `calls`, so leaving one installed would let a later load call into objects that are
  // gone.
  void TearDown() override {
    set_backend_registry_factory({});
    set_magick_decoder({});
    set_decode_hook_for_tests({});
  }
  // The name serves both as the path under `dir` and as the page's title, which is why a log check
  // can look for title=a.png.
  DecodeResult file(const std::string& name, bool still = false) {
    return load_page(FileSource{dir / name}, name, still, DecodeTarget::full());
  }
  DecodeResult member(const std::string& archive, const std::string& name) {
    return load_page(ArchiveMemberSource{archive, name}, name, false, DecodeTarget::full());
  }
  TempDir dir;
  // Keyed by archive path, then by member name.
  std::map<std::string, MemoryArchives::Members> archives;
  // Keyed by member name alone, so an error set here applies to that name whichever archive is
  // asked.
  std::map<std::string, boxhaven::ArchiveError> read_errors;
};

const char* SVG = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'><rect width='4' height='2' fill='red'/></svg>";

TEST_F(LoadPage, DispatchesByExtensionAndContent) {
  write_file(dir / "a.png", tiny_png());
  for (auto n : {"noext", "page.xyz", ".png"}) write_file(dir / n, tiny_png());
  // The content is neither a ZIP nor a PDF, so the refusals expected below can come only from the
  // extension.
  for (auto n : {"book.cbz", "doc.pdf"}) write_file(dir / n, "whatever");
  archives["/b.cbz"] = {{"p.png", tiny_png()}, {"png", tiny_png()}, {"scan.jpg.svg", SVG},
                        {"inner.cbr", "x"}, {"doc.pdf", "x"}};

  // A set `size` means the load must succeed with those dimensions; an empty one means it must
  // fail with exactly `text`.
  struct Case {
    DecodeResult result;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::string text;
  };
  // All the loads run here, in order, while the array is built; the loop below only inspects
  // results.
  Case cases[] = {
      {file("a.png"), {{2, 1}}, ""},
      {member("/b.cbz", "p.png"), {{2, 1}}, ""},
      {member("/b.cbz", "png"), {{2, 1}}, ""},
      {file("noext"), {{2, 1}}, ""},
      {file("page.xyz"), {{2, 1}}, ""},
      {file(".png"), {{2, 1}}, ""},
      {file("book.cbz"), {}, "An archive is not opened as an image"},
      {member("/b.cbz", "inner.cbr"), {}, "Archives inside archives are not opened"},
      {file("doc.pdf"), {}, "A PDF is not opened as an image"},
      {member("/b.cbz", "doc.pdf"), {}, "PDFs inside archives are not opened"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    if (c.size) {
      ASSERT_TRUE(c.result) << i << ": " << c.result.error();
      EXPECT_EQ(c.result->width, c.size->first) << i;
      EXPECT_EQ(c.result->height, c.size->second) << i;
    } else {
      ASSERT_FALSE(c.result) << i;
      EXPECT_EQ(c.result.error(), c.text) << i;
    }
  }
  // Of two extensions the last one decides: the member is read as SVG despite the .jpg before it,
  // and the result is marked as vector.
  auto svg = member("/b.cbz", "scan.jpg.svg");
  ASSERT_TRUE(svg) << svg.error();
  ASSERT_TRUE(svg->info);
  EXPECT_TRUE(svg->info->vector);
}

TEST_F(LoadPage, ArchiveFailuresAndNativePaths) {
  read_errors["locked.png"] = boxhaven::ArchiveError("password_required", "암호가 필요합니다");
  // The byte 0xFF cannot occur in valid UTF-8, so the members are found only if the path reaches
  // the backend byte for byte, with no conversion to text. The hex escape ends at the dot, since a
  // dot is not a hex digit.
  const std::string odd = "/x\xFF.cbz";
  archives[odd] = {{"locked.png", tiny_png()}, {"ok.png", tiny_png()}};
  // The archive library's codes and Korean messages are the log's; the
  // reader is told the file could not be read.
  log::CaptureSink capture;
  auto locked = member(odd, "locked.png");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), tr("error.io"));
  bool logged = false;
  for (const log::Record& r : capture.records()) logged |= r.text.find("[password_required] 암호가 필요합니다") != std::string::npos;
  EXPECT_TRUE(logged);
  // The read error belongs to the one member; its neighbour in the same archive still opens.
  EXPECT_TRUE(member(odd, "ok.png"));
  auto missing = member("/none.cbz", "ok.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), tr("error.io"));
}

TEST_F(LoadPage, ImageMagickIsTheSecondChanceForRasterPages) {
  if (!run("command -v convert")) GTEST_SKIP() << "convert missing";
  ASSERT_TRUE(run("convert -size 3x2 xc:blue " + quoted(dir / "layer.psd")));
  // The page now holds PSD data under a .png name, so the raster decoder is tried first and fails
  // on content that ImageMagick can open.
  fs::rename(dir / "layer.psd", dir / "layer.png");
  write_file(dir / "garbage.png", "this is not an image at all");

  // Without the library: the raster text stands.
  auto without = file("garbage.png");
  ASSERT_FALSE(without);
  const std::string raster_text = without.error();
  // rfind with position 0 can match only at the start of the string, so a result of 0 is a prefix
  // test. The same idiom is used throughout these tests.
  EXPECT_EQ(raster_text.rfind("Cannot decode the image", 0), 0u) << raster_text;

  int calls = 0;
  set_magick_decoder([&](std::span<const std::uint8_t>, std::string_view) -> DecodeResult {
    ++calls;
    return one_pixel();
  });
  log::CaptureSink capture;
  auto psd = file("layer.png");
  ASSERT_TRUE(psd) << psd.error();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(capture.contains("Quillmere::formats", {"1차 디코더 실패 — ImageMagick 이 대신 열었다"}));

  // Garbage never reaches the library; the raster text stands.
  auto garbage = file("garbage.png");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), raster_text);
  // The count still stands at 1 from the PSD page: the garbage was turned down as an unsupported
  // format before the installed decoder was called.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(capture.contains("Quillmere::formats", {"ImageMagick 도 실패", "unsupported format"}));

  // Failing too, ImageMagick's own text is dropped.
  set_magick_decoder([](std::span<const std::uint8_t>, std::string_view) -> DecodeResult {
    return std::unexpected("magick says no");
  });
  // 8BPS is the PSD signature, so the file starts like the page that did reach the decoder above,
  // with nothing but zeros behind it. The zeros are built by count because a C string would end at
  // the first one.
  write_file(dir / "bad.png", std::string("8BPS") + std::string(40, '\0'));
  auto bad = file("bad.png");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error(), "magick says no");
}

// What our codec found cut short stays its answer; what it does not decode
// goes on to ImageMagick.
TEST_F(LoadPage, DataErrorsAreFinalAndOnlyWhatWeDoNotDecodeGoesOn) {
  if (!run("command -v convert")) GTEST_SKIP() << "convert missing";
  ASSERT_TRUE(run("convert -size 64x64 plasma:fractal " + quoted(dir / "whole.gif") + " && convert -size 64x64 "
                  "plasma:fractal -type truecolor -define bmp:format=bmp3 " + quoted(dir / "whole.bmp")));
  for (auto name : {"whole.gif", "whole.bmp"}) {
    const std::string bytes = read_file(dir / name);
    // Half a file keeps its header and loses the end of its pixels. For the 24-bit BMP, 64 rows of
    // 192 bytes plus 54 of headers make 12342 bytes; the cut leaves 6171, which is the headers and
    // not quite 32 rows.
    write_file(dir / (std::string("cut-") + name), bytes.substr(0, bytes.size() / 2));
  }
  std::string jpeg_bmp_bytes = read_file(dir / "whole.bmp");
  // Offset 30 is the 14-byte file header plus 16 bytes into the info header. The field is a
  // little-endian 32-bit number that is zero in an uncompressed BMP, so setting its lowest byte is
  // enough.
  jpeg_bmp_bytes[30] = 4;  // the compression field: BI_JPEG
  write_file(dir / "jpeg.bmp", jpeg_bmp_bytes);
  int calls = 0;
  set_magick_decoder([&](std::span<const std::uint8_t>, std::string_view) -> DecodeResult {
    ++calls;
    return one_pixel();
  });
  archives["/c.cbz"] = {{"cut.gif", read_file(dir / "cut-whole.gif")}};
  for (auto result : {file("cut-whole.gif"), file("cut-whole.bmp"), member("/c.cbz", "cut.gif")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Cannot decode the image: ", 0), 0u) << result.error();
  }
  // None of the three truncated pages, file or member, was offered to the second decoder.
  EXPECT_EQ(calls, 0);
  // A BMP holding a JPEG is a compression our codec leaves to ImageMagick.
  auto jpeg_bmp = file("jpeg.bmp");
  EXPECT_TRUE(jpeg_bmp) << jpeg_bmp.error();
  EXPECT_EQ(calls, 1);
}

// A libtiff without its symbols: our loader refuses it, and ImageMagick's
// TIFF coder, which would bind to the same library and end the process, is
// not tried. In a fresh run of this binary: the library stays loaded for the
// process, and one an earlier test loaded would answer the name instead.
TEST_F(LoadPage, AFormatLibraryThatFailedToLoadIsNotLoadedAgainByImageMagick) {
  if (!run("command -v convert") || !run("command -v cc")) GTEST_SKIP() << "convert or cc missing";
  // With this style the child starts the binary anew and runs this test's body from the top, so it
  // builds its own library and page before it reaches the EXPECT_EXIT statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path standin = dir / soname::LIBTIFF;
  // Compiling /dev/null as C gives a library that exports none of libtiff's functions. The soname
  // must be the real one, because the dynamic loader matches later opens by name against the
  // soname of what is already loaded.
  ASSERT_TRUE(run(std::string("cc -shared -fPIC -Wl,-soname,") + soname::LIBTIFF + " -o " + quoted(standin) +
                  " -x c /dev/null"));
  ASSERT_TRUE(run("convert -size 4x3 xc:green " + quoted(dir / "page.tif")));
  const fs::path page = dir / "page.tif";
  EXPECT_EXIT(
      {
        // Loaded first, the stand-in answers every later open by its name.
        if (!::dlopen(standin.c_str(), RTLD_NOW | RTLD_GLOBAL)) std::_Exit(2);
        auto result = load_page(FileSource{page}, "page.tif", false, DecodeTarget::full());
        if (result) std::_Exit(3);
        std::fprintf(stderr, "page: %s\n", result.error().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), std::string("page: Cannot decode the image: ") + soname::LIBTIFF + ": .*dlsym failed");
}

TEST_F(LoadPage, ScriptsForImageMagickAreRefused) {
  // MSL can write files and MVG can read them; neither is a picture we open.
  const fs::path canary = dir / "canary.txt";
  // Were this script run, it would create the canary file, so the file's absence at the end shows
  // that nothing ran it, whichever decoder was asked.
  write_file(dir / "page.png",
             "<?xml version=\"1.0\"?><image><read filename=\"xc:red\"/><write filename=\"" + canary.string() +
                 "\"/></image>");
  write_file(dir / "vector.png", "push graphic-context\nviewbox 0 0 10 10\nimage over 0,0 0,0 '/etc/passwd'\n");
  int calls = 0;
  set_magick_decoder([&](std::span<const std::uint8_t>, std::string_view) -> DecodeResult {
    ++calls;
    return one_pixel();
  });
  for (auto n : {"page.png", "vector.png"}) {
    auto r = file(n);
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().rfind("Cannot decode the image", 0), 0u) << r.error();
  }
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fs::exists(canary));
  // Asks the ImageMagick entry point directly, without load_page in front: it refuses the content
  // by itself.
  EXPECT_EQ(decode_magick_bytes(bytes_of("push graphic-context")).error(),
            "ImageMagick could not open the image: unsupported format");
}

TEST_F(LoadPage, FilesThatAreNotRegularAreRefusedAtOnce) {
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so the
  // check has to come before a blocking open. The three extensions cover the raster, JPEG XL and
  // SVG pages.
  for (auto n : {"fifo.png", "fifo.jxl", "fifo.svg"}) ASSERT_EQ(::mkfifo((dir / n).c_str(), 0600), 0);
  // /dev/zero has no end, so reading it whole would not finish. The links also require the file
  // type to be taken from the target rather than from the link.
  for (auto n : {"zero.png", "zero.jxl", "zero.svg", "zero.psd"}) fs::create_symlink("/dev/zero", dir / n);
  for (auto n : {"fifo.png", "zero.png", "fifo.jxl", "zero.jxl", "fifo.svg", "zero.svg"}) {
    auto r = file(n);
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error(), IO_EINVAL) << n;
  }
  auto magick = decode_magick_file(dir / "zero.psd");
  ASSERT_FALSE(magick);
  EXPECT_NE(magick.error().find("Invalid argument (os error 22)"), std::string::npos) << magick.error();
  // A missing file keeps its own system error, distinct from the refusal of irregular files.
  auto missing = decode_magick_file(dir / "missing.psd");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing.psd: No such file or directory"), std::string::npos);
}

TEST_F(LoadPage, StillOnlyDropsTheAnimation) {
  if (!run("command -v convert")) GTEST_SKIP() << "convert missing";
  ASSERT_TRUE(run("convert -delay 10 -size 4x4 xc:red xc:blue xc:green " + quoted(dir / "anim.gif")));
  // `still` is true here: the GIF has three frames, yet the result must be a plain picture with no
  // animation attached.
  auto still = file("anim.gif", true);
  ASSERT_TRUE(still) << still.error();
  EXPECT_FALSE(still->animation);
}

TEST_F(LoadPage, TheRealImageMagickAndJpegXlDecodersAreBehindThePages) {
  if (!run("command -v convert") || !run("command -v cjxl")) GTEST_SKIP() << "convert or cjxl missing";
  // The sides differ, so swapped dimensions would show. Quality 90 is lossy, hence only sizes are
  // compared.
  ASSERT_TRUE(run("convert -size 5x3 xc:green " + quoted(dir / "g.png") + " && cjxl -q 90 " + quoted(dir / "g.png") + " " +
                  quoted(dir / "g.jxl") + " && convert -size 3x2 xc:blue " + quoted(dir / "layer.psd")));
  archives["/j.cbz"] = {{"g.jxl", read_file(dir / "g.jxl")}};
  for (auto jxl : {file("g.jxl"), member("/j.cbz", "g.jxl")}) {
    ASSERT_TRUE(jxl) << jxl.error();
    EXPECT_EQ(jxl->width, 5u);
    EXPECT_EQ(jxl->height, 3u);
  }
  // FF 0A is the signature of a bare JPEG XL codestream; what follows it is filler, so the decoder
  // has to fail on the data and not on the file type.
  write_file(dir / "bad.jxl", std::string("\xFF\x0A") + std::string(20, '\x01'));
  EXPECT_FALSE(file("bad.jxl"));

  auto psd = file("layer.psd");
  // Skips only when the library itself cannot be loaded; any other failure falls through to the
  // assertion.
  if (!psd && psd.error().rfind(std::string(tr("error.magickLoad")), 0) == 0)
    GTEST_SKIP() << "MagickWand cannot be loaded here: " << psd.error();
  ASSERT_TRUE(psd) << psd.error();
  EXPECT_EQ(psd->width, 3u);
  EXPECT_EQ(psd->height, 2u);
}

// The page loader hands the growing image to every decoder that publishes
// rows, from a file and from an archive member alike: the page it returns
// is the buffer that grew.
TEST_F(LoadPage, EveryFormatThatGrowsGrowsFromFilesAndMembers) {
  if (!run("command -v convert") || !run("command -v cwebp") || !run("command -v cjxl"))
    GTEST_SKIP() << "convert, cwebp or cjxl missing";
  const auto src = dir / "src.png";
  ASSERT_TRUE(run("convert -size 40x30 gradient:red-blue " + quoted(src)));
  const std::pair<const char*, std::string> pages[] = {
      {"p.jpg", "convert " + quoted(src) + " " + quoted(dir / "p.jpg")},
      {"p.png", "cp " + quoted(src) + " " + quoted(dir / "p.png")},
      {"p.webp", "cwebp -quiet " + quoted(src) + " -o " + quoted(dir / "p.webp")},
      {"p.tif", "convert " + quoted(src) + " -compress zip " + quoted(dir / "p.tif")},
      {"p.gif", "convert " + quoted(src) + " " + quoted(dir / "p.gif")},
      {"p.jxl", "cjxl -d 0 " + quoted(src) + " " + quoted(dir / "p.jxl")},
  };
  for (const auto& [name, make] : pages) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(run(make));
    // Assigning the whole map drops the previous round's member, so each format is read from an
    // archive holding only itself.
    archives["/g.cbz"] = {{name, read_file(dir / name)}};
    const PageSource sources[] = {FileSource{dir / name}, ArchiveMemberSource{"/g.cbz", name}};
    for (const PageSource& source : sources) {
      GrowingImage growing;
      auto page = load_page(source, name, false, DecodeTarget::full(), {}, &growing);
      ASSERT_TRUE(page) << page.error();
      EXPECT_TRUE(growing.whole());
      // Compares addresses, not pixels: a page copied out of the growing buffer would look the
      // same but fail here.
      EXPECT_EQ(growing.pixels(), page->pixels.data());
    }
  }
}

TEST_F(LoadPage, PdfPagesRenderAndAPageTooFarFails) {
  write_file(dir / "doc.pdf", test::make_pdf({test::PdfPage(72, 36)}));
  // Page indexes count from 0, so the title "Page 1" goes with index 0. The 72 x 36 page is
  // limited by its width (200/72 is about 2.8, 200/36 about 5.6), so it is enlarged until the
  // width reaches 200.
  auto page = load_page(PdfPageSource{dir / "doc.pdf", 0}, "Page 1", false, DecodeTarget::fit(200, 200));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->width, 200u);
  auto past = load_page(PdfPageSource{dir / "doc.pdf", 3}, "Page 4", false, DecodeTarget::full());
  ASSERT_FALSE(past);
  // The message gives the zero-based index asked for, 3, against the count of pages, 1.
  EXPECT_EQ(past.error(), "Cannot open the PDF page: page 3 of 1");
}

// Breaking the PDF lock lasts for the process, so this runs in a child,
// started afresh: a forked one could inherit the lock held by a worker an
// earlier test left running.
TEST_F(LoadPage, ABrokenPdfLockIsAPageTextNotAnAbort) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_file(dir / "doc.pdf", test::make_pdf({test::PdfPage(72, 36)}));
  const fs::path doc = dir / "doc.pdf";
  // Exit code 2 means no PDF state, 3 a page that opened or failed with another text, 4 a book
  // that was built despite the broken lock; only 0 passes.
  EXPECT_EXIT(
      {
        auto state = pdf_state();
        if (!state) std::_Exit(2);
        try {
          auto lock = state->get().lock();
          // Thrown while the guard is alive, so unwinding releases the lock in the middle of an
          // exception; that is what breaks it for later users.
          throw 1;
        } catch (int) {
        }
        auto page = load_page(PdfPageSource{doc, 0}, "Page 1", false, DecodeTarget::full());
        if (page || page.error() != "The decoder crashed: pdfium 뮤텍스") std::_Exit(3);
        if (build_book(doc)) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(LoadPage, DecoderFailuresAreContained) {
  write_file(dir / "a.png", tiny_png());
  // An int carries no message, so the text falls back to "unknown cause"; the panic below carries
  // one, and it is passed on.
  set_decode_hook_for_tests([] { throw 42; });
  auto silent = file("a.png");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "The decoder crashed: unknown cause");
  set_decode_hook_for_tests([] { vlib::panic("index out of range"); });
  auto told = file("a.png");
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error(), "The decoder crashed: index out of range");
}

TEST_F(LoadPage, SuccessLogsTheDecodedSize) {
  write_file(dir / "a.png", tiny_png());
  log::CaptureSink capture;
  ASSERT_TRUE(file("a.png"));
  // The time varies from run to run, so only the key `ms=` is looked for.
  EXPECT_TRUE(capture.contains("Quillmere::app", {"디코딩 완료", "title=a.png", "w=2", "h=1", "ms="}));
  EXPECT_EQ(DecodeTarget::fit(1920, 1080).debug_text(), "Fit { width: 1920, height: 1080 }");
  EXPECT_EQ(DecodeTarget::full().debug_text(), "Full");
}

TEST_F(LoadPage, EachRequestSendsOnePageDecoded) {
  write_file(dir / "a.png", tiny_png());
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::unique_ptr<AppEvent>> got;
  // This callback runs on the worker's thread, so `got` is touched only under `m`, here and in the
  // checks below.
  EventLoopProxy proxy([&](std::unique_ptr<AppEvent> e) {
    std::lock_guard lock(m);
    got.push_back(std::move(e));
    cv.notify_all();
  });
  ASSERT_TRUE(start_decode_thread(DecodeRequest{proxy, "a.png", FileSource{dir / "a.png"}, 7, 3, DecodeTarget::full(), false},
                                  spawn_worker));
  std::unique_lock lock(m);
  // The predicate is tested before waiting, so an event that came first is not missed. The time
  // limit turns a lost event into a failure instead of a hang.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !got.empty(); }));
  ASSERT_EQ(got.size(), 1u);
  auto* ev = std::get_if<AppEvent::PageDecoded>(&got.front()->value);
  ASSERT_TRUE(ev);
  EXPECT_EQ(got.front()->tag(), 2u);
  EXPECT_EQ(ev->generation, 7u);
  EXPECT_EQ(ev->index, 3u);
  EXPECT_EQ(ev->name, "a.png");
  EXPECT_TRUE(ev->result);
}

TEST(EventProxy, AClosedProxyHandsTheEventBack) {
  int delivered = 0;
  EventLoopProxy proxy([&](std::unique_ptr<AppEvent>) { ++delivered; });
  // Copies share one state: closing the original below also closes this one.
  const EventLoopProxy clone = proxy;
  EXPECT_TRUE(clone.send(AppEvent::Exit{}));
  proxy.close();
  // A refused send returns the event inside the error, so the sender still owns its paths.
  auto back = clone.send(AppEvent::OpenPaths{{"/a.png"}});
  ASSERT_FALSE(back);
  EXPECT_EQ(std::get<AppEvent::OpenPaths>(back.error().value).paths.front(), fs::path("/a.png"));
  EXPECT_EQ(delivered, 1);
  EXPECT_FALSE(clone.is_open());

  // A worker whose loop is gone drops its result silently.
  DecodeRequest request{clone, "x", FileSource{"/nonexistent.png"}, 0, 0, DecodeTarget::full(), false};
  // Called directly, the worker's body runs on this thread, so the count can be checked at once
  // without waiting.
  decode_thread_main(std::move(request));
  EXPECT_EQ(delivered, 1);
}

// A proxy made before its loop keeps what workers send, in order, until the
// loop binds it; once closed it keeps nothing and hands events back.
TEST(EventProxy, AnUnboundProxyHoldsEventsUntilBound) {
  std::vector<std::size_t> tags;
  const EventLoopProxy early = EventLoopProxy::unbound();
  const EventLoopProxy clone = early;
  EXPECT_TRUE(clone.send(AppEvent::FirstImageReady{}));
  EXPECT_TRUE(clone.send(AppEvent::Exit{}));
  early.bind([&](std::unique_ptr<AppEvent> e) { tags.push_back(e->value.index()); });
  // The numbers are positions in the event variant: 1 is FirstImageReady, 4 is Exit and, below, 0
  // is OpenPaths. Held events are delivered before bind returns, so no wait is needed.
  EXPECT_EQ(tags, (std::vector<std::size_t>{1, 4}));
  EXPECT_TRUE(clone.send(AppEvent::OpenPaths{{"/b.png"}}));
  EXPECT_EQ(tags, (std::vector<std::size_t>{1, 4, 0}));

  const EventLoopProxy closed = EventLoopProxy::unbound();
  EXPECT_TRUE(closed.send(AppEvent::Exit{}));
  closed.close();
  EXPECT_FALSE(closed.send(AppEvent::Exit{}));
  int late = 0;
  closed.bind([&](std::unique_ptr<AppEvent>) { ++late; });
  // Even the Exit accepted before the close is gone: binding afterwards delivers nothing.
  EXPECT_EQ(late, 0);
  EXPECT_FALSE(closed.is_open());
}

TEST(Workers, AFailedStartIsReportedNotFatal) {
  log::CaptureSink capture;
  int sent = 0;
  EventLoopProxy proxy([&](std::unique_ptr<AppEvent>) { ++sent; });
  // Reports failure without calling the work, so nothing may reach the proxy; the caller learns of
  // it from the return value and the log.
  const WorkerSpawner failing = [](std::function<void()>) -> std::expected<void, vlib::VLibError> {
    return std::unexpected(vlib::VLibError("spawn_failed", "Resource temporarily unavailable"));
  };
  EXPECT_FALSE(start_decode_thread(DecodeRequest{proxy, "p", FileSource{"/p.png"}, 1, 5, DecodeTarget::full(), false},
                                   failing));
  EXPECT_TRUE(capture.contains("Quillmere::app", {"index=5", "spawn_failed"}));
  EXPECT_EQ(sent, 0);

  // The real spawner runs the work on a thread of its own with the fixed stack.
  std::mutex m;
  std::condition_variable cv;
  std::size_t stack = 0;
  bool done = false;
  ASSERT_TRUE(spawn_worker([&] {
    pthread_attr_t attr;
    // A glibc extension that fills in the running thread's actual attributes, including the stack
    // size it really got; what it fills in must be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    std::lock_guard lock(m);
    // Set under the mutex after `stack` is written, so the waiting thread, which sees `done` under
    // the same mutex, also sees the size.
    done = true;
    cv.notify_all();
  }));
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
  // glibc may hand the thread a cached stack of an exited thread, up to four
  // times the size asked for, so only the lower bound is the spawner's.
  EXPECT_GE(stack, WORKER_STACK_SIZE);
  EXPECT_LE(stack, 4 * WORKER_STACK_SIZE);
}

}  // namespace
}  // namespace quillmere
