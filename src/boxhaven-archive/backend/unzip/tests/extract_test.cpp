// Testing, scanning and extracting whole ZIP archives.

#include <fcntl.h>

#include <set>

#include <gtest/gtest.h>

#include "backend/unzip/zip_engine.hpp"
#include "boxhaven-archive/extraction.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "zip_fixtures.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;
using testing::BuildEntry;

// These tests run the whole-archive operations of UnzipBackend, testing, scanning and extracting,
// on archives made in a temporary directory. Most archives are laid out entry by entry with chosen
// sizes, checksums and flags, so a listing can disagree with its data on purpose; others come from
// real tools. A recorder keeps each progress report in order, so done, total and percent can be
// compared exactly. Extraction tests share a fixture whose output folder lies below the temporary
// directory, and afterwards check the files written, the warnings and that no temporary file
// stayed behind. Two helpers that extraction relies on, the search for a free file name and the
// writer that stops on cancel, are tested alone.
std::string write_extract_zip(const testing::TempDir& dir, const std::string& name, const std::vector<BuildEntry>& entries) {
  const fs::path path = dir.path() / name;
  testing::write_file(path, testing::build_zip(entries));
  return path.string();
}

struct Recorder {
  std::vector<ProgressInfo> reports;
  // The callback holds a pointer to this recorder, so the recorder must stay in place and outlive
  // the operation. Reports pile up until they are cleared, which is why separate runs use separate
  // recorders or clear the list first.
  ProgressCallback callback() {
    return [this](ProgressInfo info) { reports.push_back(std::move(info)); };
  }
};

// The whole tree is searched, not just the output folder, so a temporary file made beside the
// target or higher up is found as well.
std::vector<std::string> leftover_temps(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    if (f.path().filename().string().find(".bhtmp-") != std::string::npos) found.push_back(f.path().string());
  }
  return found;
}

TEST(ZipTestReport, ItemsAndProgress) {
  testing::TempDir dir;
  const std::string a(100, 'a');
  const std::string b = testing::sample_text(300);
  // The total is 100 + 300 + 8 = 408 bytes of unpacked data. The deflated entry counts by its
  // plain size, and the folder adds nothing.
  const std::string p = write_extract_zip(dir, "t.zip",
                                  {{.name = "a.txt", .data = a},
                                   {.name = "folder/"},
                                   {.name = "b.txt", .data = testing::deflate_raw(b), .method = 8, .plain = b},
                                   {.name = "bad.txt", .data = "altered!", .crc = testing::crc_of("original")}});
  UnzipBackend engine;
  Recorder progress;
  auto items = engine.test_report(p, std::nullopt, progress.callback(), make_cancel_flag());
  ASSERT_TRUE(items) << items.error().message;
  // A damaged entry is an item with ok set to false and does not end the run, so all four entries
  // are returned.
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0], (TestItem{"a.txt", testing::crc_of(a), testing::crc_of(a), false, true}));
  // The folder is listed without its trailing slash and has no checksums, yet it passes as ok.
  EXPECT_EQ((*items)[1], (TestItem{"folder", std::nullopt, std::nullopt, true, true}));
  EXPECT_EQ((*items)[2], (TestItem{"b.txt", testing::crc_of(b), testing::crc_of(b), false, true}));
  EXPECT_EQ((*items)[3].expected_crc, testing::crc_of("original"));
  EXPECT_EQ((*items)[3].actual_crc, testing::crc_of("altered!"));
  EXPECT_FALSE((*items)[3].ok);
  // A report comes before each file with the bytes finished so far, and a nameless one closes the
  // run. The folder has none. Percent is rounded down: 100 of 408 is 24.5 and shows as 24, and 400
  // of 408 is just over 98.
  EXPECT_EQ(progress.reports, (std::vector<ProgressInfo>{{"a.txt", 0, 408, 0},
                                                         {"b.txt", 100, 408, 24},
                                                         {"bad.txt", 400, 408, 98},
                                                         {std::nullopt, 408, 408, 100}}));
  // On the same archive, test gives one error for the whole, where test_report succeeds and leaves
  // the bad entry to its item.
  EXPECT_EQ(engine.test(p, std::nullopt).error(), ArchiveError("corrupt", "무결성 검사에서 손상된 항목을 찾았습니다."));

  const std::string good = write_extract_zip(dir, "good.zip", {{.name = "a.txt", .data = a}, {.name = "d/"}});
  EXPECT_TRUE(engine.test(good, std::nullopt));
  Recorder two;
  const std::string pair = write_extract_zip(dir, "pair.zip", {{.name = "one", .data = a}, {.name = "two", .data = std::string(300, 'b')}});
  ASSERT_TRUE(engine.test_report(pair, std::nullopt, two.callback(), make_cancel_flag()));
  EXPECT_EQ(two.reports, (std::vector<ProgressInfo>{{"one", 0, 400, 0}, {"two", 100, 400, 25}, {std::nullopt, 400, 400, 100}}));
}

