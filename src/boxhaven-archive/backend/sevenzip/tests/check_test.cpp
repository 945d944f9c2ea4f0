/*
 * Checks how the backend verifies and scans archives: one verdict from test, a row per item from
 * test_report, and rows built from a scanner callback by virus_scan. Suite setup makes sound,
 * damaged, encrypted, large and cut-off archives once with the command-line tools, and the tests
 * only read them. Expected sizes and checksums follow from the generated source files, so a change
 * to a size or pattern in the setup must be carried into the assertions.
 */
#include <fmt/format.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "boxhaven-archive/sevenzip.hpp"
#include "test_util.hpp"

using namespace boxhaven;
using sztest::TempDir;
namespace fs = std::filesystem;

namespace {

// Adds offsets 0 to 22 to the seed, repeating every 23 bytes; seed 'a' gives a, h, o, v, f and
// stays within a to w.
std::string check_pattern(char seed, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7) % 23);
  return s;
}

class SevenZipCheck : public ::testing::Test {
 protected:
  static inline TempDir* dir = nullptr;
  static inline std::string first;  // the first stored file of flipped.7z

  static void SetUpTestSuite() {
    // Leaves dir null, which is harmless: SetUp skips each test before it uses the folder, and
    // deleting null does nothing.
    if (!sztest::engine_present()) return;
    dir = new TempDir;
    const auto& d = dir->path();
    first = check_pattern('a', 4000);
    sztest::write_file(d / "src/a.txt", first);
    sztest::write_file(d / "src/b.txt", check_pattern('k', 3000));
    sztest::write_file(d / "src/dir/c.txt", "third");
    auto run = [&](const std::string& cmd) { ASSERT_TRUE(sztest::run_in(d, cmd)) << cmd; };
    run("cd src && 7z a ../sound.7z a.txt b.txt dir");
    // Stored: the first file's bytes start right after the 32-byte signature header.
    run("cd src && 7z a -mx0 ../flipped.7z a.txt b.txt");
    // Byte 100 is byte 68 of a.txt, where the pattern has 'q' (68 * 7 % 23 = 16), so 'Z' is sure
    // to change it. Without notrunc, dd would cut the archive off after this byte.
    run("printf 'Z' | dd of=flipped.7z bs=1 seek=100 conv=notrunc");
    run("cd src && 7z a -pright ../enc.7z a.txt");
    // truncate makes 20971520 zero bytes, twice the limit the scan test sets, and they compress to
    // very little.
    run("truncate -s 20M src/big.bin && cd src && 7z a -mx1 ../big.7z big.bin a.txt dir");
    // a.txt takes a 512-byte header and 4096 padded bytes, and b.txt's header ends at 5120.
    // Cutting at 6000 leaves 880 of b.txt's 3000 bytes.
    run("cd src && tar cf ../tail.tar a.txt b.txt && truncate -s 6000 ../tail.tar");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (!sztest::engine_present()) GTEST_SKIP() << "no 7-Zip engine";
  }

  SevenZipBackend backend{sztest::ENGINE_PATH};
  std::string at(const std::string& name) const { return (dir->path() / name).string(); }
};

TEST_F(SevenZipCheck, TestPassesSoundAndNamesDamageAndWrongPassword) {
  EXPECT_TRUE(backend.test(at("sound.7z"), std::nullopt).has_value());
  EXPECT_TRUE(backend.test(at("enc.7z"), "right").has_value());

  auto damaged = backend.test(at("flipped.7z"), std::nullopt);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error(), ArchiveError(codes::CORRUPT, "아카이브가 손상되었거나 읽을 수 없습니다."));

  // Names in enc.7z are readable without the password, so a wrong one comes to light only when the
  // contents are decoded.
  auto wrong = backend.test(at("enc.7z"), "wrong");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code, codes::WRONG_PASSWORD);
}

