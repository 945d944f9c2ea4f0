/*
 * Runs in-place archive edits through UnzipBackend and checks the rewritten files. Each test
 * builds an archive in its own temporary folder, with zip, 7z or bytes put together in memory, and
 * passes its path to the fixture's edit helper with new files, names to delete or neither. The
 * result is then read back in two ways: by external tools (unzip, 7z, zipinfo), which show that
 * other programs accept it, and by the zipio reader, which shows raw header fields. An edit that
 * asks for nothing still rewrites the archive, and several tests use that to see what copying
 * alone does to an entry. Failed and canceled edits must leave the archive's bytes unchanged and
 * no temporary file behind.
 */
#include <algorithm>
#include <iterator>
#include <map>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backend/unzip/create.hpp"
#include "boxhaven-archive/outfile.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "zip_tool_checks.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;
using testing::cat;
using testing::ExpectedEntry;
using testing::read_file;
using testing::shell_quote;
using testing::write_file;

zipio::ZipArchive open_edit_archive(const fs::path& path) {
  // The path must hold a readable archive, because both results are dereferenced right after their
  // expectations. ASSERT macros cannot be used here, as they need a function that returns void.
  auto source = zipio::open_file_source(path);
  EXPECT_TRUE(source);
  auto archive = zipio::ZipArchive::open(std::move(*source));
  EXPECT_TRUE(archive) << (archive ? "" : archive.error().describe());
  return std::move(*archive);
}

// Gives a reference, not a copy. Callers that pass a temporary archive copy the info or read a
// field within the same statement; those that keep the reference keep the archive in a variable as
// well.
const zipio::ZipEntryInfo& entry_of(const zipio::ZipArchive& archive, std::size_t index) { return *archive.entry(index).value(); }

// unzip -t and 7z t, for archives whose names or methods Python's zipfile
// does not read; empty when both pass.
std::string test_failures(const fs::path& archive, const std::string& password_7z = {}) {
  std::string failures;
  int status = 0;
  // With standard input at /dev/null, a tool that reads an answer from it gets end of file instead
  // of waiting.
  std::string out = testing::capture(cat({"unzip -t ", shell_quote(archive.string()), " </dev/null"}), &status);
  // unzip exits with 1 even for a mere warning, so warnings count as failures here too.
  if (status != 0) failures += cat({"unzip -t: ", out, "\n"});
  // Only 7z is given the password; without one the -p switch is left out altogether.
  const std::string pw = password_7z.empty() ? "" : cat({" -p", shell_quote(password_7z)});
  out = testing::capture(cat({"7z t", pw, " ", shell_quote(archive.string()), " </dev/null"}), &status);
  if (status != 0) failures += cat({"7z t: ", out, "\n"});
  return failures;
}

class EditTest : public ::testing::Test {
 protected:
  fs::path path(const std::string& rel = {}) const { return dir_.path() / rel; }

  // Runs one edit with a fresh backend. The hook sees each progress report while the edit is still
  // running, so a test can act in the middle of it, for instance by setting the cancel flag; the
  // reports vector is for looking at them afterwards.
  Result<OperationReport> edit(const EditRequest& request, std::vector<ProgressInfo>* reports = nullptr,
                               std::function<void(const ProgressInfo&)> hook = {},
                               CancelFlag cancel = make_cancel_flag()) {
    return UnzipBackend().edit(
        request,
        [&](ProgressInfo info) {
          // The hook has to come first, since the next line moves the info away.
          if (hook) hook(info);
          if (reports) reports->push_back(std::move(info));
        },
        std::move(cancel));
  }

  // Temporary files left anywhere under the test folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    // The walk is recursive because a temporary file may lie beside the archive in a subfolder
    // such as work/ or real/, not only at the top.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (e.path().filename().string().find(".bhtmp-") != std::string::npos) names.push_back(e.path().string());
    }
    return names;
  }

  testing::TempDir dir_;
};

// ---- deletes, replacements and additions over an archive made by zip -----

