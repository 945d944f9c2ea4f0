// A book's ZIP directory kept between reads: the same answers as reading
// without a book, a fresh parse once the file changes, gone with the book.

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "zip_fixtures.hpp"

namespace boxhaven {
namespace {

using testing::read_file;
using testing::run_in;
using testing::TempDir;
using testing::write_file;

class HeadWriter final : public EntryWriter {
 public:
  explicit HeadWriter(std::string& out) : out_(out) {}
  IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    if (out_.size() >= 4) return std::unexpected(IoError::other("head only"));
    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  IoStatus flush() override { return {}; }

 private:
  std::string& out_;
};

// What every single-entry read answers for one name, as comparable text.
std::string answers(const UnzipBackend& engine, const std::string& archive, const std::string& name) {
  std::string out;
  auto read = engine.read_entry(archive, name, std::nullopt);
  out += read ? "bytes " + std::string(read->begin(), read->end()) : "error " + read.error().code + " " + read.error().message;
  std::string head;
  auto wrote = engine.extract_entry_to_writer(archive, name, std::make_unique<HeadWriter>(head), std::nullopt);
  out += " | head " + head + (wrote ? " ok" : " error " + wrote.error().code + " " + wrote.error().message);
  return out;
}

std::vector<std::string> all_answers(const UnzipBackend& engine, const std::string& archive,
                                     const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(answers(engine, archive, n));
  return out;
}

// Counts the times the file is opened from now on.
class Opens {
 public:
  explicit Opens(const std::filesystem::path& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0);
  }
  ~Opens() { ::close(fd_); }
  int count() {
    alignas(struct inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
      for (ssize_t at = 0; at < n;
           at += ssize_t(sizeof(struct inotify_event) + reinterpret_cast<inotify_event*>(buf + at)->len))
        ++count_;
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

TEST(KeptZipDirectory, SameAnswersAsWithoutABookAndFollowsTheFile) {
  TempDir dir;
  const auto src = dir.path() / "src";
  std::filesystem::create_directories(src / "b");
  write_file(src / "a.jpg", "page-one");
  write_file(src / "b" / "c.jpg", "page-two-" + testing::sample_text(5000));
  write_file(src / "d.jpg", "damaged-page-bytes");
  ASSERT_TRUE(run_in(src, "zip -q -r ../book.cbz a.jpg b && zip -q -0 ../book.cbz d.jpg"));
  const auto path = dir.path() / "book.cbz";
  {
    std::string bytes = read_file(path);
    const auto at = bytes.find("damaged-page-bytes");
    ASSERT_NE(at, std::string::npos);
    testing::flip_byte(path, at + 3);
  }
  const std::string archive = path.string();
  const std::vector<std::string> names = {"a.jpg", "b\\c.jpg", "b", "missing.jpg", "d.jpg"};
  const UnzipBackend engine;

  std::vector<std::string> plain = all_answers(engine, archive, names);
  EXPECT_EQ(plain[0], "bytes page-one | head page-one ok");
  EXPECT_NE(plain[4].find("error corrupt"), std::string::npos) << plain[4];
  {
    ArchiveHold hold(archive);
    std::mt19937 rng(7);
    for (int round = 0; round < 3; ++round) {
      std::vector<std::size_t> order(names.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), rng);
      for (std::size_t i : order) EXPECT_EQ(answers(engine, archive, names[i]), plain[i]) << names[i];
    }
    auto listed = engine.list(archive, std::nullopt);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 4u);

    // Rewritten under the open book: the next read sees the new directory.
    std::filesystem::remove(path);
    write_file(src / "a.jpg", "another first page, longer");
    ASSERT_TRUE(run_in(src, "zip -q ../book.cbz a.jpg"));
    const std::vector<std::string> now = {"bytes another first page, longer | head another first page, longer ok",
                                          plain[3], plain[2], plain[3], plain[3]};
    EXPECT_EQ(all_answers(engine, archive, names), now);
  }
  EXPECT_EQ(all_answers(engine, archive, names)[0], "bytes another first page, longer | head another first page, longer ok");
}

TEST(KeptZipDirectory, ParsedOnceWhileTheBookIsOpen) {
  TempDir dir;
  write_file(dir.path() / "a.jpg", "page-one");
  ASSERT_TRUE(run_in(dir.path(), "zip -q -0 book.cbz a.jpg"));
  const auto path = dir.path() / "book.cbz";
  const std::string archive = path.string();
  const UnzipBackend engine;
  {
    ArchiveHold hold(archive);
    ASSERT_EQ(engine.read_entry(archive, "a.jpg", std::nullopt), Bytes(std::string_view("page-one").begin(), std::string_view("page-one").end()));
    // The book keeps the directory and the open file: reading again opens
    // nothing. (A rewrite of the file can no longer stand in for this: one
    // that keeps its size and times still moves its change time.)
    Opens opens(path);
    EXPECT_EQ(answers(engine, archive, "a.jpg"), "bytes page-one | head page-one ok");
    EXPECT_EQ(opens.count(), 0);
  }
  // Without a book every call starts from the file.
  Opens opens(path);
  EXPECT_EQ(answers(engine, archive, "a.jpg"), "bytes page-one | head page-one ok");
  EXPECT_GT(opens.count(), 0);
}

}  // namespace
}  // namespace boxhaven
