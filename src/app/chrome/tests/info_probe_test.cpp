/*
 * Checks the EXIF summary of a page, the event that carries it to the event loop, and the
 * conversion and formatting of file times. The suite setup builds its images once with
 * command-line tools in a directory of its own, and the tests reach them through file(), of_file()
 * and of_member(). The first test pins the summary of photo.jpg to literal values; later ones
 * mostly compare against that summary or expect none. The suite setup needs convert, cwebp,
 * heif-enc, exiftool and zip, and unzip_reader() needs unzip.
 */
#include "app/info_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/archive_access.hpp"
#include "test_dir.hpp"

namespace quillmere {

// GoogleTest finds this by argument-dependent lookup, so it must stay outside the unnamed
// namespace. An absent field prints as - and an empty one as "", which keeps the two apart in a
// failure message.
void PrintTo(const ExifSummary& s, std::ostream* os) {
  const auto text = [](const std::optional<std::string>& t) { return t ? "\"" + *t + "\"" : std::string("-"); };
  *os << "{" << text(s.taken) << " " << text(s.camera) << " " << text(s.lens) << " " << text(s.exposure) << " "
      << text(s.focal) << " " << text(s.gps) << " flash " << int(s.flash) << "}";
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, not an error.
Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed by the end of the statement and the next
// command sees the whole file.
void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// In a chain joined by && the redirection binds to the last command only.
void run_probe_command(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Spliced into a shell line, so the inner quotes keep values with spaces as one argument.
const char* const TAGS =
    "-EXIF:Make=Canon -EXIF:Model='EOS 5D' -EXIF:DateTimeOriginal='2024:03:05 14:07:00' -EXIF:FNumber=2.8";

// The whole member, as unzip gives it: the probe itself keeps to the first 128 KiB.
MemberHeadReader unzip_reader() {
  return [](const fs::path& archive, const std::string& member) -> std::optional<Bytes> {
    // The single quotes carry spaces through the shell; a path or member holding a single quote
    // would break the command.
    const std::string cmd = "unzip -p '" + archive.string() + "' '" + member + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return std::nullopt;
    Bytes out;
    std::uint8_t buf[65536];
    // Drains the pipe before closing it, since unzip could otherwise be cut off while writing and
    // report failure.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.insert(out.end(), buf, buf + n);
    // unzip exits with a non-zero status when no member matches, which turns a missing member into
    // nullopt instead of empty bytes.
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
  };
}

// Fixtures made once by real tools: one photo's tags written into each container.
class InfoProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's fixtures.
    dir_ = new fs::path(fs::temp_directory_path() / ("quillmere_info_probe_" + std::to_string(::getpid())));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    const std::string d = dir_->string() + "/";
    // The plain files stay without tags as counterexamples; the photo copies, turned.jpg and
    // tagged.tif get theirs in the next two commands.
    run_probe_command("cd " + d + " && convert -size 64x48 gradient:red-blue plain.png && convert plain.png plain.jpg"
        " && convert plain.png plain.bmp && convert plain.png tagged.tif && cwebp -quiet plain.png -o plain.webp"
        " && cp plain.jpg photo.jpg && cp plain.png photo.png && cp plain.webp photo.webp"
        " && heif-enc -q 50 plain.png -o photo.heic && cp plain.jpg turned.jpg");
    run_probe_command("cd " + d + " && exiftool -q -overwrite_original " + TAGS + " photo.jpg photo.png photo.webp photo.heic tagged.tif");
    // With -n exiftool takes 6 as the raw number. Orientation is the only tag written here, so
    // this file has EXIF but nothing for the summary.
    run_probe_command("cd " + d + " && exiftool -q -overwrite_original -n -EXIF:Orientation=6 turned.jpg");
    // Changing directory first stores the member under its bare name, which the tests ask for.
    run_probe_command("cd " + d + " && zip -q book.zip photo.jpg");

    // The same photo with its EXIF segment pushed past 128 KiB by three comment segments.
    Bytes jpeg = read_bytes(*dir_ / "photo.jpg");
    // The two bytes of the start-of-image marker must stay first; the comment segments go right
    // behind them.
    Bytes pushed(jpeg.begin(), jpeg.begin() + 2);
    for (int i = 0; i < 3; ++i) {
      // FF FE opens a comment segment and FF FF is its length, 65535, which counts the two length
      // bytes, leaving 65533 for the text. Three segments of 65537 bytes put the rest of the photo
      // at offset 196613, beyond 131072.
      pushed.insert(pushed.end(), {0xFF, 0xFE, 0xFF, 0xFF});
      pushed.resize(pushed.size() + 65533, 'c');
    }
    pushed.insert(pushed.end(), jpeg.begin() + 2, jpeg.end());
    write_bytes(*dir_ / "pushed.jpg", pushed);
    run_probe_command("cd " + d + " && zip -q pushed.zip pushed.jpg");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  static fs::path file(const std::string& name) { return *dir_ / name; }
  // The head reader is left empty because a plain file is read without one.
  static std::optional<ExifSummary> of_file(const std::string& name) {
    return probe_page_exif(FileSource{file(name)}, {});
  }
  static std::optional<ExifSummary> of_member(const std::string& archive, const std::string& member,
                                              const MemberHeadReader& heads = unzip_reader()) {
    return probe_page_exif(ArchiveMemberSource{file(archive), member}, heads);
  }

  // Owned by the suite: valid only from SetUpTestSuite until TearDownTestSuite deletes it.
  static fs::path* dir_;
};
fs::path* InfoProbe::dir_ = nullptr;

// The literals follow from TAGS: the time loses its seconds, make and model are joined, and the
// exposure text holds the aperture alone. Flash is 2 although no Flash tag was written.
TEST_F(InfoProbe, EveryContainerWithExifGivesThePhotosSummary) {
  const auto jpeg = of_file("photo.jpg");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->taken, "2024-03-05 14:07");
  EXPECT_EQ(jpeg->camera, "Canon EOS 5D");
  EXPECT_EQ(jpeg->exposure, "f/2.8");
  EXPECT_EQ(jpeg->flash, 2);
  // Whole summaries are compared, so a field lost or altered in one container fails. pushed.jpg
  // belongs here because a plain file is read well past 128 KiB.
  for (const char* name : {"photo.png", "photo.webp", "photo.heic", "pushed.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(of_file(name), jpeg);
  }
}

TEST_F(InfoProbe, ArchiveMemberIsReadOnlyThroughItsHead) {
  const auto jpeg = of_file("photo.jpg");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(of_member("book.zip", "photo.jpg"), jpeg);
  // The same bytes give a summary as a file but not past a member's first
  // 128 KiB, even from a head reader that hands over the whole member.
  EXPECT_EQ(of_member("pushed.zip", "pushed.jpg"), std::nullopt);
  EXPECT_EQ(of_member("book.zip", "missing.jpg"), std::nullopt);
  // Without a head reader the member cannot be read, and the answer is none even though the photo
  // has EXIF.
  EXPECT_EQ(probe_page_exif(ArchiveMemberSource{file("book.zip"), "photo.jpg"}, {}), std::nullopt);
}

TEST_F(InfoProbe, PagesWithoutUsableExifGiveNone) {
  write_bytes(file("drawing.svg"), Bytes{'<', 's', 'v', 'g', '/', '>'});
  const Bytes photo = read_bytes(file("photo.jpg"));
  write_bytes(file("cut.jpg"), Bytes(photo.begin(), photo.begin() + 40));  // ends inside the EXIF segment
  // The FIFO, the device link and the folder all carry image extensions, so the name cannot rule
  // them out. Opening a FIFO for reading waits for a writer, and the link has to be judged by its
  // target.
  ASSERT_EQ(::mkfifo(file("pipe.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", file("zero.jpg"));
  fs::create_directory(file("folder.jpg"));

  // tagged.tif does hold the tags, yet its container gives no summary; gone.jpg is never created.
  for (const char* name : {"plain.png", "plain.webp", "plain.jpg", "plain.bmp", "tagged.tif", "drawing.svg",
                           "turned.jpg", "cut.jpg", "gone.jpg", "pipe.png", "zero.jpg", "folder.jpg"}) {
    SCOPED_TRACE(name);
    // A regression on the FIFO or the device would block or never end.
    // Detached, so that a stuck probe fails the test instead of hanging it.
    std::packaged_task<std::optional<ExifSummary>()> task([path = std::string(name)] { return of_file(path); });
    // The future must be taken before the task moves into the thread. A packaged_task's future
    // does not wait in its destructor, so a timeout can leave the test, and the task owns its copy
    // of the name.
    auto result = task.get_future();
    std::thread(std::move(task)).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), std::nullopt);
  }
  // The path leads to a photo with EXIF, so the none comes from the source being a PDF page.
  EXPECT_EQ(probe_page_exif(PdfPageSource{file("photo.jpg"), 0}, unzip_reader()), std::nullopt);
}

// The file reader stops at 32 MiB: an eXIf chunk behind a large private
// chunk is found only when it starts inside that bound. The big chunk is a
// hole in a sparse file.
TEST_F(InfoProbe, FileIsReadNoFurtherThan32MiB) {
  const Bytes png = read_bytes(file("photo.png"));
  // Chunks start after the 8-byte signature. Each has a 4-byte big-endian length, a 4-byte type,
  // the data and a 4-byte CRC, hence steps of 12 + len. The loop relies on the eXIf chunk written
  // by the setup to end, and leaves exif_at on its length field.
  std::size_t exif_at = 8;
  while (std::string(png.begin() + std::ptrdiff_t(exif_at) + 4, png.begin() + std::ptrdiff_t(exif_at) + 8) != "eXIf") {
    const std::uint32_t len = std::uint32_t(png[exif_at]) << 24 | png[exif_at + 1] << 16 | png[exif_at + 2] << 8 | png[exif_at + 3];
    exif_at += 12 + len;
  }
  // With 31 MiB of padding the eXIf chunk still starts below 32 MiB; with 33 MiB it starts beyond.
  for (const auto& [padding, found] : {std::pair{31u << 20, true}, std::pair{33u << 20, false}}) {
    SCOPED_TRACE(padding);
    const fs::path p = file("padded.png");
    {
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(exif_at));
      // The length goes out big-endian: 31u << 20 is 0x01F00000, written as 01 F0 00 00. The
      // lower-case first letter of the type marks a chunk that readers may skip.
      const char head[8] = {char(padding >> 24), char(padding >> 16 & 255), char(padding >> 8 & 255), char(padding & 255),
                            'q', 'u', 'I', 'l'};
      out.write(head, 8);
      out.seekp(std::streamoff(padding + 4), std::ios::cur);  // data and CRC left as a hole
      out.write(reinterpret_cast<const char*>(png.data() + exif_at), std::streamsize(png.size() - exif_at));
    }
    EXPECT_EQ(of_file("padded.png").has_value(), found);
  }
}

// The viewer's own head reader, through the archive engines.
TEST_F(InfoProbe, ZipMemberThroughTheViewersHeadReader) {
  if (!fs::exists("/usr/lib/p7zip/7z.so")) GTEST_SKIP() << "7-Zip engine not installed";
  const auto head = read_member_head(file("book.zip"), "photo.jpg");
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_EQ(*head, read_bytes(file("photo.jpg")));
  std::vector<AppEvent> sent;
  // The handler writes into sent, which is therefore declared first and outlives the proxy.
  EventLoopProxy proxy([&](std::unique_ptr<AppEvent> e) { sent.push_back(std::move(*e)); });
  for (const auto& [archive, member] : {std::pair{"book.zip", "photo.jpg"}, std::pair{"pushed.zip", "pushed.jpg"}})
    run_info_probe(InfoRequest{proxy, ArchiveMemberSource{file(archive), member}, 1, 0});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<AppEvent::InfoReady>(sent[0].value).info, of_file("photo.jpg"));
  EXPECT_EQ(std::get<AppEvent::InfoReady>(sent[1].value).info, std::nullopt);
}

