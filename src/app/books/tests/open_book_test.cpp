/*
 * Builds books from folders, single files, PDFs and archives laid out in temporary folders, then
 * checks the entry names, their order, the start index and what failures log. The usual path is to
 * write files, call build_book or open_book_for_paths, and compare names with the source or path
 * held at the same index. Archives are either real files read by the 7-Zip engine or in-memory
 * ones served by an engine installed through set_backend_registry_factory. That factory outlives a
 * single test, so tests that replace it must put the empty one back.
 */
#include "app/open_book.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "app/archive_access.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "base/log.hpp"
#include "fixtures.hpp"
#include "pdf_fixture.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Makes a document of default pages; the count must not be negative, since it is cast to an
// unsigned size. Zero is allowed and gives the PDF without pages that
// BooksThatCannotOpenLogAndGiveNone needs.
void write_pdf(const fs::path& p, int pages) {
  std::vector<test::PdfPage> list(static_cast<std::size_t>(pages));
  write_file(p, test::make_pdf(list));
}

// Asks for both the library, which reads archives, and the 7z command, with which a test packs
// them. The shell is not started when the library is absent.
bool have_7z() { return fs::exists("/usr/lib/p7zip/7z.so") && run("command -v 7z"); }

// Runs a body with the current folder moved, restoring it afterwards.
struct InFolder {
  // Member initialisers run before the constructor's body, so this holds the folder as it was
  // before the move.
  fs::path previous = fs::current_path();
  explicit InFolder(const fs::path& p) { fs::current_path(p); }
  // Runs on an early return from a failed ASSERT too, and before the fixture's TempDir goes, so
  // the process does not stay in a folder that is going away.
  ~InFolder() { fs::current_path(previous); }
};

class OpenBook : public ::testing::Test {
 protected:
  void SetUp() override { set_current_language(0); }
  void TearDown() override { set_backend_registry_factory({}); }
  TempDir dir;
};

// The picked image only chooses the folder and the start. PDF pages are spread among the images,
// while the archive, the subfolder and notes.txt stay out; notes.txt holds PNG bytes, so it is the
// name that decides.
TEST_F(OpenBook, SingleImageGivesItsFolderWithoutArchivesOrSubfolders) {
  for (auto n : {"b10.png", "b2.png", "a.jpg", "notes.txt"}) write_file(dir / n, tiny_png());
  write_file(dir / "side.cbz", "not opened");
  write_pdf(dir / "doc.pdf", 2);
  fs::create_directories(dir / "sub");
  write_file(dir / "sub" / "inner.png", tiny_png());

  auto opened = build_book(dir / "b2.png");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->book.kind, BookKind::Folder);
  EXPECT_EQ(opened->book.location, dir.path());
  // Numbers inside names compare by value: b2.png precedes b10.png, where plain byte order would
  // swap them.
  const std::vector<std::string> want = {"a.jpg", "b2.png", "b10.png", "doc.pdf/Page 1", "doc.pdf/Page 2"};
  EXPECT_EQ(opened->book.entries, want);
  EXPECT_EQ(opened->start, 1u);
  // Entry 3 is "doc.pdf/Page 1": shown page numbers count from 1, PdfPageSource counts from 0.
  EXPECT_EQ(opened->book.source(3), PageSource(PdfPageSource{dir / "doc.pdf", 0}));
  EXPECT_EQ(opened->book.file_path(0), dir / "a.jpg");
}

// A file that is no image still gets an entry when it is the one picked. It is put where its name
// sorts, here at index 1 between p1.png and p3.png, and the book starts there.
TEST_F(OpenBook, OtherFilesTakeTheirNaturalPlace) {
  for (auto n : {"p1.png", "p3.png"}) write_file(dir / n, tiny_png());
  write_file(dir / "p2.txt", "text");
  auto opened = build_book(dir / "p2.txt");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->book.entries, (std::vector<std::string>{"p1.png", "p2.txt", "p3.png"}));
  EXPECT_EQ(opened->start, 1u);
  EXPECT_EQ(opened->book.file_path(1), dir / "p2.txt");

  // Alone in its folder, or with no folder at all: a book of that file.
  fs::create_directories(dir / "empty");
  write_file(dir / "empty" / "x.txt", "t");
  auto alone = build_book(dir / "empty" / "x.txt");
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->book.entries, std::vector<std::string>{"x.txt"});
  {
    InFolder here(dir / "empty");
    // x.txt still lies beside this image but was not picked, so the bare relative name gives a
    // book of a.jpg alone.
    write_file(dir / "empty" / "a.jpg", tiny_png());
    auto bare = build_book("a.jpg");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->book.entries, std::vector<std::string>{"a.jpg"});
  }
  // A path that is not there is no book: its folder's listing is not it.
  log::CaptureSink capture;
  // The folder of p4.png exists and has pages, so listing it would succeed; the path itself has to
  // be checked first.
  EXPECT_FALSE(build_book(dir / "p4.png"));
  EXPECT_FALSE(build_book(dir / "gone"));
  EXPECT_TRUE(capture.contains("Quillmere::app", {"열 경로가 없습니다", "gone", std::strerror(ENOENT)}));
}

