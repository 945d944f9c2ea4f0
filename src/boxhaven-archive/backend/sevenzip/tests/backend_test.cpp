/*
 * Runs the 7-Zip backend against archives built by the real command-line tools, and checks the
 * helpers that choose format ids, default item names and the engine path. Suite setup builds one
 * temporary folder of archives; each fixture test then lists some of them through its own backend
 * object and compares names, sizes, checksums and error texts with values worked out here. Fixture
 * tests are skipped when no engine is present, while the plain tests run regardless. The folder is
 * shared by the whole suite, so a file that one test adds is visible to the tests after it.
 */
#include <dlfcn.h>
#include <fmt/format.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "boxhaven-archive/sevenzip.hpp"
#include "boxhaven-archive/time_text.hpp"
#include "engine.hpp"
#include "items.hpp"
#include "test_util.hpp"

using namespace boxhaven;
using sztest::TempDir;

namespace {

// Eight uppercase hex digits, zero-padded, the text form the listed entries are compared with: a
// CRC of 0x1A2B reads 00001A2B.
std::string crc_text(const std::string& s) {
  return fmt::format("{:08X}", static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), s.size())));
}

// A 32-bit xorshift from a fixed seed, so every run gets the same bytes. The seed must not be
// zero: shifting and xoring zero gives zero again, and the string would stay all NULs.
std::string random_bytes(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// Archives made once for the suite with the real tools.
class SevenZipFixtures : public ::testing::Test {
 protected:
  // Created in suite setup and deleted in suite teardown, so it outlives the fixture object that
  // gtest makes for each test.
  static inline TempDir* dir = nullptr;
  // What src/big.bin holds, kept to check the size and CRC listed for the volume set.
  static inline std::string big;

  static void SetUpTestSuite() {
    dir = new TempDir;
    const auto& d = dir->path();
    sztest::write_file(d / "src/a.txt", "alpha");
    sztest::write_file(d / "src/sub/b.txt", "bravo bravo");
    big = random_bytes(5000);
    sztest::write_file(d / "src/big.bin", big);
    // A failed ASSERT returns from this lambda only, so the commands after it still run and can
    // report failures that merely follow from the first.
    auto run = [&](const std::string& cmd) { ASSERT_TRUE(sztest::run_in(d, cmd)) << cmd; };
    // Must come before the archives are made: EntryFields expects exactly this time for a.txt.
    run("touch -d @1577934245 src/a.txt");
    run("cd src && 7z a ../book.7z a.txt sub");
    run("cd src && 7z a -tzip ../book.zip a.txt sub && cp ../book.zip ../book.cbz");
    run("cd src && 7z a -ttar ../book.tar a.txt sub");
    run("cd src && tar czf ../book.tgz a.txt sub");
    // Stored without compression, the 5000 bytes plus headers fill two volumes of 2048 bytes and
    // part of a third, which gives .001 to .003.
    run("cd src && 7z a -mx0 -v2k ../vol.7z big.bin");
    // With -mhe=on the item names are encrypted too, so even a listing needs the password;
    // locked.7z below encrypts only the contents.
    run("cd src && 7z a -psecret -mhe=on ../hidden.7z a.txt");
    run("cd src && 7z a -psecret ../locked.7z a.txt");
    // -n leaves the original name out of the gzip header, so the item name has to come from the
    // archive's own file name.
    run("cd src && tar cf ../photos.tar a.txt && gzip -n ../photos.tar");
    run("printf 'notes' > notes && xz notes");
    // Data from standard input has no file name to store, and the rename takes the extension away
    // as well.
    run("printf 'dumped' | 7z a -si dump.7z && mv dump.7z dump");
    run("printf 'not an archive' > scan.dat");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (!sztest::engine_present()) GTEST_SKIP() << "no 7-Zip engine";
  }
  static std::string path(const std::string& name) { return (dir->path() / name).string(); }

  // The default is a relative path, so where the engine is looked for depends on the working
  // directory.
  SevenZipBackend backend{SevenZipBackend::default_dll_path(std::nullopt)};
};

// Sorted, so that a test does not depend on the order in which a format stores its items.
std::vector<std::string> names_of(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The order of ids is part of the result, since vector equality compares position by position.
// Unknown or absent extensions, volume numbers and dot files get the pair 07, 01; zip gets the
// same pair reversed, and .img puts five other ids ahead of it.
TEST(SevenZipCandidates, OrderByExtension) {
  struct Case {
    const char* path;
    std::vector<std::uint8_t> ids;
  };
  const Case cases[] = {
      {"book.cbr", {0xCC, 0x03, 0x07, 0x01}},
      {"book.CB7", {0x07, 0x01}},
      {"dump", {0x07, 0x01}},
      {"scan.dat", {0x07, 0x01}},
      {"x.7z.002", {0x07, 0x01}},
      {"x.7z.0001", {0x07, 0x01}},
      {"book.zip", {0x01, 0x07}},
      {"/a.b/.hidden", {0x07, 0x01}},
      {"disk.img", {0xE7, 0xE0, 0xDA, 0xD9, 0xC7, 0x07, 0x01}},
  };
  for (const auto& c : cases) EXPECT_EQ(sz::candidate_format_ids(c.path), c.ids) << c.path;
}

// The folder and the compression extension are dropped, a .tgz or .tbz2 turns into .tar in any
// letter case, and a volume number goes first: a.gz.001 becomes a.gz, then a. A name with no
// extension gains .out, which keeps it different from the archive's name.
TEST(SevenZipNames, DefaultItemName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/x/photos.tar.gz", "photos.tar"}, {"/x/photos.tgz", "photos.tar"}, {"/x/notes.xz", "notes"},
      {"/x/dump", "dump.out"},            {"/x/a.TBZ2", "a.tar"},          {"/x/a.gz.001", "a"},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(sz::default_item_name(p), want) << p;
}

// Construction and the identity questions must work with a file that cannot be loaded; the load
// failure shows up only in calls that need the engine.
TEST(SevenZipIdentity, AnswersWithoutEngine) {
  TempDir d;
  sztest::write_file(d / "7z.so", "not a library");
  const SevenZipBackend broken((d / "7z.so").string());
  EXPECT_EQ(broken.name(), "sevenzip");
  // The count and both ends pin the extension table, so adding an extension means changing this
  // number.
  EXPECT_EQ(broken.extensions().size(), 45u);
  EXPECT_EQ(broken.extensions().front(), "7z");
  EXPECT_EQ(broken.extensions().back(), "cb7");
  EXPECT_TRUE(broken.is_catch_all());
  EXPECT_EQ(std::vector<std::string_view>(broken.create_formats().begin(), broken.create_formats().end()),
            (std::vector<std::string_view>{"7z", "zip", "tar"}));
  auto listed = broken.list((d / "x.7z").string(), std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code, "spawn_failed");
  // Only the start is compared, because the text in the parentheses comes from the system's
  // loader.
  EXPECT_TRUE(listed.error().message.starts_with("7z 엔진을 불러오지 못했습니다: " + (d / "7z.so").string() +
                                                 ": dlopen failed ("))
      << listed.error().message;
  EXPECT_EQ(broken.version().error(), ArchiveError("parse_error", "7z.dll 버전을 조회하지 못했습니다"));

  // A library without the engine's entry point: zlib, which this process has.
  Dl_info zlib{};
  // dladdr gives the path of the loaded library that holds zlibVersion: a file dlopen accepts but
  // that has no CreateObject.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
  const SevenZipBackend wrong{std::string(zlib.dli_fname)};
  EXPECT_EQ(wrong.list((d / "x.7z").string(), std::nullopt).error().message,
            fmt::format("7z 엔진을 불러오지 못했습니다: {}: \"CreateObject\\0\": dlsym failed", zlib.dli_fname));

  EXPECT_EQ(SevenZipBackend::default_dll_path(std::filesystem::path("/opt/q")), "/opt/q/vendor/7zip/7z.so");
  EXPECT_EQ(SevenZipBackend::default_dll_path(std::nullopt), "vendor/7zip/7z.so");
}

TEST_F(SevenZipFixtures, VersionMatchesToolBanner) {
  const std::string banner = sztest::capture("7z i 2>/dev/null | head -3");
  const auto at = banner.find("7-Zip");
  ASSERT_NE(at, std::string::npos);
  // "7-Zip [64] 26.02 : ..." or "7-Zip 26.02 (x64) : ..."
  std::string ver;
  // Starting five characters on skips the 7 of "7-Zip" itself. In the "[64]" form the first digits
  // found are 64, so that result is cleared and the version is read after the bracket instead.
  for (std::size_t i = banner.find_first_of("0123456789", at + 5); i < banner.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(banner[i])) && banner[i] != '.') break;
    ver += banner[i];
  }
  if (ver == "64") ver.clear();
  if (ver.empty()) {
    const auto p = banner.find("] ", at);
    for (std::size_t i = p + 2; i < banner.size() && (std::isdigit(static_cast<unsigned char>(banner[i])) || banner[i] == '.'); ++i)
      ver += banner[i];
  }
  auto got = backend.version();
  ASSERT_TRUE(got) << got.error().message;
  // The tool on the path and the loaded engine must be the same version, and the engine an x64
  // build, for this to hold.
  EXPECT_EQ(*got, "7-Zip " + ver + " (x64)");
}