TEST(ZipTestReport, CancelAndPasswords) {
  testing::TempDir dir;
  const std::string p = write_extract_zip(dir, "t.zip", {{.name = "a", .data = "1"}, {.name = "b", .data = "2"}});
  UnzipBackend engine;
  const CancelFlag set = make_cancel_flag();
  set->store(true);
  // With the flag set beforehand the answer is an error and not an empty list of items.
  EXPECT_EQ(engine.test_report(p, std::nullopt, [](ProgressInfo) {}, set).error(),
            ArchiveError("canceled", "검사를 취소했습니다."));
  // Set while the first entry is under way: the second is not started.
  const CancelFlag during = make_cancel_flag();
  std::vector<std::string> seen;
  // The callback sets the flag at its first report, which comes before the first entry's data is
  // done. Seeing only "a" shows that the flag is looked at again before the next entry is
  // announced.
  auto stopped = engine.test_report(p, std::nullopt, [&](ProgressInfo info) {
    if (info.name) seen.push_back(*info.name);
    during->store(true);
  }, during);
  EXPECT_EQ(stopped.error().code, "canceled");
  EXPECT_EQ(seen, std::vector<std::string>{"a"});

  testing::write_file(dir.path() / "s.txt", testing::sample_text(4000));
  ASSERT_TRUE(testing::run_in(dir.path(), "7z a -tzip -mem=AES256 -ppw aes.zip s.txt"));
  const std::string aes = (dir.path() / "aes.zip").string();
  auto items = engine.test_report(aes, std::string("pw"), [](ProgressInfo) {}, make_cancel_flag());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].expected_crc, std::nullopt);  // AE-2 stores 0
  // The checksum of the decrypted data is still worked out and returned, although there is no
  // stored one to compare it with.
  EXPECT_EQ((*items)[0].actual_crc, testing::crc_of(testing::sample_text(4000)));
  EXPECT_TRUE((*items)[0].ok);
  // A missing password and a wrong one have different codes, so a caller can tell whether to ask
  // for the first time or to ask again.
  EXPECT_EQ(engine.test(aes, std::nullopt).error(), ArchiveError("password_required", "비밀번호가 필요합니다."));
  EXPECT_EQ(engine.test(aes, std::string("nope")).error().code, "wrong_password");
}