// The bytes FF and FE cannot occur in UTF-8, so an entry's text cannot be relied on to find the
// file again. The checks therefore compare file_path with the real path, not the shown names.
TEST_F(OpenBook, UndecodableFileNamesOpenThroughTheirRealPath) {
  const fs::path odd = dir / std::string("x\xFF.png");
  write_file(odd, tiny_png());
  write_file(dir / "y.png", tiny_png());
  auto opened = build_book(odd);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->book.file_path(opened->start), odd);
  // A text file with such a name, inserted into a plain folder book.
  const fs::path odd_text = dir / std::string("z\xFE.txt");
  write_file(odd_text, "t");
  // With the first odd name gone, the folder's own listing is only y.png, and the inserted text
  // file has to bring its real path with it.
  fs::remove(odd);
  auto text = build_book(odd_text);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->book.file_path(text->start), odd_text);
  EXPECT_EQ(text->book.file_path(0), dir / "y.png");
}

TEST_F(OpenBook, FolderBookRecursesIntoArchivesDocumentsAndSixteenLevels) {
  if (!have_7z()) GTEST_SKIP() << "7-Zip engine not installed";
  fs::create_directories(dir / "src");
  write_file(dir / "src" / "001.jpg", tiny_png());
  write_file(dir / "src" / "002.jpg", tiny_png());
  write_file(dir / "src" / "readme.txt", "x");
  // Packed from inside src, so members have bare names and appear as "vol1.cbz/001.jpg" without
  // "src/".
  ASSERT_TRUE(run("cd " + quoted(dir / "src") + " && zip -q ../vol1.cbz 001.jpg 002.jpg readme.txt"));
  fs::create_directories(dir / "docs");
  write_pdf(dir / "docs" / "a.pdf", 3);
  // Nests d1/d2/.../d17 with one image at each level, one level more than the book is expected to
  // reach.
  fs::path deep = dir.path();
  for (int i = 1; i <= 17; ++i) {
    deep /= "d" + std::to_string(i);
    fs::create_directories(deep);
    write_file(deep / "img.png", tiny_png());
  }
  // This link points back to the root, so following it would give loop/loop/... without end. The
  // file link below has a good image as its target and is left out as well.
  fs::create_directory_symlink(dir.path(), dir / "loop");
  fs::create_symlink(dir / "src" / "001.jpg", dir / "link.jpg");

  auto opened = build_book(dir.path());
  ASSERT_TRUE(opened);
  const auto& e = opened->book.entries;
  auto has = [&](const std::string& n) { return std::find(e.begin(), e.end(), n) != e.end(); };
  EXPECT_TRUE(has("vol1.cbz/001.jpg"));
  EXPECT_TRUE(has("vol1.cbz/002.jpg"));
  EXPECT_FALSE(has("vol1.cbz/readme.txt"));
  EXPECT_TRUE(has("docs/a.pdf/Page 3"));
  EXPECT_TRUE(has("src/001.jpg"));
  // The image inside d16 must be listed and the one inside d17 must not, which fixes the limit on
  // both sides.
  std::string sixteen, seventeen;
  for (int i = 1; i <= 16; ++i) sixteen += "d" + std::to_string(i) + "/";
  seventeen = sixteen + "d17/img.png";
  sixteen += "img.png";
  EXPECT_TRUE(has(sixteen));
  EXPECT_FALSE(has(seventeen));
  EXPECT_FALSE(has("link.jpg"));
  // rfind with position 0 can only match at the start, so a result of 0 would mean the name begins
  // with "loop/".
  for (const auto& n : e) EXPECT_NE(n.rfind("loop/", 0), 0u) << n;
  EXPECT_EQ(opened->start, 0u);
  // Members keep their archive and name; their sizes come from the listing.
  const auto i = std::size_t(std::find(e.begin(), e.end(), "vol1.cbz/001.jpg") - e.begin());
  EXPECT_EQ(opened->book.source(i), PageSource(ArchiveMemberSource{dir / "vol1.cbz", "001.jpg"}));
  EXPECT_EQ(opened->book.infos[i].size, tiny_png().size());

  // A folder without any page is a book without pages.
  fs::create_directories(dir / "none");
  auto empty = build_book(dir / "none");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->book.entries.empty());
}

