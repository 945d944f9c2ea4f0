// Entry names as their tools wrote them, entries that stay themselves when
// their names read alike, and archives refused for safety.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend/unzip/zip_engine.hpp"
#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "zip_fixtures.hpp"
#include "zip_tool_checks.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;
using testing::PyEntry;

// Each test here builds a small ZIP in a temporary directory, by an outside tool, through Python
// or byte by byte, and checks what UnzipBackend answers for it. The two small readers turn
// listings and entry contents into plain strings, so names and bytes can be compared directly. The
// naming tests follow a stored name from raw bytes to the listed name, then use that listed name
// to read or extract the entry. The refusal tests hand the engine a fallback backend that counts
// its calls, which shows whether a damaged directory was refused by the engine itself or passed
// on.
std::vector<std::string> listed_names(const UnzipBackend& engine, const fs::path& zip) {
  std::vector<std::string> names;
  auto listing = engine.list(zip.string(), std::nullopt);
  EXPECT_TRUE(listing) << listing.error().message;
  if (listing) {
    for (const ArchiveEntry& e : *listing) names.push_back(e.name);
  }
  return names;
}

// A failed read comes back as text starting with "error ", so a failing comparison prints the
// engine's message next to the expected contents and the test goes on to its next check.
std::string entry_text(const UnzipBackend& engine, const fs::path& zip, const std::string& name) {
  auto bytes = engine.read_entry(zip.string(), name, std::nullopt);
  if (!bytes) return "error " + bytes.error().message;
  return std::string(bytes->begin(), bytes->end());
}

TEST(ZipEntryNames, LinuxZipNamesReadAsWritten) {
  testing::TempDir dir;
  const std::vector<std::string> names = {"가나다 1.png", "ソード 2.png", "plain.png"};
  fs::create_directories(dir.path() / "src");
  // Each file holds its own name, so a read that resolved a name to the wrong entry would return
  // the wrong text, not merely succeed.
  for (const std::string& n : names) testing::write_file(dir.path() / "src" / n, "page " + n);
  // Info-ZIP zip under a UTF-8 locale stores the bytes, without the flag.
  ASSERT_TRUE(testing::run_in(dir.path() / "src", "LC_ALL=C.UTF-8 zip -q ../linux.cbz *.png"));
  const UnzipBackend engine;
  auto listed = listed_names(engine, dir.path() / "linux.cbz");
  // The shell expands *.png in an order that depends on its locale, so both lists are sorted and
  // only the set of names is compared.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted);
  for (const std::string& n : names) EXPECT_EQ(entry_text(engine, dir.path() / "linux.cbz", n), "page " + n);
}