TEST(ZipVirusScan, SizesVerdictsAndProgress) {
  testing::TempDir dir;
  const std::string big(5000, 'x');
  // The limit of 1000 excludes the limit itself: 1000 bytes are skipped and 999 are scanned.
  // liar.bin lists 999, which gets it past the limit, but it inflates to 5000.
  const std::string p = write_extract_zip(dir, "s.zip",
                                  {{.name = "limit.bin", .data = std::string(1000, 'a')},
                                   {.name = "dir/"},
                                   {.name = "under.bin", .data = std::string(999, 'b')},
                                   {.name = "liar.bin", .data = testing::deflate_raw(big), .method = 8,
                                    .usize = 999, .plain = big},
                                   {.name = "crc-bad.bin", .data = "x", .method = 0, .crc = 1}});
  UnzipBackend engine;
  Recorder progress;
  std::vector<std::string> scanned;
  // The scanner puts the size it received into its verdict, which shows that it was handed the
  // entry's full contents.
  auto items = engine.virus_scan(p, std::nullopt, 1000, [&](std::string_view name, std::span<const std::uint8_t> bytes) {
    scanned.emplace_back(name);
    return "clean " + std::to_string(bytes.size());
  }, progress.callback(), make_cancel_flag());
  ASSERT_TRUE(items) << items.error().message;
  // The scanner's text is passed on as the verdict. "skipped" and "error" are set by the engine,
  // and those items keep the listed size, so liar.bin shows 999. The folder has no item at all.
  EXPECT_EQ(*items, (std::vector<ScanItem>{{"limit.bin", "skipped", 1000},
                                           {"under.bin", "clean 999", 999},
                                           {"liar.bin", "error", 999},
                                           {"crc-bad.bin", "error", 1}}));
  // Data that overruns its size or fails its checksum is not handed to the scanner.
  EXPECT_EQ(scanned, std::vector<std::string>{"under.bin"});
  // Here progress counts entries and not bytes. The folder at index 1 makes no report but still
  // takes up a place, so done jumps from 0 to 2 and the percent from 0 to 40.
  EXPECT_EQ(progress.reports, (std::vector<ProgressInfo>{{"limit.bin", 0, 5, 0},
                                                         {"under.bin", 2, 5, 40},
                                                         {"liar.bin", 3, 5, 60},
                                                         {"crc-bad.bin", 4, 5, 80},
                                                         {std::nullopt, 5, 5, 100}}));

  // Three entries with a folder in the middle.
  const std::string three = write_extract_zip(dir, "three.zip", {{.name = "first", .data = "1"}, {.name = "mid/"},
                                                         {.name = "third", .data = "3"}});
  Recorder p3;
  auto two = engine.virus_scan(three, std::nullopt, 0, [](auto, auto) { return std::string("ok"); }, p3.callback(),
                               make_cancel_flag());
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  // The folder is one of the three, so the last file is reported at 2 of 3, rounded down to 66.
  EXPECT_EQ(p3.reports, (std::vector<ProgressInfo>{{"first", 0, 3, 0}, {"third", 2, 3, 66}, {std::nullopt, 3, 3, 100}}));

  // No size limit asked for: nothing is skipped and big entries are read.
  auto unlimited = engine.virus_scan(p, std::nullopt, 0, [](auto, auto bytes) { return std::to_string(bytes.size()); },
                                     [](ProgressInfo) {}, make_cancel_flag());
  ASSERT_TRUE(unlimited);
  // A limit of 0 means no limit, so limit.bin, skipped above, now reaches the scanner with all its
  // 1000 bytes.
  EXPECT_EQ((*unlimited)[0].verdict, "1000");
  EXPECT_EQ((*unlimited)[1].verdict, "999");
  EXPECT_EQ((*unlimited)[2].verdict, "error");  // its data runs past its listed size

  const CancelFlag set = make_cancel_flag();
  set->store(true);
  EXPECT_EQ(engine.virus_scan(p, std::nullopt, 0, [](auto, auto) { return std::string(); }, [](ProgressInfo) {}, set)
                .error(),
            ArchiveError("canceled", "검사를 취소했습니다."));
}