// Unlike a plain folder, which may open with no pages, an archive without images or a PDF of zero
// pages gives no book at all.
TEST_F(OpenBook, BooksThatCannotOpenLogAndGiveNone) {
  log::CaptureSink capture;
  // Named like an archive or a document, a folder is not a book.
  fs::create_directories(dir / "x.cbz");
  write_file(dir / "x.cbz" / "a.png", tiny_png());
  EXPECT_FALSE(build_book(dir / "x.cbz"));
  fs::create_directories(dir / "y.pdf");
  EXPECT_FALSE(build_book(dir / "y.pdf"));
  EXPECT_TRUE(capture.contains("Quillmere::app", {"PDF 열기 실패", "y.pdf"}));

  if (have_7z()) {
    write_file(dir / "t.txt", "text");
    ASSERT_TRUE(run("cd " + quoted(dir.path()) + " && zip -q text.cbz t.txt"));
    EXPECT_FALSE(build_book(dir / "text.cbz"));
    EXPECT_TRUE(capture.contains("Quillmere::app", {"압축 파일에 이미지 항목이 없습니다", "text.cbz"}));
  }
  write_pdf(dir / "blank.pdf", 0);
  EXPECT_FALSE(build_book(dir / "blank.pdf"));
}

// Opened by itself, a PDF names its pages "Page 1" and so on, without the "doc.pdf/" prefix they
// carry inside a folder book.
TEST_F(OpenBook, PdfBookNamesItsPages) {
  write_pdf(dir / "doc.pdf", 3);
  auto opened = build_book(dir / "doc.pdf");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->book.kind, BookKind::Pdf);
  EXPECT_EQ(opened->book.entries, (std::vector<std::string>{"Page 1", "Page 2", "Page 3"}));
  EXPECT_EQ(opened->book.source(2), PageSource(PdfPageSource{dir / "doc.pdf", 2}));
}

TEST_F(OpenBook, SevenZipArchivesOpenAsBooks) {
  if (!have_7z()) GTEST_SKIP() << "7-Zip engine not installed";
  fs::create_directories(dir / "src" / "scans");
  write_file(dir / "src" / "10.png", tiny_png());
  write_file(dir / "src" / "2.png", tiny_png());
  write_file(dir / "src" / "scans" / "003.png", tiny_png());
  // The -t7z switch sets the format, so book.cb7 is a real 7z archive whatever its extension.
  // Naming the folder scans packs its content under "scans/".
  for (auto name : {"book.7z", "book.cb7"})
    ASSERT_TRUE(run("cd " + quoted(dir / "src") + " && 7z a -t7z ../" + name + " 10.png 2.png scans"));
  for (auto name : {"book.7z", "book.cb7"}) {
    auto opened = build_book(dir / name);
    ASSERT_TRUE(opened) << name;
    EXPECT_EQ(opened->book.kind, BookKind::Archive);
    EXPECT_EQ(opened->book.entries, (std::vector<std::string>{"2.png", "10.png", "scans/003.png"})) << name;
  }
}

