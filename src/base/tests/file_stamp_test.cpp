#include "base/file_stamp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;

class FileStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmere_stamp_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// A copy of the same size renamed over the original, its old time put back
// (as rsync does) is another file: only the inode says so.
TEST_F(FileStampTest, AReplacementWithTheOldSizeAndTimeIsSeen) {
  const fs::path book = dir / "book.cbz";
  std::ofstream(book, std::ios::binary) << "AAAA";
  auto before = file_stamp(book);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->regular());
  EXPECT_EQ(before->size, 4u);
  const auto when = fs::last_write_time(book);

  std::ofstream(dir / "tmp", std::ios::binary) << "BBBB";
  fs::last_write_time(dir / "tmp", when);
  fs::rename(dir / "tmp", book);
  auto after = file_stamp(book);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size, before->size);
  EXPECT_EQ(after->mtime_ns, before->mtime_ns);
  EXPECT_NE(*after, *before);

  auto folder = file_stamp(dir);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->folder());
  EXPECT_FALSE(folder->regular());
  EXPECT_EQ(file_stamp(dir / "gone").error(), ENOENT);
  EXPECT_EQ(file_stamp(-1).error(), EBADF);
}

}  // namespace
}  // namespace quillmere