TEST(UniqueOutputPath, FreeNames) {
  testing::TempDir dir;
  const fs::path report = dir.path() / "report.txt";
  // A path that is free comes back unchanged. Numbering starts at 2, as the existing file counts
  // as the first.
  EXPECT_EQ(unique_output_path(report), report);
  testing::write_file(report, "1");
  EXPECT_EQ(unique_output_path(report), dir.path() / "report (2).txt");
  testing::write_file(dir.path() / "report (2).txt", "2");
  EXPECT_EQ(unique_output_path(report), dir.path() / "report (3).txt");
  // A folder takes up a name just as a file does. With no extension, the number goes at the very
  // end.
  fs::create_directory(dir.path() / "notes");
  EXPECT_EQ(unique_output_path(dir.path() / "notes"), dir.path() / "notes (2)");
  // Only the last extension is split off, so the number lands between "archive.tar" and ".gz".
  testing::write_file(dir.path() / "archive.tar.gz", "");
  EXPECT_EQ(unique_output_path(dir.path() / "archive.tar.gz"), dir.path() / "archive.tar (2).gz");
}

TEST(CancellableWriter, StopsOnceTheFlagIsSet) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "out.bin";
  const CancelFlag flag = make_cancel_flag();
  {
    // The writer takes over the descriptor. The inner scope destroys it before the size is checked
    // below, since until then some bytes may not have reached the file.
    UniqueFd fd(::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644));
    CancellableWriter out(std::move(fd), flag);
    const std::string small(100, 's');
    const std::string large(20000, 'L');
    const auto bytes = [](const std::string& s) {
      return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    ASSERT_TRUE(out.write_all(bytes(small)));
    ASSERT_TRUE(out.write_all(bytes(large)));
    // The first slice is empty. The call must still take the 100 bytes of the second, because a
    // count of 0 would look like a writer that can take no more.
    const std::span<const std::uint8_t> slices[] = {{}, bytes(small)};
    EXPECT_EQ(out.write_slices(slices).value(), 100u);
    // The flag is looked at on each write, so setting it between two calls is enough to have the
    // next one refused.
    flag->store(true);
    auto refused = out.write_all(bytes(large));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "사용자가 취소했습니다.");
  }  // dropping writes out what was buffered
  // The size is 100 + 20000 + 100. Bytes accepted before the cancel are kept, and the refused
  // write of 20000 adds nothing.
  EXPECT_EQ(fs::file_size(path), 20200u);
}

class ZipExtract : public ::testing::Test {
 protected:
  ExtractRequest request(std::string archive) {
    ExtractRequest r;
    r.archive = std::move(archive);
    r.output_dir = out_.string();
    return r;
  }
  // The old reports are cleared first, so progress_ describes the latest run alone. Each run uses
  // a new backend, so nothing can carry over except the files already in the output folder.
  Result<OperationReport> run(const ExtractRequest& r, CancelFlag cancel = make_cancel_flag()) {
    progress_.reports.clear();
    return UnzipBackend().extract(r, progress_.callback(), std::move(cancel));
  }

  testing::TempDir dir_;
  // Neither "out" nor "deeper" exists at first, so extraction has to create both. The extra level
  // also keeps a path that climbs one step inside the temporary directory, where the test can look
  // for it. It is built from dir_ and must stay declared after it.
  fs::path out_ = dir_.path() / "out" / "deeper";
  Recorder progress_;
};