TEST(ZipEntryNames, StoredBytesDecodeByTheirKind) {
  // Where a case expects R, the bytes could not be read as a character. One R may stand for two
  // bytes: in "kana first, then a folder" B1 gives R, the pair 95 5C gives the second R, the next
  // 5C is the real separator and becomes "/", and B2 gives the last R.
  const std::string R = "\xEF\xBF\xBD";       // U+FFFD
  const std::string euc_kr = "\xB0\xA1.png";  // 가.png
  // The cases with create_system 0 or 11 have their separating backslashes turned into "/", while
  // the Unix-made case keeps its backslash as part of the name. A Unicode Path field replaces the
  // stored name only when it was made for that same name, so the one made for "other" is passed
  // over.
  const struct {
    const char* label;
    PyEntry entry;
    std::string shown;
  } cases[] = {
      {"EUC-KR without the flag", {.raw_name = euc_kr}, "가.png"},
      {"UTF-8 without the flag", {.raw_name = "한글/표지.png"}, "한글/표지.png"},
      {"UTF-8 with the flag", {.raw_name = "표지.png", .flags = 0x0800}, "표지.png"},
      {"Unicode Path field", {.raw_name = euc_kr, .extra = testing::unicode_path_field(euc_kr, "각.png")}, "각.png"},
      {"Unicode Path field for another name",
       {.raw_name = euc_kr, .extra = testing::unicode_path_field("other", "각.png")},
       "가.png"},
      // Shift-JIS ソ is 83 5C, 表 95 5C: their trail byte is no folder
      // separator, wherever the character stands and whatever came before.
      {"Shift-JIS trail backslash", {.raw_name = std::string("\x83\x5C") + "1.png", .create_system = 0}, R + "1.png"},
      // ｱ表紙.png: the half-width kana B1 reads as a lead byte in EUC-KR.
      {"kana first", {.raw_name = "\xB1\x95\x5C\x8E\x86.png", .create_system = 0}, R + R + "럣.png"},
      {"kana first, then a folder",
       {.raw_name = "\xB1\x95\x5C\\\xB2.png", .create_system = 0},
       R + R + "/" + R + ".png"},
      {"ASCII, then kana first", {.raw_name = "v1 \xB1\x95\x5C.png", .create_system = 11}, "v1 " + R + R + ".png"},
      {"trail backslash last", {.raw_name = "cover\x83\x5C", .create_system = 0}, "cover" + R},
      {"EUC-KR folders with backslashes", {.raw_name = "\xB0\xA1\\\xB3\xAA.png", .create_system = 0}, "가/나.png"},
      // 폴더: its second character's trail byte F5 is a Shift-JIS lead byte.
      {"EUC-KR folder ending in a Shift-JIS lead",
       {.raw_name = "\xC6\xFA\xB4\xF5\\x.png", .create_system = 0},
       "폴더/x.png"},
      {"NTFS-made folders", {.raw_name = "dir\\sub\\a.png", .create_system = 11}, "dir/sub/a.png"},
      {"Unix-made backslash", {.raw_name = "back\\slash.png"}, "back\\slash.png"},
  };
  testing::TempDir dir;
  const UnzipBackend engine;
  for (const auto& c : cases) {
    // All cases reuse one path and one engine, so an answer kept by path alone would show the name
    // of the case before.
    const fs::path zip = dir.path() / "one.zip";
    PyEntry entry = c.entry;
    // The label doubles as the entry's contents, so the read below proves that the decoded name
    // leads back to this case's own entry.
    entry.data = c.label;
    ASSERT_TRUE(testing::python_zip(zip, {entry})) << c.label;
    EXPECT_EQ(listed_names(engine, zip), std::vector<std::string>{c.shown}) << c.label;
    EXPECT_EQ(entry_text(engine, zip, c.shown), c.label);
  }
}