TEST_F(InfoProbe, RunSendsOneEventWithTheRequestsPlace) {
  const auto jpeg = of_file("photo.jpg");
  struct Case {
    PageSource source;
    std::optional<ExifSummary> expected;
  };
  const Case cases[] = {{FileSource{file("photo.jpg")}, jpeg},
                        {ArchiveMemberSource{file("book.zip"), "photo.jpg"}, jpeg},
                        {FileSource{file("gone.jpg")}, std::nullopt},
                        {PdfPageSource{file("doc.pdf"), 3}, std::nullopt}};
  for (const Case& c : cases) {
    std::vector<AppEvent> sent;
    EventLoopProxy proxy([&](std::unique_ptr<AppEvent> e) { sent.push_back(std::move(*e)); });
    // Runs the probe off the test's thread; the join below makes it correct to read sent without a
    // lock.
    std::thread worker([request = InfoRequest{proxy, c.source, 7, 42}]() mutable {
      run_info_probe(std::move(request), unzip_reader());
    });
    worker.join();
    // One event is due even when there is no EXIF, with an empty info. The differing values 7 and
    // 42 would expose swapped generation and index.
    ASSERT_EQ(sent.size(), 1u);
    const auto* ready = std::get_if<AppEvent::InfoReady>(&sent[0].value);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->info, c.expected);
    EXPECT_EQ(ready->generation, 7u);
    EXPECT_EQ(ready->index, 42u);
  }

  // After the loop has ended the result is dropped.
  int delivered = 0;
  EventLoopProxy proxy([&](std::unique_ptr<AppEvent>) { ++delivered; });
  proxy.close();
  run_info_probe(InfoRequest{proxy, FileSource{file("photo.jpg")}, 1, 0});
  EXPECT_EQ(delivered, 0);
}