TEST_F(SevenZipFixtures, ListsEachFormat) {
  const std::vector<std::string> want = {"a.txt", "sub", "sub/b.txt"};
  for (const char* name : {"book.7z", "book.zip", "book.cbz", "book.tar", "book.tgz"}) {
    auto listed = backend.list(path(name), std::nullopt);
    if (std::string(name) == "book.tgz") {
      // gzip holds one stream: the tar inside.
      ASSERT_TRUE(listed) << listed.error().message;
      ASSERT_EQ(listed->size(), 1u);
      // The same name that default_item_name derives from a .tgz path; the tar inside is not
      // opened.
      EXPECT_EQ((*listed)[0].name, "book.tar");
      continue;
    }
    ASSERT_TRUE(listed) << name << ": " << listed.error().message;
    EXPECT_EQ(names_of(*listed), want) << name;
  }
}

TEST_F(SevenZipFixtures, EntryFields) {
  auto listed = backend.list(path("book.7z"), std::nullopt);
  ASSERT_TRUE(listed);
  for (const auto& e : *listed) {
    if (e.name == "sub") {
      EXPECT_TRUE(e.is_dir);
      EXPECT_FALSE(e.crc);
      EXPECT_EQ(e.size, 0u);
    } else if (e.name == "a.txt") {
      EXPECT_FALSE(e.is_dir);
      EXPECT_EQ(e.size, 5u);
      EXPECT_EQ(e.crc, crc_text("alpha"));
      // Formatted by the same local-time function, so the check holds in any time zone.
      EXPECT_EQ(e.modified, format_unix_time_local(1577934245));
    }
  }
}

