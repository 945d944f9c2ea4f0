// Archives written by the format's own archiver, kept in the tests' data
// folder. Their listings were checked by hand once against the archiver's own
// view and are kept here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "boxhaven-archive/unegg.hpp"
#include "codec.hpp"
#include "tests/test_dir.hpp"
#include "utf8.hpp"

using namespace boxhaven;
namespace fs = std::filesystem;

namespace {

// Set before main, overriding any TZ in the environment, so the times in the tables below hold on
// a machine in any zone.
const bool samples_in_utc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

fs::path samples_dir() { return UNEGG_SAMPLES; }

// The CRC is text, eight uppercase hex digits with leading zeros, to compare directly with both
// the listing and crc_text. Names use forward slashes, so they can be joined to the output folder
// as they are.
struct Row {
  std::string name;
  std::uint64_t size;
  std::uint64_t packed;
  std::string crc;
  std::string modified;
};

// Must stay above SAMPLES, which copies it. Both are built at startup in the order they are
// defined, so swapping them would copy a vector not yet constructed.
const std::vector<Row> EGG_LOREMS_DEFLATE = {
    {"lorem_ipsum_long.pdf", 66431, 64459, "9FEF8B79", "2023-12-29 13:11:59"},
    {"lorem_ipsum_long.tif", 1195080, 1171458, "6809D790", "2023-12-29 13:11:34"},
    {"lorem_ipsum_long.txt", 15238, 4697, "61DF3EEE", "2023-12-29 13:10:06"},
    {"lorem_ipsum_medium.txt", 3950, 1565, "1DAE4BAE", "2023-12-29 13:09:34"},
    {"lorem_ipsum_short.txt", 525, 298, "F700AE3A", "2023-12-29 13:07:06"},
    {"lorem_ipsum.zip", 1242971, 1242971, "833EAE32", "2023-12-29 13:14:18"},
};

// Rows stand in archive order, since the listing is compared by index. A filled test_error also
// switches the extraction test to its branch for refused methods.
struct Sample {
  std::string file;
  std::vector<Row> rows;
  std::string test_error;  // empty: every entry decodes
};

// The same file can differ between formats: lorem_ipsum_long.pdf is 13:11:59 in the EGG samples
// and 13:11:58 in the ALZ one, whose DOS time counts in steps of two seconds.
const std::vector<Sample> SAMPLES = {
    {"defaults.egg", EGG_LOREMS_DEFLATE, ""},
    {"defaults_nocompress.egg",
     {{"lorem_ipsum_medium.txt", 3950, 3950, "1DAE4BAE", "2023-12-29 13:09:34"},
      {"lorem_ipsum_short.txt", 525, 525, "F700AE3A", "2023-12-29 13:07:06"},
      {"lorem_ipsum.zip", 1242971, 1242971, "833EAE32", "2023-12-29 13:14:18"},
      {"lorem_ipsum_long.pdf", 66431, 66431, "9FEF8B79", "2023-12-29 13:11:59"},
      {"lorem_ipsum_long.tif", 1195080, 1195080, "6809D790", "2023-12-29 13:11:34"},
      {"lorem_ipsum_long.txt", 15238, 15238, "61DF3EEE", "2023-12-29 13:10:06"}},
     ""},
    {"basic_deflate_folders.egg",
     {{"backgrounds/bliss.jpg", 745473, 745473, "E49D3DBA", "2023-11-20 20:54:26"},
      {"lorems/Lorem_ipsum.pdf", 70011, 64228, "C4D6C2B7", "2023-11-20 20:54:49"},
      {"lorems/lorem_ipsum.txt", 34446, 6872, "80FE8573", "2023-11-20 20:55:50"}},
     ""},
    // Written with the archiver's solid option, yet it carries no solid field
    // and every entry has blocks of its own that decode with matching CRCs.
    {"solid_simple.egg",
     {{"lorem_ipsum.txt", 34446, 7823, "80FE8573", "2023-11-20 20:55:50"},
      {"bliss.jpg", 745473, 742200, "E49D3DBA", "2023-11-20 20:54:26"},
      {"icon.png", 4636, 4484, "8A902914", "2023-11-20 23:11:21"},
      {"test.txt", 15, 15, "C6C3C95D", "2023-11-28 15:16:11"}},
     ""},
    {"default_lzma_pri_compress_ratio.egg",
     {{"lorem_ipsum_long.txt", 15238, 4382, "61DF3EEE", "2023-12-29 13:10:06"},
      {"lorem_ipsum_medium.txt", 3950, 1585, "1DAE4BAE", "2023-12-29 13:09:34"},
      {"lorem_ipsum_short.txt", 525, 352, "F700AE3A", "2023-12-29 13:07:06"},
      {"lorem_ipsum.zip", 1242971, 1258348, "833EAE32", "2023-12-29 13:14:18"},
      {"lorem_ipsum_long.pdf", 66431, 64480, "9FEF8B79", "2023-12-29 13:11:59"},
      {"lorem_ipsum_long.tif", 1195080, 1069656, "6809D790", "2023-12-29 13:11:34"}},
     "LZMA 압축은 아직 지원하지 않습니다."},
    {"defaults_bz_optimized.egg",
     {{"lorem_ipsum_long.txt", 15238, 3660, "61DF3EEE", "2023-12-29 13:10:06"},
      {"lorem_ipsum_medium.txt", 3950, 1465, "1DAE4BAE", "2023-12-29 13:09:34"},
      {"lorem_ipsum_short.txt", 525, 330, "F700AE3A", "2023-12-29 13:07:06"},
      {"lorem_ipsum.zip", 1242971, 1242971, "833EAE32", "2023-12-29 13:14:18"},
      {"lorem_ipsum_long.pdf", 66431, 64427, "9FEF8B79", "2023-12-29 13:11:59"},
      {"lorem_ipsum_long.tif", 1195080, 1171447, "6809D790", "2023-12-29 13:11:34"}},
     "BZIP2 압축은 아직 지원하지 않습니다."},
    {"defaults.alz",
     {{"lorem_ipsum_long.tif", 1195080, 1171458, "6809D790", "2023-12-29 13:11:34"},
      {"lorem_ipsum_long.txt", 15238, 4697, "61DF3EEE", "2023-12-29 13:10:06"},
      {"lorem_ipsum_medium.txt", 3950, 1565, "1DAE4BAE", "2023-12-29 13:09:34"},
      {"lorem_ipsum_short.txt", 525, 298, "F700AE3A", "2023-12-29 13:07:06"},
      {"lorem_ipsum.zip", 1242971, 1243141, "833EAE32", "2023-12-29 13:14:18"},
      {"lorem_ipsum_long.pdf", 66431, 64459, "9FEF8B79", "2023-12-29 13:11:58"}},
     ""},
};

// A file that cannot be opened gives empty bytes rather than an error, so a missing output shows
// up as a size mismatch against its row.
Bytes read_sample(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Starts from 0 and covers the whole buffer in one call, then prints in the form the rows use.
std::string crc_text(const Bytes& b) { return fmt::format("{:08X}", unegg::crc32_update(0, b)); }

TEST(UneggSamples, ListingsMatchTheArchiver) {
  const UneggBackend engine;
  for (const Sample& s : SAMPLES) {
    SCOPED_TRACE(s.file);
    auto listed = engine.list((samples_dir() / s.file).string(), std::nullopt);
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    // Stops here on a different count, because the loop indexes both lists with the same i.
    ASSERT_EQ(listed->size(), s.rows.size());
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      const ArchiveEntry& e = (*listed)[i];
      const Row& r = s.rows[i];
      EXPECT_TRUE(utf8::valid(e.name));
      EXPECT_EQ(e.name, r.name);
      EXPECT_EQ(e.size, r.size);
      EXPECT_EQ(e.packed_size, r.packed);
      EXPECT_EQ(e.crc, r.crc);
      EXPECT_EQ(e.modified, r.modified);
      EXPECT_FALSE(e.is_dir);
    }
  }
}

TEST(UneggSamples, DecodableArchivesExtractCleanly) {
  const UneggBackend engine;
  for (const Sample& s : SAMPLES) {
    SCOPED_TRACE(s.file);
    const std::string path = (samples_dir() / s.file).string();
    // A new folder for each sample. The samples share names such as lorem_ipsum_long.txt, and a
    // file left by an earlier one would pass for output of the next.
    boxhaven::testing::TempDir out;
    ExtractRequest request;
    request.archive = path;
    request.output_dir = out.path().string();
    auto report = engine.extract(request, {}, make_cancel_flag());
    // Extraction succeeds as a call even when some entries have a refused method; the report
    // carries the warnings. The test operation below returns an error for the same archive.
    ASSERT_TRUE(report.has_value()) << report.error().message;
    auto tested = engine.test(path, std::nullopt);
    if (!s.test_error.empty()) {
      // Entries of a refused method give a warning and no file; the archiver
      // stored some entries, and those come out whole.
      EXPECT_EQ(report->status, "warning");
      ASSERT_FALSE(tested.has_value());
      EXPECT_EQ(tested.error(), ArchiveError(codes::UNSUPPORTED, s.test_error));
      std::size_t refused = 0;
      for (const Row& r : s.rows) {
        const fs::path file = out.path() / r.name;
        // Whether the file exists tells the two kinds of entry apart. In
        // defaults_bz_optimized.egg, lorem_ipsum.zip has packed size equal to size, 1242971, as a
        // stored entry does, and must come out whole.
        if (fs::exists(file)) {
          const Bytes got = read_sample(file);
          EXPECT_EQ(got.size(), r.size) << r.name;
          EXPECT_EQ(crc_text(got), r.crc) << r.name;
          continue;
        }
        ++refused;
        // The warning is matched as a whole value, so name, missing text and number must all
        // agree.
        EXPECT_NE(std::find(report->warnings.begin(), report->warnings.end(),
                            OperationWarning{r.name, std::nullopt, 6}),
                  report->warnings.end())
            << r.name;
        // Reading the entry by itself reports the reason in words, the same message the test
        // operation gives.
        EXPECT_EQ(engine.read_entry(path, r.name, std::nullopt).error().message, s.test_error);
      }
      // Without this, a sample expected to have refused entries would pass even if every file had
      // been written.
      EXPECT_GT(refused, 0u);
      // One warning per refused entry and no more, so the entries that did come out raised none.
      EXPECT_EQ(report->warning_count, refused);
      continue;
    }
    EXPECT_TRUE(tested.has_value()) << tested.error().message;
    EXPECT_EQ(report->status, "ok");
    for (const Row& r : s.rows) {
      const Bytes got = read_sample(out.path() / r.name);
      EXPECT_EQ(got.size(), r.size) << r.name;
      EXPECT_EQ(crc_text(got), r.crc) << r.name;
    }
    // The single-entry read takes another way in than extraction, and must return the same bytes
    // for the last entry, which has all the others before it.
    auto page = engine.read_entry(path, s.rows.back().name, std::nullopt);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, read_sample(out.path() / s.rows.back().name));
  }
}