class EditTableTest : public EditTest {
 protected:
  void SetUp() override {
    // The names are chosen to collide: photos is a prefix of photos2, and a.jpg is in both. Under
    // new/, a.jpg replaces an old file, c.jpg has no old counterpart, and the old b.jpg has no new
    // one. photo.jpg and Photo.JPG sit side by side, which needs a file system that tells case
    // apart.
    fs::create_directories(path("src/photos"));
    fs::create_directories(path("src/photos2"));
    write_file(path("src/photos/a.jpg"), "old a");
    write_file(path("src/photos/b.jpg"), "old b");
    write_file(path("src/photos2/a.jpg"), "other a");
    write_file(path("src/photo.jpg"), testing::sample_text(70000, 2));
    write_file(path("src/other.txt"), "other");
    fs::create_directories(path("new/photos"));
    write_file(path("new/photos/a.jpg"), "new a");
    write_file(path("new/photos/c.jpg"), "new c");
    write_file(path("new/photo.jpg"), "new photo");
    write_file(path("new/Photo.JPG"), "upper case");
    // The second zip call reads the archive comment from its standard input.
    ASSERT_TRUE(testing::run_in(path("src"), "zip -q -r ../book.zip photos photos2 photo.jpg other.txt && "
                                             "echo 'a comment' | zip -q -z ../book.zip"));
    auto archive = open_edit_archive(path("book.zip"));
    // The comment has to be there before the edits, or the later check that it is gone would prove
    // nothing.
    ASSERT_EQ(archive.comment(), "a comment");
    for (std::size_t i = 0; i < archive.size(); ++i) original_.push_back(entry_of(archive, i).raw_name);
    // Two folder entries, three files inside them and two loose files make 7.
    ASSERT_EQ(original_.size(), 7u);
  }

  // The folder's entries as gathering lists them.
  std::vector<ExpectedEntry> folder_entries(const std::string& name) const {
    // An entry with no path stands for a folder, which has no content to compare.
    std::vector<ExpectedEntry> entries = {{name + "/", std::nullopt}};
    for (const auto& e : fs::directory_iterator(path("new") / name)) {
      entries.push_back({name + "/" + e.path().filename().string(), e.path()});
    }
    return entries;
  }

  // Stored names in archive order, filled by SetUp. The expected result of each row is built from
  // this list.
  std::vector<std::string> original_;
};