// Picked paths merge into one book, named relative to their deepest shared folder. The folder y
// adds its two images, and p2.png, given twice, is listed once.
TEST_F(OpenBook, PickedFilesShareTheirDeepestFolder) {
  fs::create_directories(dir / "a" / "x");
  fs::create_directories(dir / "a" / "y");
  write_file(dir / "a" / "x" / "p2.png", tiny_png());
  write_file(dir / "a" / "y" / "p1.png", tiny_png());
  write_file(dir / "a" / "y" / "p0.png", tiny_png());
  write_file(dir / "a" / "x" / "notes.txt", "t");

  // The first path contributes nothing; the second's smallest page starts.
  auto opened = open_book_for_paths({dir / "a" / "x" / "notes.txt", dir / "a" / "y", dir / "a" / "x" / "p2.png",
                                     dir / "a" / "x" / "p2.png"});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->book.location, dir / "a");
  EXPECT_EQ(opened->book.entries, (std::vector<std::string>{"x/p2.png", "y/p0.png", "y/p1.png"}));
  // Entry 0 comes from x/p2.png, picked later than y. The first path that yields a page is y, so
  // the start is y/p0.png at index 1.
  EXPECT_EQ(opened->start, 1u);
  EXPECT_EQ(opened->book.file_path(0), dir / "a" / "x" / "p2.png");

  EXPECT_EQ(common_parent({dir / "a" / "x" / "p2.png", dir / "a" / "y" / "p1.png"}), dir / "a");
  EXPECT_EQ(common_parent({"/etc/passwd", "/usr/bin/ls"}), fs::path("/"));
  // Files under different top folders still share "/", but a list holding the root itself has no
  // common parent.
  EXPECT_EQ(common_parent({"/", "/usr"}), std::nullopt);
  EXPECT_FALSE(open_book_for_paths({}));
  EXPECT_FALSE(open_book_for_paths({dir / "a" / "x" / "notes.txt", dir / "a" / "x" / "nothing.txt"}));
}

TEST_F(OpenBook, RelativePathsAreMadeAbsoluteFirst) {
  for (auto n : {"a.jpg", "b.jpg"}) write_file(dir / n, tiny_png());
  InFolder here(dir.path());
  // One picked path opens its whole folder, so a.jpg is present too, unlike a list of several
  // paths, which keeps to what was picked.
  auto opened = open_book_for_paths({"b.jpg"});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->book.location, dir.path());
  EXPECT_EQ(opened->book.entries, (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(opened->start, 1u);

  // Dots are resolved by text alone, as no folder x exists here. An empty path stays empty instead
  // of turning into the current folder, and a closing slash is dropped.
  EXPECT_EQ(absolute_paths({"x/../y/./z.png", "", "/abs/dir/"}),
            (std::vector<fs::path>{dir / "y" / "z.png", "", "/abs/dir"}));
  EXPECT_EQ(book_location({dir / "a.jpg"}), dir.path());
  // A location is worked out without opening the book, so a missing archive still gives its own
  // path.
  EXPECT_EQ(book_location({dir / "missing.cbz"}), dir / "missing.cbz");
  EXPECT_EQ(book_location({dir.path()}), dir.path());
  EXPECT_EQ(book_location({dir / "a.jpg", dir / "b.jpg"}), std::nullopt);
}

TEST(ArchiveAccess, NextImageEntryKeepsImageMembers) {
  auto entry = [](std::string name, bool is_dir = false) {
    boxhaven::ArchiveEntry e;
    e.name = std::move(name);
    e.is_dir = is_dir;
    e.size = 7;
    e.modified = "2024-01-02 03:04:05";
    return e;
  };
  // Covers the edges of the name test: upper case counts, a backslash becomes a slash, and a bare
  // "png" passes while "photo." does not. A directory called dir.png, documents and nested
  // archives are passed over.
  const std::vector<boxhaven::ArchiveEntry> listing = {
      entry("scans", true), entry("readme.txt"), entry("001.JPG"), entry("scans\\002.png"),
      entry("png"),         entry("photo."),     entry("dir.png/", true), entry("doc.pdf"), entry("inner.cbz")};
  std::vector<std::string> names;
  std::size_t pos = 0;
  // The call must move pos past the entry it returns; nothing else in the loop advances it.
  while (auto m = next_image_entry(listing, pos)) {
    names.push_back(m->name);
    EXPECT_EQ(m->size, 7u);
    EXPECT_EQ(m->modified, "2024-01-02 03:04:05");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"001.JPG", "scans/002.png", "png"}));
}

// The engine's code picks the error kind and is also kept in brackets before the message, which is
// what the log checks elsewhere look for.
TEST(ArchiveAccess, ErrorsBecomeIoErrors) {
  const std::pair<std::string, IoErrorKind> cases[] = {{"unsupported", IoErrorKind::Unsupported},
                                                       {"spawn_failed", IoErrorKind::NotFound},
                                                       {"password_required", IoErrorKind::InvalidData}};
  for (auto& [code, kind] : cases) {
    const IoError e = archive_io_error(boxhaven::ArchiveError(code, "메시지"));
    EXPECT_EQ(e.kind, kind);
    EXPECT_EQ(e.text, "[" + code + "] 메시지");
  }
}

class ArchiveMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads archives when a registry is built, not when it is installed, so a test can
    // fill the map after SetUp. Each registry gets its own copy, and later changes to the map do
    // not reach it.
    set_backend_registry_factory([this] {
      std::vector<std::unique_ptr<boxhaven::ArchiveBackend>> engines;
      auto copy = std::make_unique<MemoryArchives>();
      copy->archives = archives;
      engines.push_back(std::move(copy));
      return boxhaven::BackendRegistry(std::move(engines));
    });
  }
  // The factory holds a pointer to this fixture and must be removed before the fixture is
  // destroyed.
  void TearDown() override { set_backend_registry_factory({}); }
  std::map<std::string, MemoryArchives::Members> archives;
};

TEST_F(ArchiveMemory, HeadReadStopsAfterTheLimit) {
  archives["/b.cbz"] = {{"small.png", std::string(50, 's')}, {"big.png", std::string(10'000'000, 'b')}};
  auto small = read_member_head("/b.cbz", "small.png");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size(), 50u);
  // Cutting the member short counts as success: the caller gets exactly HEAD_LIMIT bytes and no
  // error, although the sink ends the read by failing a write.
  auto big = read_member_head("/b.cbz", "big.png");
  ASSERT_TRUE(big) << big.error().text;
  EXPECT_EQ(big->size(), HEAD_LIMIT);

  auto missing_member = read_member_head("/b.cbz", "none.png");
  ASSERT_FALSE(missing_member);
  EXPECT_EQ(missing_member.error().text, "[not_found] 항목이 없습니다");
  auto missing_archive = read_member_head("/nowhere.cbz", "small.png");
  ASSERT_FALSE(missing_archive);
  EXPECT_EQ(missing_archive.error().text, "[not_found] 항목이 없습니다");
}

TEST_F(ArchiveMemory, SinkNeverHoldsMoreThanItsLimit) {
  // The bytes live in Shared, held by both the sink and its creator, so they can be read however
  // the writing ended.
  auto shared = std::make_shared<HeadCapture::Shared>();
  HeadCapture sink(shared, 10);
  const std::vector<std::uint8_t> chunk(7, 1);
  EXPECT_TRUE(sink.write_all(chunk));
  EXPECT_TRUE(sink.write_all(chunk));  // takes 3 of 7, reports the rest as written
  // With a limit of 10, the first two writes keep 7 and 3 bytes. The sink is now full, and its
  // error is the signal that stops the engine from unpacking further.
  auto stop = sink.write_all(chunk);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().text, "head only");
  EXPECT_EQ(shared->bytes.size(), 10u);
}

