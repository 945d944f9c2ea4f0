// A book's ZIP directory kept between reads: the same answers as reading
// without a book, a fresh parse once the file changes, gone with the book.

#include <fcntl.h>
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

// Overwrites bytes in place, leaving size, inode and modification time as they were.
void scribble_keeping_stamp(const std::filesystem::path& path, std::size_t from, std::size_t to) {
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  std::string bytes = read_file(path);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to), '\0');
  {
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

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
  const std::size_t directory = read_file(path).find("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  const UnzipBackend engine;
  {
    ArchiveHold hold(archive);
    ASSERT_EQ(engine.read_entry(archive, "a.jpg", std::nullopt), Bytes(std::string_view("page-one").begin(), std::string_view("page-one").end()));
    // The directory is gone from the file but the book still has it.
    scribble_keeping_stamp(path, directory, read_file(path).size());
    EXPECT_EQ(answers(engine, archive, "a.jpg"), "bytes page-one | head page-one ok");
  }
  EXPECT_EQ(answers(engine, archive, "a.jpg").rfind("error ", 0), 0u) << answers(engine, archive, "a.jpg");
}

}  // namespace
}  // namespace boxhaven