// Collects standard output only, unless the command redirects more into it. The exit status is
// dropped, and a command that cannot be started gives an empty string, so callers have to judge by
// the text.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(UneggSamples, AlzAgreesWithUnalz) {
  // The comparison needs an outside program, so a machine without it skips the test instead of
  // failing.
  if (std::system("command -v unalz >/dev/null 2>&1") != 0) GTEST_SKIP() << "unalz not installed";
  const std::string path = (samples_dir() / "defaults.alz").string();
  auto listed = UneggBackend().list(path, std::nullopt);
  ASSERT_TRUE(listed.has_value());

  // "A___      1195080      1171458 12/29/23 13:11:34  name"
  std::istringstream lines(run("unalz -l '" + path + "'"));
  std::vector<ArchiveEntry> theirs;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream row(line);
    std::string attr, date, time, name;
    std::uint64_t size = 0, packed = 0;
    // Headings, rules and totals are passed over: a line counts as an entry only if all five
    // columns parse and the first is four characters long, such as A___.
    if (!(row >> attr >> size >> packed >> date >> time) || attr.size() != 4) continue;
    // The name is the rest of the line after the blanks, so a name with spaces stays in one piece.
    std::getline(row >> std::ws, name);
    ArchiveEntry e;
    e.name = name;
    e.size = size;
    e.packed_size = packed;
    // Month, day and two-digit year are put in the listing's order: 12/29/23 with 13:11:34 becomes
    // 2023-12-29 13:11:34.
    e.modified = "20" + date.substr(6, 2) + "-" + date.substr(0, 2) + "-" + date.substr(3, 2) + " " + time;
    theirs.push_back(e);
  }
  ASSERT_EQ(theirs.size(), listed->size());
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    EXPECT_EQ((*listed)[i].name, theirs[i].name);
    EXPECT_EQ((*listed)[i].size, theirs[i].size);
    EXPECT_EQ((*listed)[i].packed_size, theirs[i].packed_size);
    EXPECT_EQ((*listed)[i].modified, theirs[i].modified);
  }

  boxhaven::testing::TempDir dir;
  const fs::path ours = dir.path() / "ours", reference = dir.path() / "unalz";
  // The folder for unalz is made beforehand, while the other one is left for extract to create.
  fs::create_directories(reference);
  ExtractRequest request;
  request.archive = path;
  request.output_dir = ours.string();
  ASSERT_TRUE(UneggBackend().extract(request, {}, make_cancel_flag()).has_value());
  // The quotes keep paths with spaces together. The output is discarded, with errors folded into
  // it so they stay out of the test log; the files are what gets compared.
  run("unalz -d '" + reference.string() + "' '" + path + "' 2>&1");
  for (const ArchiveEntry& e : *listed) {
    EXPECT_EQ(read_sample(ours / e.name), read_sample(reference / e.name)) << e.name;
  }
}

}  // namespace
