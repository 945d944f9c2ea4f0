// Every engine opens the archive a user names one way: a regular file only,
// refused at once otherwise, never blocking on a FIFO nor reading a device.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive_file.hpp"
#include "base/os_error.hpp"
#include "boxhaven-archive/registry.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "boxhaven-archive/unegg.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "test_dir.hpp"

namespace boxhaven {
namespace archive_file_test {

namespace fs = std::filesystem;

constexpr const char* ENGINE_PATH = "/usr/lib/p7zip/7z.so";
bool engine_present() { return fs::exists(ENGINE_PATH); }

// The engines as the application arranges them.
BackendRegistry engines() {
  std::vector<std::unique_ptr<ArchiveBackend>> list;
  list.push_back(std::make_unique<UnzipBackend>(std::make_unique<SevenZipBackend>(ENGINE_PATH)));
  list.push_back(std::make_unique<SevenZipBackend>(ENGINE_PATH));
  list.push_back(std::make_unique<UneggBackend>());
  return BackendRegistry(std::move(list));
}

bool run_in(const fs::path& dir, const std::string& command) {
  const std::string full = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

// Stands at a FIFO's other end for as long as it lives, so that a reader
// that opens it (which nothing should) gets its open and an end of file
// instead of waiting for good; counts such opens.
class FifoWatch {
 public:
  explicit FifoWatch(fs::path fifo) : fifo_(std::move(fifo)), thread_([this] { watch(); }) {}
  ~FifoWatch() { stop(); }
  // The opens seen; waits for the watcher to end.
  int stop() {
    if (thread_.joinable()) {
      done_ = true;
      // A reader of our own lets a writer's open that is under way return.
      const int reader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      thread_.join();
      if (reader >= 0) ::close(reader);
    }
    return opened_;
  }

 private:
  void watch() {
    while (!done_) {
      const int writer = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
      if (done_) break;
      if (writer >= 0) ++opened_;
    }
  }

  fs::path fifo_;
  std::atomic<bool> done_ = false;
  std::atomic<int> opened_ = 0;
  std::thread thread_;
};

struct Kind {
  const char* name;
  int error;  // errno of the refusal
  std::function<void(const fs::path&)> make;
};

const Kind BAD_KINDS[] = {
    {"fifo", EINVAL, [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"folder", EISDIR, [](const fs::path& p) { fs::create_directory(p); }},
    {"device", EINVAL, [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    {"dangling link", ENOENT, [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); }},
    {"missing", ENOENT, [](const fs::path&) {}},
};

struct Format {
  const char* ext;
  bool needs_engine;
};

const Format FORMATS[] = {{"zip", false}, {"cbz", false}, {"7z", true},  {"rar", true},
                          {"cbr", true},  {"egg", false}, {"alz", false}};

// Every operation that opens the archive, each answering its error.
std::vector<std::pair<const char*, std::function<std::optional<ArchiveError>(const ArchiveBackend&)>>> operations(
    const std::string& path, const fs::path& out) {
  const auto error_of = [](const auto& result) -> std::optional<ArchiveError> {
    if (result) return std::nullopt;
    return result.error();
  };
  struct Drop final : EntryWriter {
    IoStatus write_all(std::span<const std::uint8_t>) override { return {}; }
    IoStatus flush() override { return {}; }
  };
  return {
      {"list", [=](const ArchiveBackend& e) { return error_of(e.list(path, std::nullopt)); }},
      {"test", [=](const ArchiveBackend& e) { return error_of(e.test(path, std::nullopt)); }},
      {"read_entry", [=](const ArchiveBackend& e) { return error_of(e.read_entry(path, "a.txt", std::nullopt)); }},
      {"to_writer",
       [=](const ArchiveBackend& e) {
         return error_of(e.extract_entry_to_writer(path, "a.txt", std::make_unique<Drop>(), std::nullopt));
       }},
      {"extract",
       [=](const ArchiveBackend& e) {
         ExtractRequest request;
         request.archive = path;
         request.output_dir = out.string();
         return error_of(e.extract(request, {}, nullptr));
       }},
  };
}

std::string refusal(const char* opening, int code) { return std::string(opening) + quillmere::os_error_text(code); }

TEST(ArchiveFile, EveryEngineRefusesAnythingButARegularFileAtOnce) {
  const testing::TempDir dir;
  const BackendRegistry registry = engines();
  for (const Format& format : FORMATS) {
    if (format.needs_engine && !engine_present()) continue;
    for (const Kind& kind : BAD_KINDS) {
      const fs::path path = dir.path() / (std::string(kind.name) + "." + format.ext);
      kind.make(path);
      std::optional<FifoWatch> watch;
      if (kind.error == EINVAL && fs::is_fifo(fs::symlink_status(path))) watch.emplace(path);
      const ArchiveBackend& engine = find_backend(registry, path.string());
      for (const auto& [op, run] : operations(path.string(), dir.path() / "out")) {
        SCOPED_TRACE(std::string(kind.name) + " " + format.ext + " " + op);
        const std::optional<ArchiveError> error = run(engine);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, codes::IO_ERROR);
        EXPECT_EQ(error->message, refusal("아카이브를 열지 못했습니다: ", kind.error));
      }
      if (watch) {
        EXPECT_EQ(watch->stop(), 0) << "the FIFO was opened: " << format.ext;
      }
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// A volume after the first is opened the same way; the set ends only where
// no file is.
TEST(ArchiveFile, ALaterVolumeThatIsNoRegularFileIsRefused) {
  if (!engine_present()) GTEST_SKIP() << "7-Zip engine not installed";
  const testing::TempDir dir;
  std::ofstream(dir.path() / "a.txt") << std::string(4000, 'a') << "volumes";
  ASSERT_TRUE(run_in(dir.path(), "7z a -mx0 -v1k set.7z a.txt"));
  ASSERT_TRUE(fs::exists(dir.path() / "set.7z.002"));
  const BackendRegistry registry = engines();
  const std::string first = (dir.path() / "set.7z.001").string();
  ASSERT_TRUE(find_backend(registry, first).list(first, std::nullopt));
  for (const Kind& kind : BAD_KINDS) {
    if (kind.error == ENOENT) continue;  // a shorter set, not a refusal
    SCOPED_TRACE(kind.name);
    const fs::path second = dir.path() / "set.7z.002";
    fs::rename(second, dir.path() / "kept.002");
    kind.make(second);
    std::optional<FifoWatch> watch;
    if (fs::is_fifo(fs::symlink_status(second))) watch.emplace(second);
    auto listed = find_backend(registry, first).list(first, std::nullopt);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code, codes::IO_ERROR);
    EXPECT_EQ(listed.error().message, refusal("분할 아카이브를 열지 못했습니다: ", kind.error));
    if (watch) {
      EXPECT_EQ(watch->stop(), 0);
    }
    fs::remove(second);
    fs::rename(dir.path() / "kept.002", second);
  }
}

// The same engines read a real archive of each format, also through a link.
TEST(ArchiveFile, RegularFilesAndLinksToThemOpen) {
  const testing::TempDir dir;
  std::ofstream(dir.path() / "a.txt") << "page";
  ASSERT_TRUE(run_in(dir.path(), "zip -q book.zip a.txt"));
  std::vector<std::string> books = {"book.zip"};
  if (engine_present()) {
    ASSERT_TRUE(run_in(dir.path(), "7z a book.7z a.txt"));
    books.push_back("book.7z");
  }
  fs::copy_file(fs::path(UNEGG_SAMPLES) / "defaults.egg", dir.path() / "book.egg");
  fs::copy_file(fs::path(UNEGG_SAMPLES) / "defaults.alz", dir.path() / "book.alz");
  books.insert(books.end(), {"book.egg", "book.alz"});
  const BackendRegistry registry = engines();
  for (const std::string& book : books) {
    const fs::path link = dir.path() / ("link-" + book);
    fs::create_symlink(dir.path() / book, link);
    for (const fs::path& path : {dir.path() / book, link}) {
      SCOPED_TRACE(path.filename().string());
      auto listed = find_backend(registry, path.string()).list(path.string(), std::nullopt);
      ASSERT_TRUE(listed) << listed.error().message;
      EXPECT_FALSE(listed->empty());
    }
  }
}

TEST(ArchiveFile, OpensOnlyRegularFiles) {
  const testing::TempDir dir;
  std::ofstream(dir.path() / "ten.bin") << "0123456789";
  auto file = open_archive_file(dir.path() / "ten.bin");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, 10u);
  EXPECT_EQ(::fcntl(file->fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  for (const Kind& kind : BAD_KINDS) {
    SCOPED_TRACE(kind.name);
    const fs::path path = dir.path() / kind.name;
    kind.make(path);
    std::optional<FifoWatch> watch;
    if (kind.error == EINVAL && fs::is_fifo(fs::symlink_status(path))) watch.emplace(path);
    auto opened = open_archive_file(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().os_code, kind.error);
    if (watch) {
      EXPECT_EQ(watch->stop(), 0);
    }
  }
}

// Read whole, an archive is refused from its size before a byte is read.
TEST(ArchiveFile, AWholeReadIsRefusedFromTheSizeOverItsLimit) {
  const testing::TempDir dir;
  std::ofstream(dir.path() / "ten.bin") << "0123456789";
  EXPECT_EQ(read_archive_file(dir.path() / "ten.bin", 10)->size(), 10u);
  auto over = read_archive_file(dir.path() / "ten.bin", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ArchiveError(codes::TOO_LARGE, "아카이브를 열지 못했습니다: 파일이 너무 큽니다: 10바이트"));
  auto missing = read_archive_file(dir.path() / "missing.bin", 9);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, refusal("아카이브를 열지 못했습니다: ", ENOENT));
}

}  // namespace archive_file_test
}  // namespace boxhaven