TEST(ZipEntryNames, StoredNamesThatReadAlikeStayDistinctEntries) {
  testing::TempDir dir;
  const fs::path zip = dir.path() / "sjis.cbz";
  // Shift-JIS ｱ1.png and ｲ1.png read alike as EUC-KR; a third entry already
  // holds the first free name.
  const std::string replacement = "\xEF\xBF\xBD";
  // The literals are split after the hex escape because "\xB11" would take the digit 1 into the
  // escape. Neither B1 nor B2 forms a character with the "1" after it, so each turns into U+FFFD
  // and the first two names read the same.
  ASSERT_TRUE(testing::python_zip(zip, {{.raw_name = "\xB1" "1.png", .data = "first page"},
                                        {.raw_name = "\xB2" "1.png", .data = "second page"},
                                        {.raw_name = replacement + "1 (2).png", .data = "third page"},
                                        {.raw_name = "same.png", .data = "old copy"},
                                        {.raw_name = "same.png", .data = "new copy"}}));
  // The first entry keeps the plain name. The second would become "(2)", but the third entry is
  // really stored under that name, so it moves on to "(3)". Names already stored must be known
  // before a free one is chosen, even when they come later in the archive.
  const std::vector<std::string> shown = {replacement + "1.png", replacement + "1 (3).png",
                                          replacement + "1 (2).png", "same.png", "same.png"};
  const UnzipBackend engine;
  EXPECT_EQ(listed_names(engine, zip), shown);
  const char* pages[] = {"first page", "second page", "third page"};
  // The first round reads with no hold on the archive, the second while an ArchiveHold is alive.
  // Both must give out the same numbered names, or a name taken from a listing would open another
  // page later.
  for (int held = 0; held < 2; ++held) {
    std::optional<ArchiveHold> hold;
    if (held) hold.emplace(zip.string());  // the open book's kept index answers the same
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(entry_text(engine, zip, shown[i]), pages[i]) << held;
    // Identical stored names stay one name, as the archive lists them.
    EXPECT_EQ(entry_text(engine, zip, "same.png"), "old copy");
  }

  ExtractRequest request;
  request.archive = zip.string();
  request.output_dir = (dir.path() / "out").string();
  auto report = engine.extract(request, [](ProgressInfo) {}, make_cancel_flag());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, "warning");
  // Only the renamed second page is reported, with its new name first and the name it clashed with
  // as the detail. The two entries stored as same.png add no warning.
  ASSERT_EQ(report->warnings.size(), 1u);
  EXPECT_EQ(report->warnings[0],
            (OperationWarning{shown[1], shown[0], static_cast<std::uint8_t>(WarningKind::NameClash)}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(testing::read_file(dir.path() / "out" / shown[i]), pages[i]);
  // The tool's own reading of the same bytes: unzip finds three distinct files.
  ASSERT_TRUE(testing::run_in(dir.path(), "unzip -qq -o sjis.cbz -d byunzip"));
  std::size_t unzipped = 0;
  for (const auto& f : fs::directory_iterator(dir.path() / "byunzip")) unzipped += f.is_regular_file();
  // Four files are the three distinct pages plus one same.png, since -o lets the second copy
  // overwrite the first.
  EXPECT_EQ(unzipped, 4u);
}

// How a bomb's directory is spoiled besides its records sharing one body.
struct BombShape {
  // With every default kept, the counts and sizes in the directory agree and the shared body is
  // the only thing wrong. The fields are independent, so a shape can combine several kinds of
  // damage.
  const char* label = "as made";
  int count_delta = 0;      // the end record's entry count against the records
  int size_delta = 0;       // its directory size against the records' bytes
  bool count_ffff = false;  // a ZIP64 count without the ZIP64 record
  bool own_errors = false;  // every other record has an error of its own
};

// One small deflated body listed under many names: a bomb.
fs::path write_bomb(const fs::path& dir, const BombShape& shape = {}) {
  // The body inflates to 1 MiB, and the 40 records written below each list that full size, so the
  // archive claims 40 MiB from one short deflated stream.
  const std::string zeros(1 << 20, '\0');
  const std::string body = testing::deflate_raw(zeros, 9);
  // The checksum and both sizes are the true ones, so the local header and its body are sound and
  // a refusal cannot be put down to a bad checksum.
  const std::uint32_t crc = testing::crc_of(zeros);
  testing::ByteWriter w;
  const std::string first = "p000.png";
  // This is the only local header in the archive. Its fields must keep the order and widths of the
  // ZIP format, because every directory record below points back to it.
  w.u32(0x04034b50);
  w.u16(20);
  w.u16(0);
  w.u16(8);
  w.u32(0x00210000);
  w.u32(crc);
  w.u32(static_cast<std::uint32_t>(body.size()));
  w.u32(static_cast<std::uint32_t>(zeros.size()));
  w.u16(static_cast<std::uint32_t>(first.size()));
  w.u16(0);
  w.bytes(first);
  w.bytes(body);
  // The directory begins right after the body, and this offset goes into the end record unchanged
  // in every shape. Only the count and the size are ever spoiled there.
  const std::size_t cd_start = w.out.size();
  constexpr int COPIES = 40;
  for (int i = 0; i < COPIES; ++i) {
    // Names run from p000.png to p039.png, 8 bytes each. With 46 fixed bytes a record takes 54,
    // and the whole directory 2160. A size_delta of -20 leaves 2140, which ends 34 bytes into the
    // last record, before its fixed part is complete.
    const std::string name = fmt::format("p{:03}.png", i);
    w.u32(0x02014b50);
    w.u16(0x031E);
    w.u16(20);
    w.u16(0);
    w.u16(8);
    w.u32(0x00210000);
    w.u32(crc);
    w.u32(static_cast<std::uint32_t>(body.size()));
    w.u32(static_cast<std::uint32_t>(zeros.size()));
    w.u16(static_cast<std::uint32_t>(name.size()));
    w.u32(0);  // extra and comment lengths
    // Odd records name a second disk: an error of the record alone.
    w.u32(shape.own_errors && i % 2 == 1 ? 1 : 0);  // disk and internal attributes
    w.u32(0);  // external attributes
    w.u32(0);  // every record names the one local header
    w.bytes(name);
  }
  const std::size_t cd_size = w.out.size() - cd_start;
  // count_ffff takes the place of the real count and makes count_delta irrelevant. Without either,
  // the value is 40.
  const auto count = static_cast<std::uint16_t>(shape.count_ffff ? 0xFFFF : COPIES + shape.count_delta);
  w.u32(0x06054b50);
  w.u32(0);
  // The entries on this disk and the entries in total are written from one value, so a spoiled
  // count still agrees with itself and differs only from the records.
  w.u16(count);
  w.u16(count);
  // The sum is made in signed arithmetic because size_delta may be negative. A delta of 100
  // reaches past the end of the file, since only the 22 bytes of the end record follow the
  // directory.
  w.u32(static_cast<std::uint32_t>(static_cast<int>(cd_size) + shape.size_delta));
  w.u32(static_cast<std::uint32_t>(cd_start));
  w.u16(0);
  const fs::path path = dir / "bomb.cbz";
  testing::write_file(path, w.out);
  return path;
}

// A fallback that must never be asked.
class NeverAskedBackend final : public ArchiveBackend {
 public:
  // The overrides are const, so the counter has to be mutable for them to count their calls.
  mutable int calls = 0;
  std::string_view name() const override { return "never"; }
  std::span<const std::string_view> extensions() const override { return {}; }
  Result<std::vector<ArchiveEntry>> list(const std::string&, const Password&) const override { return asked(); }
  Result<OperationReport> extract(const ExtractRequest&, const ProgressCallback&, CancelFlag) const override {
    return asked();
  }
  Result<OperationReport> edit(const EditRequest&, const ProgressCallback&, CancelFlag) const override {
    return asked();
  }
  Result<OperationReport> create(const CreateRequest&, const ProgressCallback&, CancelFlag) const override {
    return asked();
  }
  Status test(const std::string&, const Password&) const override { return asked(); }
  Result<std::vector<TestItem>> test_report(const std::string&, const Password&, const ProgressCallback&,
                                            CancelFlag) const override {
    return asked();
  }
  Result<std::vector<ScanItem>> virus_scan(const std::string&, const Password&, std::uint64_t, ScannerCallback,
                                           const ProgressCallback&, CancelFlag) const override {
    return asked();
  }
  Result<Bytes> read_entry(const std::string&, const std::string&, const Password&) const override {
    return asked();
  }
  Status extract_entry_to_file(const std::string&, const std::string&, const std::string&,
                               const Password&) const override {
    return asked();
  }
  Status extract_entry_to_writer(const std::string&, const std::string&, std::unique_ptr<EntryWriter>,
                                 const Password&) const override {
    return asked();
  }

 private:
  // One helper serves every override because std::unexpected converts to a Result of whatever
  // value type, and to Status. The distinct message lets a test tell this answer from an error of
  // the engine's own.
  std::unexpected<ArchiveError> asked() const {
    ++calls;
    return std::unexpected(ArchiveError(codes::UNSUPPORTED, "fallback asked"));
  }
};

// Dropping the value type lets operations with different results share one table. An empty
// optional means that the operation succeeded, which for a bomb is the failure to look for.
template <class T>
std::optional<ArchiveError> refusal_of(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

class NullWriter final : public EntryWriter {
 public:
  // Accepting every write means that an error from extract_entry_to_writer has to come from the
  // engine and not from its destination.
  IoStatus write_all(std::span<const std::uint8_t>) override { return {}; }
  IoStatus flush() override { return {}; }
};

TEST(ZipRefusal, ABombIsRefusedByEveryOperationWithoutTheFallback) {
  // Each spoils the directory in a way that alone sends an archive to the
  // fallback; the records that can be read still share one body.
  const BombShape shapes[] = {
      {},
      {.label = "count one more", .count_delta = 1},
      {.label = "count one fewer", .count_delta = -1},
      {.label = "directory cut inside its last record", .size_delta = -20},
      {.label = "directory size past the end record", .size_delta = 100},
      {.label = "ZIP64 count without its record", .count_ffff = true},
      {.label = "records with errors of their own", .own_errors = true},
      {.label = "own errors and count one more", .count_delta = 1, .own_errors = true},
  };
  for (const BombShape& shape : shapes) {
    SCOPED_TRACE(shape.label);
    testing::TempDir dir;
    const std::string bomb = write_bomb(dir.path(), shape).string();
    // unzip refuses it too.
    int unzip_status = 0;
    const std::string unzip_says =
        testing::capture("unzip -tqq " + testing::shell_quote(bomb) + " </dev/null", &unzip_status);
    EXPECT_NE(unzip_status, 0) << unzip_says;
    auto never = std::make_unique<NeverAskedBackend>();
    // The reference is taken before the pointer is moved into the engine, which owns the fallback
    // from then on. It may be used only while the engine lives.
    const NeverAskedBackend& fallback = *never;
    const UnzipBackend engine(std::move(never));
    const auto progress = [](ProgressInfo) {};
    ExtractRequest extract;
    extract.archive = bomb;
    extract.output_dir = (dir.path() / "out").string();
    EditRequest edit;
    edit.archive = bomb;
    // The edit names an entry that the directory really lists, so a refusal is not just an answer
    // about a missing name.
    edit.deletes = {"p002.png"};
    const std::string target = (dir.path() / "page.png").string();

    // The archive's bytes are kept so that a refused edit can be shown to have left it untouched.
    const std::string before = testing::read_file(bomb);
    const auto scanner = [](std::string_view, std::span<const std::uint8_t>) { return std::string("clean"); };
    // All ten operations run, in this order, while the table is being filled. The checks after it
    // therefore see whatever any of them left on disk.
    const std::pair<const char*, std::optional<ArchiveError>> outcomes[] = {
        {"list", refusal_of(engine.list(bomb, std::nullopt))},
        {"read_entry", refusal_of(engine.read_entry(bomb, "p001.png", std::nullopt))},
        {"to_file", refusal_of(engine.extract_entry_to_file(bomb, "p001.png", target, std::nullopt))},
        {"to_writer",
         refusal_of(engine.extract_entry_to_writer(bomb, "p001.png", std::make_unique<NullWriter>(), std::nullopt))},
        {"extract", refusal_of(engine.extract(extract, progress, make_cancel_flag()))},
        {"edit", refusal_of(engine.edit(edit, progress, make_cancel_flag()))},
        {"test", refusal_of(engine.test(bomb, std::nullopt))},
        {"test_report", refusal_of(engine.test_report(bomb, std::nullopt, progress, make_cancel_flag()))},
        {"virus_scan", refusal_of(engine.virus_scan(bomb, std::nullopt, 0, scanner, progress, make_cancel_flag()))},
        {"find_conflicts",
         refusal_of(engine.find_conflicts(bomb, (dir.path() / "out").string(), true, {}, std::nullopt))},
    };
    // Every shape must give this same error, naming the first two records. That holds even with
    // own_errors, where p001.png carries an error of its own: the overlap has to be found and
    // reported ahead of it.
    const ArchiveError refused(codes::CORRUPT,
                               "아카이브가 손상되었습니다: overlapping entries: \"p000.png\" and \"p001.png\"");
    for (const auto& [op, error] : outcomes) {
      // An operation that succeeded leaves an empty optional, so this has to stop the test before
      // the error is read.
      ASSERT_TRUE(error) << op;
      EXPECT_EQ(*error, refused) << op;
    }
    EXPECT_EQ(fallback.calls, 0);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
    EXPECT_EQ(testing::read_file(bomb), before);
    // Counting the files beside the bomb also catches a temporary file left under a name the test
    // does not know.
    std::size_t files = 0;
    for (const auto& f : fs::directory_iterator(dir.path())) files += f.is_regular_file();
    EXPECT_EQ(files, 1u) << "only the bomb itself";
  }
}

// A spoiled directory without overlapping records is still the fallback's.
TEST(ZipRefusal, ASpoiledDirectoryWithoutOverlapGoesToTheFallback) {
  testing::TempDir dir;
  const fs::path zip = dir.path() / "plain.zip";
  // The two entries have separate bodies, so after the count is changed nothing but the count is
  // wrong.
  ASSERT_TRUE(testing::python_zip(zip, {{.raw_name = "a.txt", .data = "one"}, {.raw_name = "b.txt", .data = "two"}}));
  std::string bytes = testing::read_file(zip);
  // The end record is the last 22 bytes when the archive has no comment, and the total count sits
  // 10 bytes into it. Its low byte goes from 2 to 3, one more than the records present.
  bytes[bytes.size() - 22 + 10] += 1;  // the end record's total count
  testing::write_file(zip, bytes);
  auto never = std::make_unique<NeverAskedBackend>();
  const NeverAskedBackend& fallback = *never;
  const UnzipBackend engine(std::move(never));
  auto listing = engine.list(zip.string(), std::nullopt);
  ASSERT_FALSE(listing);
  // The fallback's own error must reach the caller, and one listing must ask it just once.
  EXPECT_EQ(listing.error().message, "fallback asked");
  EXPECT_EQ(fallback.calls, 1);
}

}  // namespace
}  // namespace boxhaven