TEST_F(ZipExtract, PathsSelectionAndWarnings) {
  // Four entries are sound and four are not, each in its own way: a path leading out of the
  // target, fewer bytes than listed, a wrong checksum and an encryption flag. A bad entry becomes
  // a warning and the rest are still extracted.
  const std::string p = write_extract_zip(dir_, "x.zip",
                                  {{.name = "../evil.txt", .data = "evil"},
                                   {.name = "docs/"},
                                   {.name = "docs/a.txt", .data = "A"},
                                   {.name = "docs/sub/b.txt", .data = "B"},
                                   {.name = "docs2/c.txt", .data = "C"},
                                   {.name = "short.txt", .data = std::string(90, 's'), .usize = 100},
                                   {.name = "crc.txt", .data = "data", .crc = 7},
                                   {.name = "strong.bin", .data = "?", .flags = 0x0040}});
  auto report = run(request(p));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, "warning");
  ASSERT_EQ(report->warnings.size(), 4u);
  EXPECT_EQ(report->warnings[0], (OperationWarning{"../evil.txt", std::nullopt, 0}));
  // The detail gives the bytes found against the bytes listed, here 90 of 100.
  EXPECT_EQ(report->warnings[1], (OperationWarning{"short.txt", "90 / 100", 1}));
  EXPECT_EQ(report->warnings[2], (OperationWarning{"crc.txt", "Invalid checksum", 4}));
  EXPECT_EQ(report->warnings[3].kind, 6);
  EXPECT_EQ(report->warnings[3].detail, "지원하지 않는 아카이브입니다: strong encryption is not supported");
  EXPECT_EQ(testing::read_file(out_ / "docs/a.txt"), "A");
  EXPECT_EQ(testing::read_file(out_ / "docs/sub/b.txt"), "B");
  EXPECT_EQ(testing::read_file(out_ / "docs2/c.txt"), "C");
  // This is where "../evil.txt" would land if it were joined to the output folder as written.
  EXPECT_FALSE(fs::exists(dir_.path() / "out" / "evil.txt"));
  EXPECT_FALSE(fs::exists(out_ / "short.txt"));
  EXPECT_FALSE(fs::exists(out_ / "crc.txt"));
  EXPECT_TRUE(leftover_temps(dir_.path()).empty());

  // A selection by folder, with '\' as separator.
  fs::remove_all(out_);
  ExtractRequest docs = request(p);
  // Naming a folder selects the folder and all that lies below it. The match is on whole path
  // parts, so "docs" does not take in docs2.
  docs.entries = {"docs"};
  ASSERT_TRUE(run(docs));
  EXPECT_TRUE(fs::is_directory(out_ / "docs"));
  EXPECT_TRUE(fs::exists(out_ / "docs/sub/b.txt"));
  EXPECT_FALSE(fs::exists(out_ / "docs2"));
  fs::remove_all(out_);
  docs.entries = {"docs\\a.txt"};
  ASSERT_TRUE(run(docs));
  EXPECT_TRUE(fs::exists(out_ / "docs/a.txt"));
  // Picking one file brings its parent folder along, but not the other contents of that folder.
  EXPECT_FALSE(fs::exists(out_ / "docs/sub"));

  // Nothing selected: "ok" after a single final report.
  docs.entries = {"nothing"};
  auto none = run(docs);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, "ok");
  EXPECT_EQ(none->warning_count, 0u);
  // With nothing to do the total is 0, and the single report still gives 100 percent.
  EXPECT_EQ(progress_.reports, (std::vector<ProgressInfo>{{std::nullopt, 0, 0, 100}}));
}