TEST_F(SevenZipFixtures, DefaultNamesForUnnamedItems) {
  const std::pair<const char*, const char*> cases[] = {
      {"photos.tar.gz", "photos.tar"}, {"notes.xz", "notes"}, {"dump", "dump.out"}};
  for (const auto& [file, want] : cases) {
    auto listed = backend.list(path(file), std::nullopt);
    ASSERT_TRUE(listed) << file << ": " << listed.error().message;
    ASSERT_EQ(listed->size(), 1u) << file;
    EXPECT_EQ((*listed)[0].name, want) << file;
  }
}

TEST_F(SevenZipFixtures, OpenResults) {
  // The three volumes list as one archive holding the whole file.
  ASSERT_TRUE(std::filesystem::exists(path("vol.7z.003")));
  // With the check above, proves that the set has exactly three volumes before the listing is
  // judged.
  ASSERT_FALSE(std::filesystem::exists(path("vol.7z.004")));
  auto vol = backend.list(path("vol.7z.001"), std::nullopt);
  ASSERT_TRUE(vol) << vol.error().message;
  ASSERT_EQ(vol->size(), 1u);
  EXPECT_EQ((*vol)[0].size, big.size());
  EXPECT_EQ((*vol)[0].crc, crc_text(big));

  struct Case {
    const char* file;
    Password password;
    const char* code;
    // Null when only the code is compared.
    const char* message;
  };
  const Case cases[] = {
      {"hidden.7z", std::nullopt, "password_required", "이 아카이브는 암호가 필요합니다."},
      {"hidden.7z", "wrong", "wrong_password", "암호가 올바르지 않습니다."},
      {"scan.dat", std::nullopt, "unsupported", "지원하지 않는 형식이거나 아카이브 파일이 아닙니다."},
      {"missing.7z", std::nullopt, "io_error", "아카이브를 열지 못했습니다: No such file or directory (os error 2)"},
      {"vol.7z.002", std::nullopt, "unsupported", "지원하지 않는 형식이거나 아카이브 파일이 아닙니다."},
      {"lone.7z.0001", std::nullopt, "io_error", nullptr},
  };
  // x.7z.0001 names a first volume, but the set is looked up as x.7z.001, ...
  sztest::write_file(path("lone.7z.0001"), "x");
  // The file holds a single "x", yet listing it succeeds because vol.7z.001 exists. lone.7z.0001
  // has no such partner, so it ends in io_error although the file itself is there.
  sztest::write_file(path("vol.7z.0001"), "x");
  auto via_long_name = backend.list(path("vol.7z.0001"), std::nullopt);
  ASSERT_TRUE(via_long_name) << via_long_name.error().message;
  EXPECT_EQ(via_long_name->size(), 1u);
  for (const auto& c : cases) {
    auto r = backend.list(path(c.file), c.password);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().code, c.code) << c.file;
    if (c.message) {
      EXPECT_EQ(r.error().message, c.message) << c.file;
    }
  }
  // Taken away again because the folder is shared with the other tests.
  std::filesystem::remove(path("vol.7z.0001"));

  auto hidden = backend.list(path("hidden.7z"), "secret");
  ASSERT_TRUE(hidden) << hidden.error().message;
  EXPECT_EQ(names_of(*hidden), std::vector<std::string>{"a.txt"});
  // Names readable without the password: the listing needs none.
  auto locked = backend.list(path("locked.7z"), std::nullopt);
  ASSERT_TRUE(locked) << locked.error().message;
  EXPECT_EQ(names_of(*locked), std::vector<std::string>{"a.txt"});
}
