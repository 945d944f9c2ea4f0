#include "base/mapped_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;

class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmere_mapped_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::vector<std::uint8_t>& data) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return dir / name;
  }
  fs::path dir;
};

std::vector<std::uint8_t> pattern_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(i * 7 + 1);  // no zero byte
  return out;
}

// The resident kilobytes of the mapping that holds `at`, from the kernel's own account.
long mapping_rss_kb(const void* at) {
  std::ifstream smaps("/proc/self/smaps");
  const auto want = reinterpret_cast<std::uintptr_t>(at);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = want >= lo && want < hi;
      continue;
    }
    if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

// A file cut short under the mapping reads as zeros past its new end, never
// SIGBUS, and says it changed; so does one whose time moved.
TEST_F(MappedFileTest, AFileCutShortOrChangedReadsSafelyAndSaysSo) {
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  const std::size_t size = page * 5 + 123;
  const auto data = pattern_bytes(size);
  struct Case {
    const char* name;
    std::size_t cut;  // the new length, or SIZE_MAX to touch the time alone
  };
  const Case cases[] = {{"to nothing", 0}, {"mid page", page * 2 + 17}, {"at a page", page * 3}, {"time", SIZE_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = write("cut.bin", data);
    auto mapped = MappedFile::open(file, UINT64_MAX);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_FALSE(mapped->changed());
    const auto bytes = mapped->bytes();
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes[0], data[0]);  // the first page resident before the cut
    if (c.cut == SIZE_MAX) {
      const timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    } else {
      ASSERT_EQ(::truncate(file.c_str(), off_t(c.cut)), 0);
    }
    // Every byte is readable: what the file still has, then zeros.
    std::size_t same = 0, zero = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] == data[i]) {
        ++same;
      } else if (bytes[i] == 0) {
        ++zero;
      }
    }
    EXPECT_EQ(same + zero, size);
    if (c.cut != SIZE_MAX) {
      EXPECT_GE(same, c.cut);
    }
    EXPECT_TRUE(mapped->changed());
    mapped->close();
    EXPECT_TRUE(mapped->changed());
    EXPECT_TRUE(mapped->bytes().empty());
  }
}

// A reader that says how far it got holds only the pages ahead of it, and
// may still go back to what it passed.
TEST_F(MappedFileTest, PagesBehindTheReaderAreGivenBack) {
  const std::size_t size = std::size_t(24) << 20;
  const auto data = pattern_bytes(size);
  auto mapped = MappedFile::open(write("big.bin", data), UINT64_MAX);
  ASSERT_TRUE(mapped.has_value());
  const auto bytes = mapped->bytes();
  long most = 0;
  std::uint64_t sum = 0, want = 0;
  for (std::size_t at = 0; at < size; at += 4096) {
    sum += bytes[at];
    want += data[at];
    read_past(bytes, at);
    if (at % (256 << 10) == 0) most = std::max(most, mapping_rss_kb(bytes.data()));
  }
  EXPECT_EQ(sum, want);
  EXPECT_GT(most, 0);
  EXPECT_LT(most, 12 << 10) << "KiB of a 24 MiB file resident at once";
  // Back to the start: the pages come again from the file.
  EXPECT_EQ(bytes[0], data[0]);
  EXPECT_EQ(bytes[size / 2], data[size / 2]);
  mapped->release();
  EXPECT_EQ(bytes[size - 1], data[size - 1]);
  EXPECT_FALSE(mapped->changed());
}

// Only a regular, non-empty file within the limit is mapped; the rest is
// told apart so the caller can read it or refuse it as before.
TEST_F(MappedFileTest, RefusesWhatItCannotMap) {
  const fs::path ten = write("ten.bin", pattern_bytes(10));
  auto too_big = MappedFile::open(ten, 9);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_TRUE(too_big.error().too_big());
  EXPECT_EQ(too_big.error().size, 10u);
  EXPECT_TRUE(MappedFile::open(ten, 10).has_value());
  auto empty = MappedFile::open(write("empty.bin", {}), UINT64_MAX);
  ASSERT_FALSE(empty.has_value());
  EXPECT_FALSE(empty.error().too_big());
  EXPECT_EQ(MappedFile::open(dir / "missing", UINT64_MAX).error().code, ENOENT);
  EXPECT_EQ(MappedFile::open(dir, UINT64_MAX).error().code, EISDIR);
}

// A fault outside every mapping is not ours: it goes on to the handler that
// was there before (a sanitizer's report), else the process dies of it.
TEST_F(MappedFileTest, OtherFaultsStillEndTheProcess) {
  auto mapped = MappedFile::open(write("one.bin", pattern_bytes(10)), UINT64_MAX);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_DEATH(::raise(SIGBUS), "");
}

}  // namespace
}  // namespace quillmere