TEST_F(ZipExtract, ConflictPoliciesAndFlatPaths) {
  const std::string p = write_extract_zip(dir_, "c.zip",
                                  {{.name = "a/report.txt", .data = "new report"},
                                   {.name = "b/report.txt", .data = "second report"},
                                   {.name = "notes", .data = "new notes"},
                                   {.name = "keep.txt", .data = "new keep"}});
  // Three of the four target names are taken before the run, so both an existing file and a second
  // entry of the same name have to be dealt with.
  fs::create_directories(out_);
  testing::write_file(out_ / "report.txt", "old report");
  testing::write_file(out_ / "notes", "old notes");
  testing::write_file(out_ / "keep.txt", "old keep");
  ExtractRequest r = request(p);
  // Dropping the folders makes a/report.txt and b/report.txt compete for one name in the output
  // folder.
  r.keep_paths = false;
  r.on_conflict = ConflictPolicy::Rename;
  // An override for a single name outranks the general policy, so keep.txt is skipped while the
  // others are renamed.
  r.conflict_overrides = {{"keep.txt", ConflictPolicy::Skip}};
  auto report = run(r);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, "ok");
  EXPECT_EQ(testing::read_file(out_ / "report.txt"), "old report");
  // The old report.txt stays, the first entry takes "(2)", and the second finds that taken by this
  // very run and takes "(3)".
  EXPECT_EQ(testing::read_file(out_ / "report (2).txt"), "new report");
  EXPECT_EQ(testing::read_file(out_ / "report (3).txt"), "second report");
  EXPECT_EQ(testing::read_file(out_ / "notes (2)"), "new notes");
  EXPECT_EQ(testing::read_file(out_ / "keep.txt"), "old keep");
  EXPECT_FALSE(fs::exists(out_ / "a"));
  // Skip leaves done short of total until the final report.
  const std::uint64_t total = 10 + 13 + 9 + 8;
  // The total is 40. The skipped keep.txt is the last entry and its 8 bytes are not counted, so
  // the report before the final one stands at 32.
  EXPECT_EQ(progress_.reports.back(), (ProgressInfo{std::nullopt, total, total, 100}));
  EXPECT_EQ(progress_.reports[progress_.reports.size() - 2].done, total - 8);

  // Overwrite replaces what was there, never what this run wrote: the
  // second report.txt of the run goes beside the first.
  r.on_conflict = ConflictPolicy::Overwrite;
  // Without the override keep.txt follows the general policy, so this time it is replaced.
  r.conflict_overrides.clear();
  auto again = run(r);
  ASSERT_TRUE(again);
  EXPECT_EQ(testing::read_file(out_ / "report.txt"), "new report");
  // The numbers 2 and 3 are still taken by files from the run before, so the next free one is 4.
  EXPECT_EQ(testing::read_file(out_ / "report (4).txt"), "second report");
  EXPECT_EQ(testing::read_file(out_ / "keep.txt"), "new keep");
  // Under Overwrite a file that had to be put beside another is reported, with its new name first
  // and its name in the archive as the detail. The Rename run above gave plain "ok", since
  // numbering was what it asked for.
  EXPECT_EQ(again->warnings, (std::vector<OperationWarning>{{"report (4).txt", "b/report.txt",
                                                              static_cast<std::uint8_t>(WarningKind::NameClash)}}));
}

TEST_F(ZipExtract, WrongPasswordStopsAtTheThirdEntry) {
  testing::write_file(dir_.path() / "1.txt", "one");
  testing::write_file(dir_.path() / "2.txt", "two");
  testing::write_file(dir_.path() / "3.txt", testing::sample_text(3000));
  // Two 7z calls build one archive, the first adding two plain entries and the second an encrypted
  // one. The wrong password therefore does not matter until the third entry.
  ASSERT_TRUE(testing::run_in(dir_.path(),
                              "7z a -tzip p.zip 1.txt 2.txt && 7z a -tzip -mem=AES256 -pright p.zip 3.txt"));
  ExtractRequest r = request((dir_.path() / "p.zip").string());
  r.password = "wrong";
  auto result = run(r);
  // A wrong password ends the run with an error and is not turned into a warning, as damage to a
  // single entry would be. Files finished before it are left in place.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ArchiveError("wrong_password", "비밀번호가 올바르지 않습니다."));
  EXPECT_EQ(testing::read_file(out_ / "1.txt"), "one");
  EXPECT_EQ(testing::read_file(out_ / "2.txt"), "two");
  EXPECT_FALSE(fs::exists(out_ / "3.txt"));
  r.password = "right";
  ASSERT_TRUE(run(r));
  EXPECT_EQ(testing::read_file(out_ / "3.txt"), testing::sample_text(3000));
}