TEST_F(EditTableTest, DeletesReplacementsAndAdditions) {
  // The inputs and deletes make up the request, while removed and added describe the outcome:
  // entries gone from their old place and entries appended after the kept ones. A replaced file is
  // in both.
  struct Row {
    const char* label;
    std::vector<std::string> inputs;  // under new/
    std::vector<std::string> deletes;
    std::vector<std::string> removed;  // stored names
    std::vector<ExpectedEntry> added;
  };
  // In the replaced folder row, photos/ and photos/a.jpg leave their old places, photos/b.jpg
  // stays where it was, and photos/, a.jpg and c.jpg follow at the end: 7 - 2 + 3 = 8 entries. A
  // delete that matches nothing, such as "no such entry", is no error, as every row must end with
  // status ok.
  const std::vector<Row> rows = {
      {"a folder by its name, and nothing of photos2", {}, {"photos"}, {"photos/", "photos/a.jpg", "photos/b.jpg"}, {}},
      {"a trailing slash matches nothing", {}, {"photos/"}, {}, {}},
      {"photos2 alone", {}, {"photos2"}, {"photos2/", "photos2/a.jpg"}, {}},
      {"backslashes separate", {}, {"photos\\a.jpg", "no such entry"}, {"photos/a.jpg"}, {}},
      {"case matters", {"Photo.JPG"}, {}, {}, {{"Photo.JPG", path("new/Photo.JPG")}}},
      {"a replaced file moves to the end", {"photo.jpg"}, {}, {"photo.jpg"}, {{"photo.jpg", path("new/photo.jpg")}}},
      {"a replaced folder keeps what the new one lacks", {"photos"}, {}, {"photos/", "photos/a.jpg"},
       folder_entries("photos")},
      {"nothing asked: every entry in its order", {}, {}, {}, {}},
      {"everything deleted", {}, {"photos", "photos2", "photo.jpg", "other.txt"}, original_, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const fs::path archive = path("work/book.cbz");
    // Each row starts again from a new copy of book.zip, so no edit sees the result of an earlier
    // one.
    fs::remove_all(path("work"));
    fs::create_directories(path("work"));
    fs::copy_file(path("book.zip"), archive);
    EditRequest request{.archive = archive.string(), .deletes = row.deletes};
    for (const std::string& input : row.inputs) request.inputs.push_back(path("new/" + input).string());

    std::vector<ProgressInfo> reports;
    auto report = edit(request, &reports);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->status, "ok");
    ASSERT_FALSE(reports.empty());
    // The closing report carries no entry name and stands at 100 percent.
    EXPECT_EQ(reports.back().name, std::nullopt);
    EXPECT_EQ(reports.back().percent, 100);

    std::vector<ExpectedEntry> expected;
    // Kept entries come first, in their original order and with the content they had under src/,
    // and the added ones follow.
    for (const std::string& name : original_) {
      if (std::find(row.removed.begin(), row.removed.end(), name) != row.removed.end()) continue;
      expected.push_back({name, name.ends_with('/') ? std::nullopt : std::optional(path("src/" + name))});
    }
    expected.insert(expected.end(), row.added.begin(), row.added.end());
    const std::string failures = testing::tool_failures(archive, expected, std::nullopt);
    if (expected.empty()) {
      // unzip -t calls an empty archive a warning; the others accept it.
      EXPECT_TRUE(failures.starts_with("unzip -t: ") && failures.find("zipfile is empty") != std::string::npos &&
                  failures.find("7z t:") == std::string::npos && failures.find("zipfile:") == std::string::npos)
          << failures;
    } else {
      EXPECT_EQ(failures, "");
    }
    // SetUp saw the comment in place, so an empty one here shows that the edit drops it, even in
    // the row that asks for nothing.
    EXPECT_EQ(open_edit_archive(archive).comment(), "");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(EditTest, CancelLeavesTheArchiveAsItWas) {
  fs::create_directories(path("in"));
  write_file(path("in/old.txt"), "old");
  ASSERT_TRUE(testing::run_in(path("in"), "zip -q ../a.zip old.txt"));
  const std::string before = read_file(path("a.zip"));
  // A path that does not exist goes in ahead of the real files, so the checks below also show that
  // a canceled report carries no warnings even with such an input.
  EditRequest request{.archive = path("a.zip").string(), .inputs = {path("missing").string()}};
  for (int i = 1; i <= 5; ++i) {
    const std::string name = cat({"f", std::to_string(i), ".txt"});
    write_file(path("in/" + name), testing::sample_text(3000, static_cast<unsigned>(i)));
    request.inputs.push_back(path("in/" + name).string());
  }
  const CancelFlag cancel = make_cancel_flag();
  // The flag is set from inside the progress callback, at the third of five new files, so the
  // cancel arrives when work has begun but files are still waiting. The flag captured here and the
  // one handed to edit must share one state for the store to be seen.
  auto report = edit(request, nullptr, [&](const ProgressInfo& info) {
    if (info.name == "f3.txt") cancel->store(true);
  }, cancel);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, "canceled");
  EXPECT_EQ(report->warning_count, 0u);
  EXPECT_TRUE(report->warnings.empty());
  // Compared inside EXPECT_TRUE, so a mismatch does not print the archive's raw bytes.
  EXPECT_TRUE(read_file(path("a.zip")) == before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(pending_temp_count(), 0u);
}

TEST_F(EditTest, FailuresLeaveTheArchiveAsItWas) {
  const std::string zip = testing::build_zip({{.name = "a.txt", .data = "aaaa"}, {.name = "b.txt", .data = "bbbb"}});
  std::string broken = zip;
  // A local header has 30 fixed bytes; with 5 bytes of name and 4 of data, the second one begins
  // at 39. Only its first byte changes, and the central directory still lists both entries.
  broken[30 + 5 + 4] = 'X';  // the second entry's local header signature
  struct Row {
    const char* label;
    std::string bytes;
    std::vector<std::string> inputs;
    const char* code;
    const char* message_start;
  };
  // The first row asks for no change, yet must fail, because kept entries are read in order to be
  // copied. In the second, /proc/self/mem can be opened, but reading from its start fails as
  // nothing is mapped at address 0; unlike a file without read permission, this also works when
  // the tests run as root.
  const std::vector<Row> rows = {
      {"a kept entry without its local header", broken, {}, "corrupt", "아카이브가 손상되었습니다: "},
      {"a new file that cannot be read", zip, {"/proc/self/mem"}, "io_error", "원본을 읽지 못했습니다: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    write_file(path("a.zip"), row.bytes);
    auto report = edit({.archive = path("a.zip").string(), .inputs = row.inputs});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().code, row.code);
    // Only the start is compared, since details of the failure follow the colon.
    EXPECT_TRUE(report.error().message.starts_with(row.message_start)) << report.error().message;
    EXPECT_TRUE(read_file(path("a.zip")) == row.bytes);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// ---- what a copy keeps ------------------------------------------------------

TEST_F(EditTest, LegacyNamesKeepTheirBytesFlagsAndUnicodePath) {
  const std::string euc_kr = "\xB0\xA1.jpg";  // 가.jpg
  // In code page 437 the byte 0x80 is a Latin letter, so this entry can only read as 한.txt through
  // its Unicode path field. That field holds a CRC of the raw name, so it stays valid only while
  // the name's bytes are copied unchanged.
  const std::string cp437 = "\x80.txt";
  write_file(path("a.zip"), testing::build_zip({
                                {.name = euc_kr, .data = "ga"},
                                {.name = cp437, .data = "han", .extra = testing::unicode_path_field(cp437, "한.txt")},
                            }));
  write_file(path("새 파일.txt"), "new");
  auto report = edit({.archive = path("a.zip").string(), .inputs = {path("새 파일.txt").string()}});
  ASSERT_TRUE(report) << report.error().message;

  auto archive = open_edit_archive(path("a.zip"));
  ASSERT_EQ(archive.size(), 3u);
  EXPECT_EQ(entry_of(archive, 0).raw_name, euc_kr);
  // Bit 11 (0x0800) declares a name to be UTF-8. Set on a copied entry, it would make readers
  // decode legacy bytes as UTF-8, so it must stay clear there, while the newly added name must
  // have it.
  EXPECT_EQ(entry_of(archive, 0).flags & 0x0800, 0);
  EXPECT_EQ(entry_of(archive, 1).raw_name, cp437);
  EXPECT_EQ(entry_of(archive, 1).flags & 0x0800, 0);
  EXPECT_EQ(entry_of(archive, 1).name, "한.txt");
  EXPECT_EQ(entry_of(archive, 2).flags & 0x0800, 0x0800);
  auto listing = UnzipBackend().list(path("a.zip").string(), std::nullopt);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), 3u);
  EXPECT_EQ(listing->at(0).name, "가.jpg");
  EXPECT_EQ(listing->at(2).name, "새 파일.txt");
  // Lookup goes by the decoded name that the listing shows, although the archive still stores the
  // EUC-KR bytes.
  EXPECT_EQ(UnzipBackend().read_entry(path("a.zip").string(), "가.jpg", std::nullopt).value(), (Bytes{'g', 'a'}));
  EXPECT_EQ(test_failures(path("a.zip")), "");
}

TEST_F(EditTest, OldMethodsStayReadable) {
  for (const char* name : {"pkzip/implode.zip", "pkzip/shrink.zip", "zip2/implode.zip"}) {
    SCOPED_TRACE(name);
    // All three samples are copied to the same old.zip, hence the overwrite.
    fs::copy_file(fs::path(UNZIP_TEST_DATA) / name, path("old.zip"), fs::copy_options::overwrite_existing);
    // Nothing is added or deleted, so this is purely a test of copying: the imploded and shrunk
    // data must still unpack in both tools.
    ASSERT_TRUE(edit({.archive = path("old.zip").string()}));
    EXPECT_EQ(test_failures(path("old.zip")), "");
  }
}

// Sets the DOS date of every header to 0 (month 0: not a valid date).
void clear_dates(const fs::path& zip) {
  std::string bytes = read_file(zip);
  // Each hit on "PK" is checked against the full four-byte signature. Replacing two bytes with two
  // keeps every offset valid, so the scan can go on in the same string.
  for (std::size_t at = 0; (at = bytes.find("PK", at)) != std::string::npos; at += 2) {
    // The date is at offset 12 in a local header and at 14 in a central one, which has two more
    // bytes in front for the version that made it. The length is given to std::string because a
    // literal of null bytes would end at the first.
    if (bytes.compare(at, 4, "PK\x03\x04") == 0) bytes.replace(at + 12, 2, std::string(2, '\0'));
    if (bytes.compare(at, 4, "PK\x01\x02") == 0) bytes.replace(at + 14, 2, std::string(2, '\0'));
  }
  write_file(zip, bytes);
}

TEST_F(EditTest, TraditionallyEncryptedEntriesKeepTheirPassword) {
  const std::string text = testing::sample_text(150000, 7);
  write_file(path("f.txt"), "secret text");
  write_file(path("new.txt"), text);
  // Written to a pipe, zip sets flag bit 3 and checks passwords against the time.
  ASSERT_TRUE(testing::run_in(path(), "zip -q -P pw - f.txt > stream.zip"));
  fs::copy_file(path("stream.zip"), path("undated.zip"));
  // Only the date is cleared. The time stays, and with it the value that the password is checked
  // against.
  clear_dates(path("undated.zip"));
  ASSERT_FALSE(entry_of(open_edit_archive(path("undated.zip")), 0).dos_valid);

  for (const char* name : {"stream.zip", "undated.zip"}) {
    SCOPED_TRACE(name);
    // A copy, because the temporary archive is gone after this statement and the file is about to
    // be rewritten.
    const zipio::ZipEntryInfo before = entry_of(open_edit_archive(path(name)), 0);
    // Bit 0 marks an encrypted entry and bit 3 sizes and CRC that follow the data.
    ASSERT_EQ(before.flags & 0x0009, 0x0009);
    auto report = edit({.archive = path(name).string(), .inputs = {path("new.txt").string()}, .password = "pw"});
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(testing::tool_failures(path(name), {{"f.txt", path("f.txt")}, {"new.txt", path("new.txt")}}, "pw"), "");
    const std::string extracted = testing::capture(cat({"unzip -p -P pw ", shell_quote(path(name).string()), " f.txt"}));
    EXPECT_EQ(extracted, "secret text");
    auto archive = open_edit_archive(path(name));
    const zipio::ZipEntryInfo& kept = entry_of(archive, 0);
    // With bit 3 set, the check byte inside the encrypted header is compared with the high byte of
    // the DOS time, otherwise with that of the CRC. Dropping the bit or changing the time, for
    // instance while tidying an invalid date, would make tools reject the right password.
    EXPECT_EQ(kept.flags & 0x0009, 0x0009);
    EXPECT_EQ(kept.dos_time, before.dos_time);
    EXPECT_EQ(kept.dos_date, before.dos_date);
  }

  // New files: deflate at level 5, traditionally encrypted with a password
  // (12 header bytes before the data), plain without one.
  const std::size_t level5 = testing::deflate_raw(text, 5).size();
  // If levels 5 and 6 gave the same size, the size check below could not tell which one was used.
  ASSERT_NE(level5, testing::deflate_raw(text, 6).size());
  const zipio::ZipEntryInfo added = entry_of(open_edit_archive(path("stream.zip")), 1);
  EXPECT_EQ(added.method, 8);
  EXPECT_TRUE(added.encrypted);
  EXPECT_EQ(added.compressed_size, level5 + 12);
  const std::string info = testing::capture(cat({"zipinfo -v ", shell_quote(path("stream.zip").string()), " new.txt"}));
  // The text includes zipinfo's column padding, so the number of spaces matters.
  EXPECT_NE(info.find("compression method:                             deflated"), std::string::npos) << info;
  EXPECT_NE(info.find("file security status:                           encrypted"), std::string::npos) << info;

  // Added again without a password, it replaces the encrypted one.
  ASSERT_TRUE(edit({.archive = path("stream.zip").string(), .inputs = {path("new.txt").string()}}));
  // The replacement is appended again after the kept f.txt, so its index is still 1.
  const zipio::ZipEntryInfo plain = entry_of(open_edit_archive(path("stream.zip")), 1);
  EXPECT_FALSE(plain.encrypted);
  EXPECT_EQ(plain.compressed_size, level5);
}

TEST_F(EditTest, AesEntriesKeepTheirPassword) {
  write_file(path("f.txt"), testing::sample_text(20000, 4));
  write_file(path("new.txt"), "added");
  ASSERT_TRUE(testing::run_in(path(), "7z a -tzip -mem=AES256 -ppw aes.zip f.txt"));
  // No password is given, so the AES entry has to be carried over without being decrypted.
  ASSERT_TRUE(edit({.archive = path("aes.zip").string(), .inputs = {path("new.txt").string()}}));
  int status = 0;
  const std::string out = testing::capture(cat({"7z t -ppw ", shell_quote(path("aes.zip").string())}), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(testing::capture(cat({"7z x -so -ppw ", shell_quote(path("aes.zip").string()), " f.txt 2>/dev/null"})),
            read_file(path("f.txt")));
  auto archive = open_edit_archive(path("aes.zip"));
  ASSERT_EQ(archive.size(), 2u);
  ASSERT_TRUE(entry_of(archive, 0).aes);
  // Strength 3 is the AES extra field's value for a 256-bit key.
  EXPECT_EQ(entry_of(archive, 0).aes->strength, 3);
}

// The mode column of zipinfo's listing, by entry name.
std::map<std::string, std::string> zipinfo_modes(const fs::path& zip) {
  std::map<std::string, std::string> modes;
  std::istringstream lines(testing::capture(cat({"zipinfo ", shell_quote(zip.string())})));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    // An entry line has nine columns, from the mode to the name, and a Unix mode such as
    // -rwxr-xr-x is 10 characters long; this skips the header and totals lines. The name is taken
    // as the last word, so names with spaces would not work here.
    if (w.size() >= 9 && w[0].size() == 10) modes[w.back()] = w[0];
  }
  return modes;
}

TEST_F(EditTest, PermissionsOfCopiedEntries) {
  fs::create_directories(path("src/unix"));
  write_file(path("src/unix/run.sh"), "#!/bin/sh\n");
  write_file(path("src/unix/secret.txt"), "s");
  fs::permissions(path("src/unix/run.sh"), static_cast<fs::perms>(0755));
  fs::permissions(path("src/unix/secret.txt"), static_cast<fs::perms>(0640));
  fs::permissions(path("src/unix"), static_cast<fs::perms>(0750));
  ASSERT_TRUE(testing::run_in(path("src"), "zip -q -r ../unix.zip unix"));
  // The high byte names the host system, 0 for MS-DOS, 0x0B for NTFS and 3 for Unix, and the low
  // byte is the version, so 0x14 is 2.0 and 0x1E is 3.0.
  const std::uint16_t msdos = 0x0014, ntfs = 0x0B14, unix = 0x031E;
  // DOS attributes are in the low byte of the external field: 0x01 read-only, 0x10 directory, 0x20
  // archive, so 0x21 is a read-only file and 0x11 a read-only folder. A Unix mode belongs in the
  // upper 16 bits, which are zero for nomode.txt although it claims to come from Unix.
  write_file(path("dos.zip"), testing::build_zip({
                                  {.name = "dos.txt", .data = "d", .made_by = msdos, .external = 0x20},
                                  {.name = "ro.txt", .data = "r", .made_by = msdos, .external = 0x21},
                                  {.name = "dir/", .data = "", .made_by = msdos, .external = 0x10},
                                  {.name = "rodir/", .data = "", .made_by = msdos, .external = 0x11},
                                  {.name = "zero.txt", .data = "z", .made_by = msdos, .external = 0},
                                  {.name = "ntfs.txt", .data = "n", .made_by = ntfs, .external = 0x20},
                                  {.name = "nomode.txt", .data = "u", .made_by = unix, .external = 0x20},
                              }));
  for (const char* name : {"unix.zip", "dos.zip"}) {
    ASSERT_TRUE(edit({.archive = path(name).string()}));
    EXPECT_EQ(test_failures(path(name)), "") << name;
  }
  const std::map<std::string, std::string> expected_unix = {
      {"unix/", "drwxr-x---"}, {"unix/run.sh", "-rwxr-xr-x"}, {"unix/secret.txt", "-rw-r-----"}};
  // MS-DOS entries with attributes get modes by kind: 664 for a file, 775 for a folder, and 444 or
  // 555 when read-only. Attributes of zero, an NTFS host or a Unix entry without a mode all give
  // 644.
  const std::map<std::string, std::string> expected_dos = {
      {"dos.txt", "-rw-rw-r--"},  {"ro.txt", "-r--r--r--"},   {"dir/", "drwxrwxr-x"},  {"rodir/", "dr-xr-xr-x"},
      {"zero.txt", "-rw-r--r--"}, {"ntfs.txt", "-rw-r--r--"}, {"nomode.txt", "-rw-r--r--"}};
  EXPECT_EQ(zipinfo_modes(path("unix.zip")), expected_unix);
  EXPECT_EQ(zipinfo_modes(path("dos.zip")), expected_dos);
}

// An edit, and a creation over an existing archive, keep the archive's mode,
// its owner and the link it was reached by; the linked file gets the bytes.
TEST_F(EditTest, RewritesKeepTheArchivesModeOwnerAndLink) {
  fs::create_directories(path("src/pics"));
  write_file(path("src/pics/1.jpg"), "one");
  write_file(path("src/added.txt"), "added");
  fs::create_directories(path("real"));
  ASSERT_TRUE(testing::run_in(path("src"), "zip -q -r ../real/book.zip pics"));
  ASSERT_EQ(::chmod(path("real/book.zip").c_str(), 0600), 0);
  const bool root = ::geteuid() == 0;
  // Giving a file to another owner takes root, so ownership is set and later checked only then.
  if (root) { ASSERT_EQ(::chown(path("real/book.zip").c_str(), 65534, 65534), 0); }
  // The target is relative to the link's own folder, and the test later expects exactly this text
  // back.
  fs::create_symlink("real/book.zip", path("book.zip"));
  const auto listing = [&](const char* name) {
    // Without the header line, which names the archive.
    const std::string text = testing::capture(cat({"unzip -l ", shell_quote(path(name).string())}));
    // If there is no newline, npos + 1 wraps to 0 and the whole text is kept.
    return text.substr(text.find('\n') + 1);
  };
  // Run after both the edit and the creation. Equal listings through the link and through the real
  // path show that the link still leads to the rewritten file, and the search for the entry shows
  // that the rewrite reached it.
  const auto expect_kept = [&](const char* step, const std::string& entry) {
    EXPECT_TRUE(fs::is_symlink(path("book.zip"))) << step;
    EXPECT_EQ(fs::read_symlink(path("book.zip")), "real/book.zip") << step;
    EXPECT_NE(listing("real/book.zip").find(entry), std::string::npos) << step << listing("real/book.zip");
    EXPECT_EQ(listing("book.zip"), listing("real/book.zip")) << step;
    struct stat st {};
    ASSERT_EQ(::stat(path("real/book.zip").c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type. A new file put in the archive's
    // place would not have this mode or owner by itself.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << step;
    if (root) { EXPECT_EQ(std::pair(st.st_uid, st.st_gid), std::pair(65534u, 65534u)) << step; }
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << step;
  };

  auto edited = edit({.archive = path("book.zip").string(), .inputs = {path("src/added.txt").string()}});
  ASSERT_TRUE(edited) << edited.error().message;
  expect_kept("edit", "added.txt");

  CreateRequest again;
  again.output = path("book.zip").string();
  again.inputs = {path("src/pics").string()};
  again.level = 6;
  auto created = UnzipBackend().create(again, {}, make_cancel_flag());
  ASSERT_TRUE(created) << created.error().message;
  expect_kept("create", "pics/1.jpg");
  // Unlike an edit, a creation starts from its own inputs alone, so the file added in the first
  // step must be gone.
  EXPECT_EQ(listing("real/book.zip").find("added.txt"), std::string::npos);
}

}  // namespace
}  // namespace boxhaven