TEST_F(SevenZipCheck, ReportListsEveryItemWithTheComputedCrc) {
  auto sound = backend.test_report(at("sound.7z"), std::nullopt, {}, make_cancel_flag());
  ASSERT_TRUE(sound.has_value()) << sound.error().message;
  // Two top-level files, the folder and the file inside it: folders get a row here, but without a
  // computed CRC.
  ASSERT_EQ(sound->size(), 4u);
  for (const auto& item : *sound) {
    if (item.is_dir) {
      EXPECT_EQ(item.name, "dir");
      EXPECT_FALSE(item.actual_crc.has_value());
    } else {
      EXPECT_EQ(item.actual_crc, item.expected_crc) << item.name;
    }
    EXPECT_TRUE(item.ok) << item.name;
  }

  auto report = backend.test_report(at("flipped.7z"), std::nullopt, {}, make_cancel_flag());
  ASSERT_TRUE(report.has_value()) << report.error().message;
  ASSERT_EQ(report->size(), 2u);
  // The data is stored, so these archive bytes, 'Z' included, are what the engine extracts; their
  // CRC is what the report must show as the actual one.
  const std::string bytes = sztest::read_file(dir->path() / "flipped.7z").substr(32, first.size());
  const auto damaged_crc =
      static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  for (const auto& item : *report) {
    if (item.name == "a.txt") {
      EXPECT_FALSE(item.ok);
      EXPECT_EQ(item.actual_crc, damaged_crc);
      EXPECT_NE(item.actual_crc, item.expected_crc);
    } else {
      EXPECT_EQ(item.name, "b.txt");
      // Damage in one item must not spoil the verdict on the next.
      EXPECT_TRUE(item.ok);
    }
  }

  auto cancel = make_cancel_flag();
  // Set before the call, so the run must end in an error and not in a partial report.
  cancel->store(true);
  auto canceled = backend.test_report(at("sound.7z"), std::nullopt, {}, cancel);
  ASSERT_FALSE(canceled.has_value());
  EXPECT_EQ(canceled.error(), ArchiveError(codes::CANCELED, "테스트를 취소했습니다."));
}

TEST_F(SevenZipCheck, ScanSkipsWhatIsOverTheLimitAndLeavesFoldersOut) {
  std::vector<std::string> seen;
  auto items = backend.virus_scan(
      at("big.7z"), std::nullopt, 10 * 1024 * 1024,
      [&](std::string_view name, std::span<const std::uint8_t> bytes) {
        // Records each name the scanner is called with, which proves below that big.bin was never
        // handed over.
        seen.emplace_back(name);
        return fmt::format("clean {}", bytes.size());
      },
      {}, make_cancel_flag());
  ASSERT_TRUE(items.has_value()) << items.error().message;
  std::sort(items->begin(), items->end(), [](auto& a, auto& b) { return a.name < b.name; });
  // A skipped item keeps its real size, and the folder has no row, unlike in test_report.
  const std::vector<ScanItem> want = {
      {"a.txt", "clean 4000", 4000}, {"big.bin", "skipped", 20971520}, {"dir/c.txt", "clean 5", 5}};
  EXPECT_EQ(*items, want);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "dir/c.txt"}));
}

TEST_F(SevenZipCheck, ScanOfADamagedTailEndsWithASummaryRow) {
  const std::string path = at("tail.tar");
  auto items = backend.virus_scan(
      path, std::nullopt, 1 << 20, [](std::string_view, std::span<const std::uint8_t>) { return std::string("clean"); },
      {}, make_cancel_flag());
  ASSERT_TRUE(items.has_value()) << items.error().message;
  const std::vector<ScanItem> want = {{"a.txt", "clean", 4000},
                                      {"b.txt", "error", 3000},
                                      {fmt::format("({} — 아카이브 오류로 끝까지 검사하지 못함)", path), "error", 0}};
  // Not sorted: rows come in archive order, with the summary row last and its size 0.
  EXPECT_EQ(*items, want);
}

}  // namespace