TEST_F(ZipExtract, CancelMidEntryLeavesNoTemporaryFile) {
  // At 1 MiB the entry is large enough for progress to be reported while it is still being
  // written.
  const std::string big = testing::sample_text(1 << 20);
  const std::string p = write_extract_zip(dir_, "big.zip",
                                  {{.name = "first.txt", .data = "1"},
                                   {.name = "big.txt", .data = testing::deflate_raw(big), .method = 8, .plain = big},
                                   {.name = "after.txt", .data = "3"}});
  const CancelFlag cancel = make_cancel_flag();
  ExtractRequest r = request(p);
  progress_.reports.clear();
  auto result = UnzipBackend().extract(r, [&](ProgressInfo info) {
    // first.txt is 1 byte, so done is 1 when big.txt is announced. Waiting for more than 1 sets
    // the flag only after part of big.txt has been written.
    if (info.name == "big.txt" && info.done > 1) cancel->store(true);
  }, cancel);
  // A canceled extraction is a successful result with the status "canceled", unlike test_report
  // and virus_scan, which return an error. The caller can thus still see a report for the files
  // already written.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, "canceled");
  EXPECT_EQ(result->warning_count, 0u);
  EXPECT_TRUE(result->warnings.empty());
  // The finished entry stays, the one under way is removed and the one after it is not begun.
  EXPECT_TRUE(fs::exists(out_ / "first.txt"));
  EXPECT_FALSE(fs::exists(out_ / "big.txt"));
  EXPECT_FALSE(fs::exists(out_ / "after.txt"));
  EXPECT_TRUE(leftover_temps(dir_.path()).empty());
}

TEST_F(ZipExtract, EntryLargerThanListedStopsAtItsSize) {
  // The data inflates to 8 MiB while the entry lists 100 bytes.
  const std::string zeros(8 << 20, '\0');
  const std::string p = write_extract_zip(
      dir_, "bomb.zip",
      {{.name = "bomb.bin", .data = testing::deflate_raw(zeros, 9), .method = 8, .usize = 100, .plain = zeros}});
  // The overrun costs only this entry: the run itself succeeds and the entry is named in a
  // warning.
  auto report = run(request(p));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, "warning");
  ASSERT_EQ(report->warnings.size(), 1u);
  EXPECT_EQ(report->warnings[0],
            (OperationWarning{"bomb.bin", "entry data is longer than its declared size",
                              static_cast<std::uint8_t>(WarningKind::Write)}));
  // Nothing past the listed size was counted.
  ASSERT_FALSE(progress_.reports.empty());
  // Each report is checked, not just the last, so done may not go past the listed size even for a
  // moment.
  for (const ProgressInfo& info : progress_.reports) EXPECT_LE(info.done, 100u);
  EXPECT_FALSE(fs::exists(out_ / "bomb.bin"));
  EXPECT_TRUE(leftover_temps(dir_.path()).empty());
}

TEST_F(ZipExtract, NameNearTheLengthLimit) {
  std::string name;
  // Each round adds two characters of 3 bytes, so 41 rounds make 246 bytes and ".txt" brings it to
  // 250. Common Linux file systems allow 255. A temporary name made by adding ".bhtmp-" to the
  // full name would already be 257, so the temporary name cannot simply extend the final one.
  for (int i = 0; i < 41; ++i) name += "한글";
  name += ".txt";  // 250 bytes
  const std::string p = write_extract_zip(dir_, "long.zip", {{.name = name, .data = "long", .flags = 0x0800}});
  auto report = run(request(p));
  ASSERT_TRUE(report) << report.error().message;
  // On failure the first warning's detail is printed, because the status alone would not say what
  // the file system refused.
  EXPECT_EQ(report->status, "ok") << (report->warnings.empty() ? "" : report->warnings[0].detail.value_or(""));
  EXPECT_EQ(testing::read_file(out_ / name), "long");
  EXPECT_TRUE(leftover_temps(dir_.path()).empty());
}

