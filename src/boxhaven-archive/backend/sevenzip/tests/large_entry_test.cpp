/*
 * Packs 300 MiB of zeros into a small 7z and checks that listing reports the full size while
 * reading the entry into memory ends in a read_error.
 */
#include <gtest/gtest.h>

#include "boxhaven-archive/sevenzip.hpp"
#include "test_util.hpp"

using namespace boxhaven;

// An entry past the in-memory limit must fail rather than come back cut short.
TEST(SevenZipLargeEntry, ReadEntryRefusesOverLimit) {
  if (!sztest::engine_present()) GTEST_SKIP() << "no 7-Zip engine";
  sztest::TempDir dir;
  ASSERT_TRUE(sztest::run_in(dir.path(), "head -c 300M /dev/zero | 7z a -si -mx1 big.7z"));
  const SevenZipBackend backend(SevenZipBackend::default_dll_path(std::nullopt));
  auto listed = backend.list((dir / "big.7z").string(), std::nullopt);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  // 300u << 20 is 314572800 bytes, what head's 300M writes; the listing must report it even though
  // the read is refused.
  EXPECT_EQ((*listed)[0].size, 300u << 20);
  auto bytes = backend.read_entry((dir / "big.7z").string(), (*listed)[0].name, std::nullopt);
  ASSERT_FALSE(bytes) << "got " << bytes->size() << " bytes";
  EXPECT_EQ(bytes.error().code, "read_error") << bytes.error().message;
}