TEST_F(ArchiveMemory, ArchivePathsReachTheEngineAsTheirOwnBytes) {
  const std::string odd = "/x\xFF/b\xFE.cbz";
  archives[odd] = {{"10.png", "a"}, {"2.png", "b"}, {"notes.txt", "c"}};
  auto book = archive_book(fs::path(odd));
  ASSERT_TRUE(book);
  EXPECT_EQ(book->location.native(), odd);
  EXPECT_EQ(book->entries, (std::vector<std::string>{"2.png", "10.png"}));
  EXPECT_EQ(book->infos[1].size, 1u);
  // Sorting moved 2.png ahead of 10.png, so members are fetched by name; going by the listing's
  // position would return "a".
  auto head = read_member_head(fs::path(odd), "2.png");
  ASSERT_TRUE(head);
  EXPECT_EQ(std::string(head->begin(), head->end()), "b");

  // An archive that is not there is not asked for: the system says why.
  log::CaptureSink capture;
  EXPECT_FALSE(build_book("/elsewhere.cbz"));
  EXPECT_TRUE(capture.contains("Quillmere::app", {"압축 파일 열기 실패", std::strerror(ENOENT)}));
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

using namespace testing_support;

TEST(ArchiveEngines, AnUnloadableSevenZipLibraryGivesNoBook) {
  TempDir dir;
  write_file(dir / "7z.so", "not a library");
  write_file(dir / "book.7z", "7z\xBC\xAF\x27\x1C");
  set_backend_registry_factory([&] {
    std::vector<std::unique_ptr<boxhaven::ArchiveBackend>> engines;
    engines.push_back(std::make_unique<boxhaven::SevenZipBackend>(dir / "7z.so"));
    return boxhaven::BackendRegistry(std::move(engines));
  });
  log::CaptureSink capture;
  EXPECT_FALSE(build_book(dir / "book.7z"));
  // The code spawn_failed shows that loading the engine failed, not reading the book's few bytes.
  EXPECT_TRUE(capture.contains("Quillmere::app", {"압축 파일 열기 실패", "[spawn_failed]"}));
  // There is no fixture here to do this, and the factory refers to the local dir, which ends with
  // the test.
  set_backend_registry_factory({});
}

// One deflated megabyte named by 200 records, behind an end record whose
// comment runs past the end of the file: under any archive name, no book
// and no page head, and nothing inflated.
TEST(ArchiveEngines, AZipBombGivesNoBookUnderAnyName) {
  if (!fs::exists("/usr/lib/p7zip/7z.so")) GTEST_SKIP() << "7-Zip engine not installed";
  TempDir dir;
  // The offset closing each of the 200 central records is 0, so they all point at the single local
  // header. Together they claim 200 MiB from one body, which is what the overlap check catches.
  write_file(dir / "bomb.py", R"(import struct, sys, zlib
page = bytes(1 << 20)
c = zlib.compressobj(9, zlib.DEFLATED, -15)
body = c.compress(page) + c.flush()
crc = zlib.crc32(page)
name = b'p000.png'
out = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(body), len(page), len(name), 0) + name + body
start = len(out)
cd = b''
for i in range(200):
    n = b'p%03d.png' % i
    cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x31E, 20, 0, 8, 0, 0x21, crc, len(body), len(page),
                      len(n), 0, 0, 0, 0, 0, 0) + n
out += cd + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 200, 200, len(cd), start, 300)
open(sys.argv[1], 'wb').write(out)
)");
  ASSERT_TRUE(run("python3 " + quoted(dir / "bomb.py") + " " + quoted(dir / "bomb")));
  // The same zip bytes go under each name, so the refusal has to hold even where the extension
  // speaks of RAR or 7z.
  for (const char* name : {"bomb.cbz", "bomb.cbr", "bomb.cb7", "bomb.rar", "bomb.7z"}) {
    SCOPED_TRACE(name);
    fs::copy_file(dir / "bomb", dir / name);
    // A new capture for each name keeps an earlier round's message from satisfying this one.
    log::CaptureSink capture;
    EXPECT_FALSE(build_book(dir / name));
    EXPECT_TRUE(capture.contains("Quillmere::app", {"압축 파일 열기 실패", "overlapping entries"}));
    // Reads a member directly, without a book, so the refusal must also hold on this path.
    auto head = read_member_head(dir / name, "p001.png");
    ASSERT_FALSE(head);
    EXPECT_NE(head.error().text.find("overlapping entries"), std::string::npos) << head.error().text;
  }
}

TEST(OpenBookPipes, PipesCalledDocumentsGiveNoBookWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.cbz").c_str(), 0600), 0);
  log::CaptureSink capture;
  // No writer ever comes: a plain open() would wait here for good.
  EXPECT_FALSE(build_book(dir / "pipe.pdf"));
  EXPECT_FALSE(build_book(dir / "pipe.cbz"));
  // Error 22 is EINVAL on Linux: the pipe is turned down for what it is, and the open does not
  // wait for a writer.
  EXPECT_TRUE(capture.contains("Quillmere::app", {"PDF 열기 실패", "(os error 22)"}));
  EXPECT_TRUE(capture.contains("Quillmere::app", {"압축 파일 열기 실패", "[io_error]", "(os error 22)"}));
}

TEST(ArchiveEngines, ARarSampleWithoutImagesGivesNoBook) {
  // Only the library matters here: the sample comes ready packed, so the 7z command is not needed.
  if (!fs::exists("/usr/lib/p7zip/7z.so")) GTEST_SKIP() << "7-Zip engine not installed";
  TempDir dir;
  fs::copy_file(fs::path(RAR_SAMPLES) / "test_read_format_rar.rar", dir / "comic.cbr");
  log::CaptureSink capture;
  EXPECT_FALSE(build_book(dir / "comic.cbr"));
  // Listed (no image among its members) or refused by an engine without RAR: never a book.
  EXPECT_TRUE(capture.contains("Quillmere::app", {"압축 파일에 이미지 항목이 없습니다"}) ||
              capture.contains("Quillmere::app", {"압축 파일 열기 실패"}));
}

}  // namespace
}  // namespace quillmere
