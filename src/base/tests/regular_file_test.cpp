#include "base/regular_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;

class RegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmere_regular_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
  fs::path dir;
};

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Every road to a user's file ends here: what it reads and what it refuses,
// without ever blocking on a FIFO or reading a device without end.
TEST_F(RegularFile, ReadsRegularFilesWithinTheLimitAndRefusesTheRest) {
  write("ten.bin", "0123456789");
  write("empty.bin", "");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "ten.bin", dir / "link");
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::optional<std::string> text;  // none: refused
    FileReadError error;
  };
  const Case cases[] = {
      {"ten.bin", 10, "0123456789", {}},
      {"ten.bin", 9, std::nullopt, {0, 10}},
      {"link", 100, "0123456789", {}},
      {"empty.bin", 0, "", {}},
      {"folder", 100, std::nullopt, {EISDIR, 0}},
      {"fifo", 100, std::nullopt, {EINVAL, 0}},
      {"zero", 100, std::nullopt, {EINVAL, 0}},
      {"missing", 100, std::nullopt, {ENOENT, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.limit));
    auto whole = read_regular_file(dir / c.name, c.limit);
    auto head = read_regular_file_head(dir / c.name, 4, c.limit);
    auto fd = open_regular_file(dir / c.name);
    ASSERT_EQ(whole.has_value(), c.text.has_value());
    ASSERT_EQ(head.has_value(), c.text.has_value());
    if (c.text) {
      EXPECT_EQ(*whole, bytes(*c.text));
      EXPECT_EQ(*head, bytes(c.text->substr(0, 4)));
      EXPECT_TRUE(fd && fd->valid());
    } else {
      EXPECT_EQ(whole.error(), c.error);
      EXPECT_EQ(head.error(), c.error);
      EXPECT_EQ(fd.has_value(), c.error.too_big());
    }
  }
}

// A file read whole is taken at its size: the buffer never grows past it,
// which would copy the bytes read so far and hold them twice. One that
// grew after its size was looked at is still read to its end.
TEST_F(RegularFile, AFileIsReadIntoABufferOfItsSize) {
  for (const std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(4096), std::size_t(300000)}) {
    SCOPED_TRACE(n);
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) text[i] = char(i * 31 + (i >> 8));
    const fs::path file = write("sized.bin", text);
    std::vector<std::uint8_t> out;
    std::size_t largest = 0;
    auto read = read_regular_file_into(file, UINT64_MAX, [&](std::size_t size) {
      largest = std::max(largest, size);
      out.resize(size);
      return out.data();
    });
    ASSERT_TRUE(read);
    EXPECT_EQ(largest, n);
    EXPECT_EQ(out, bytes(text));
  }
  // /proc files report a size of 0 and still have bytes.
  auto status = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status);
  EXPECT_NE(std::string(status->begin(), status->end()).find("VmRSS:"), std::string::npos);
}

TEST_F(RegularFile, ALargeFileIsRefusedFromItsSize) {
  const fs::path huge = dir / "huge.bin";
  {
    std::ofstream out(huge, std::ios::binary);
    out.seekp(std::streamoff(1) << 32);  // sparse: 4 GiB and one byte, never read
    out.put('\0');
  }
  auto r = read_regular_file(huge, std::uint64_t(1) << 32);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().too_big());
  EXPECT_EQ(r.error().size, (std::uint64_t(1) << 32) + 1);
}

}  // namespace
}  // namespace quillmere