// Sets TZ for a scope and restores it afterwards. The environment belongs to the whole process, so
// no other thread should depend on the zone meanwhile.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // Copied before setenv, which may invalidate the pointer from getenv. An unset TZ stays
    // nullopt, so that the destructor unsets it again rather than leaving it empty.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
  }
  ~TimeZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(FileTime, FormatsInTheLocalZone) {
  TimeZone berlin("Europe/Berlin");
  // 1970-01-01 UTC in 100 ns ticks since 1601: 11644473600 seconds times 10000000.
  constexpr std::uint64_t EPOCH = 116444736000000000ULL;
  const auto at = [](std::int64_t unix_seconds) { return EPOCH + std::uint64_t(unix_seconds) * 10000000; };
  // No ticks give no text, ticks before 1970 give an empty text, and the largest value still
  // formats, with a five-digit year.
  const std::pair<std::optional<std::uint64_t>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {EPOCH, "1970-01-01 01:00"},
      {EPOCH - 1, ""},
      {0, ""},
      {at(1709647620) + 9999999, "2024-03-05 15:07"},  // winter: +1 h, seconds dropped
      {at(1721046896), "2024-07-15 14:34"},            // summer: +2 h
      {at(1711846799), "2024-03-31 01:59"},            // the last second before the change
      {at(1711846800), "2024-03-31 03:00"},
      {UINT64_MAX, "60056-05-28 07:36"},
  };
  for (const auto& [ticks, expected] : cases) {
    SCOPED_TRACE(ticks ? std::to_string(*ticks) : "none");
    EXPECT_EQ(format_file_time(ticks), expected);
  }
}

TEST(FileTime, ModificationTimeBecomesTicksSince1601) {
  EXPECT_EQ(file_time_ticks(0, 0), 116444736000000000ULL);
  // Nanoseconds are cut to whole ticks: 10000000 + 9999999 above the epoch, not rounded up to two
  // seconds.
  EXPECT_EQ(file_time_ticks(1, 999999999), 116444736019999999ULL);
  // This second is tick 0; one second earlier, or a time too large for 64 bits of ticks, gives
  // nullopt.
  EXPECT_EQ(file_time_ticks(-11644473600, 0), 0u);
  EXPECT_EQ(file_time_ticks(-11644473601, 0), std::nullopt);
  EXPECT_EQ(file_time_ticks(INT64_MAX, 0), std::nullopt);

  testing_support::TempDir dir;
  const fs::path p = dir / "page.png";
  testing_support::write_file(p, "x");
  // The first entry leaves the access time alone, the second sets the modification time to
  // 12:34:56 UTC, which is 14:34 in Berlin's summer.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1721046896, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  TimeZone berlin("Europe/Berlin");
  EXPECT_EQ(format_file_time(file_time_ticks(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)), "2024-07-15 14:34");
}

}  // namespace
}  // namespace quillmere