TEST_F(ZipExtract, RealArchiveMatchesUnzip) {
  // Our extraction and Info-ZIP's of one tool-made archive give the same tree.
  fs::create_directories(dir_.path() / "src/sub");
  testing::write_file(dir_.path() / "src/a.txt", testing::sample_text(70000));
  testing::write_file(dir_.path() / "src/sub/b.txt", testing::sample_text(1234, 5));
  testing::write_file(dir_.path() / "src/sub/empty", "");
  // unzip makes the reference tree from the very archive that is extracted here, so the two
  // readers can differ only in how they read it.
  ASSERT_TRUE(testing::run_in(dir_.path(), "zip -qr t.zip src && unzip -qq t.zip -d ref"));
  auto report = run(request((dir_.path() / "t.zip").string()));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, "ok");
  // The files cover a larger one, one in a subfolder and an empty one, which must still be
  // created.
  for (const char* f : {"src/a.txt", "src/sub/b.txt", "src/sub/empty"}) {
    EXPECT_EQ(testing::read_file(out_ / f), testing::read_file(dir_.path() / "ref" / f)) << f;
  }
}

TEST_F(ZipExtract, FoldersMarkedOnlyByAttributesAreFolders) {
  // DOS folders without a trailing slash (attribute 0x10), one with a file
  // below it; and a Unix folder known only by its mode. bsdtar reads both.
  const fs::path msdos = fs::path(UNZIP_TEST_DATA) / "libarchive/zip_msdos.zip";
  const std::string unix_zip = (dir_.path() / "unix.zip").string();
  // The name "pics" has no slash, so only the mode marks it as a folder: octal 40755 in the upper
  // 16 bits of the attributes. The file stored below it can be written only if "pics" was made a
  // folder and not an empty file.
  ASSERT_TRUE(testing::run_in(dir_.path(), "python3 -c \"import zipfile\n"
                                           "z = zipfile.ZipFile('unix.zip', 'w')\n"
                                           "i = zipfile.ZipInfo('pics')\n"
                                           "i.create_system = 3\n"
                                           "i.external_attr = 0o40755 << 16\n"
                                           "z.writestr(i, '')\n"
                                           "z.writestr('pics/1.png', 'one')\n"
                                           "z.close()\""));
  const struct {
    std::string archive;
    std::set<std::string> folders;
    std::vector<std::string> files;
  } cases[] = {
      {msdos.string(), {"def", "ghi", "jkl", "mno"}, {"abc", "def/foo"}},
      {unix_zip, {"pics"}, {"pics/1.png"}},
  };
  for (const auto& c : cases) {
    auto listed = UnzipBackend().list(c.archive, std::nullopt);
    ASSERT_TRUE(listed) << listed.error().message;
    // Sets are compared, so the order in which an archive lists its folders does not matter, but a
    // missing or an extra folder does.
    std::set<std::string> folders;
    for (const ArchiveEntry& e : *listed)
      if (e.is_dir) folders.insert(e.name);
    EXPECT_EQ(folders, c.folders) << c.archive;

    // The output of the case before is removed, so a folder found afterwards was made by this
    // archive.
    fs::remove_all(out_);
    auto report = run(request(c.archive));
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->status, "ok") << c.archive;
    for (const std::string& f : c.folders) EXPECT_TRUE(fs::is_directory(out_ / f)) << f;
    for (const std::string& f : c.files) EXPECT_TRUE(fs::is_regular_file(out_ / f)) << f;
    fs::remove_all(dir_.path() / "ref");
    ASSERT_TRUE(testing::run_in(dir_.path(), "mkdir ref && bsdtar -xf '" + c.archive + "' -C ref"));
    // Checking the same folders in bsdtar's output tests the expectation itself, apart from what
    // this engine makes of the archive.
    for (const std::string& f : c.folders) EXPECT_TRUE(fs::is_directory(dir_.path() / "ref" / f)) << f;
  }
}

}  // namespace
}  // namespace boxhaven
