// RAR books through the libarchive-backed handler, checked against bsdtar.

#include <map>
#include <set>

#include <zlib.h>

#include <gtest/gtest.h>

#include "boxhaven-archive/sevenzip.hpp"
#include "engine.hpp"
#include "extract_callback.hpp"
#include "test_util.hpp"

using namespace boxhaven;
using namespace boxhaven::sz;
using sztest::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path RAR_DATA = fs::path(SZ_TEST_DATA) / "rar";

// The link entries of the samples, as bsdtar -tv shows them.
const std::set<std::string> LINKS = {"testlink", "表だよ/ファイル", "𝓈𝓎𝓂𝓁𝒾𝓃𝓀.txt", "𝒹𝒾𝓇_𝓈𝓎𝓂𝓁𝒾𝓃𝓀", "𝒽𝒶𝓇𝒹𝓁𝒾𝓃𝓀.txt"};

// Takes the sample's name without its extension.
std::string sample(const std::string& name) { return (RAR_DATA / (name + ".rar")).string(); }

std::string bsdtar_entry(const std::string& archive, const std::string& entry) {
  // The UTF-8 locale lets bsdtar match and print names that are not ASCII. The arguments stand in
  // single quotes, so a name with a quote in it would break the command. Error output is dropped;
  // a failed run shows up as missing or short text in the comparison.
  return sztest::capture("LC_ALL=C.UTF-8 bsdtar -xOf '" + archive + "' '" + entry + "' 2>/dev/null");
}

// Returns the names sorted, so a caller has to sort its own list before comparing.
std::vector<std::string> bsdtar_names(const std::string& archive) {
  std::vector<std::string> names;
  const std::string out = sztest::capture("LC_ALL=C.UTF-8 bsdtar -tf '" + archive + "' 2>/dev/null");
  std::size_t at = 0;
  while (at < out.size()) {
    const auto nl = out.find('\n', at);
    std::string line = out.substr(at, nl - at);
    // bsdtar marks folders with a trailing '/', which the backend's listing does not have.
    if (!line.empty() && line.back() == '/') line.pop_back();
    names.push_back(line);
    // A last line without a newline has been taken whole by substr. Going on would set at to npos
    // + 1, which wraps to 0, and the loop would start over without end.
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Holds one backend on the default engine path; without an engine the tests are skipped, not
// failed.
class RarBooks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sztest::engine_present()) GTEST_SKIP() << "no 7-Zip engine";
  }
  SevenZipBackend backend{SevenZipBackend::default_dll_path(std::nullopt)};
};

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

}  // namespace

// bsdtar serves as the reference: for each sample the sorted names must agree, and then the bytes
// of every entry that is neither a folder nor a known link.
TEST_F(RarBooks, ListAndReadMatchBsdtar) {
  for (const char* name :
       {"test_read_format_rar", "test_read_format_rar_compress_normal", "test_read_format_rar_unicode",
        "test_read_format_rar5_compressed", "test_read_format_rar5_multiple_files", "test_read_format_rar5_solid",
        "test_read_format_rar5_unicode"}) {
    SCOPED_TRACE(name);
    const std::string archive = sample(name);
    auto listed = backend.list(archive, std::nullopt);
    ASSERT_TRUE(listed) << listed.error().message;
    std::vector<std::string> names;
    for (const auto& e : *listed) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, bsdtar_names(archive));
    for (const auto& e : *listed) {
      // bsdtar -O prints link entries as runs of zeros (one of them endless).
      if (e.is_dir || LINKS.contains(e.name)) continue;
      // No CRC and a packed size of 0 are what the listing gives for these archives. Code that
      // shows or checks these fields has to cope with both being absent.
      EXPECT_FALSE(e.crc);
      EXPECT_EQ(e.packed_size, 0u);
      EXPECT_FALSE(e.modified.empty()) << e.name;
      auto bytes = backend.read_entry(archive, e.name, std::nullopt);
      ASSERT_TRUE(bytes) << e.name << ": " << bytes.error().message;
      EXPECT_EQ(text(*bytes), bsdtar_entry(archive, e.name)) << e.name;
      // The size in the listing must agree with the bytes actually decoded, not merely with
      // bsdtar's output.
      EXPECT_EQ(bytes->size(), e.size) << e.name;
    }
  }
}

// The samples mix plain and encrypted entries. A locked entry must not keep the plain ones from
// being read, and no password is needed for those.
TEST_F(RarBooks, EncryptedEntriesAskForTheirPassword) {
  for (const char* sample_name : {"test_read_format_rar4_encrypted", "test_read_format_rar5_encrypted"}) {
    SCOPED_TRACE(sample_name);
    const std::string archive = sample(sample_name);
    for (const char* plain : {"a.txt", "c.txt"}) {
      auto bytes = backend.read_entry(archive, plain, std::nullopt);
      ASSERT_TRUE(bytes) << plain << ": " << bytes.error().message;
      EXPECT_EQ(text(*bytes), bsdtar_entry(archive, plain));
    }
    for (const char* locked : {"b.txt", "d.txt"}) {
      auto missing = backend.read_entry(archive, locked, std::nullopt);
      ASSERT_FALSE(missing) << locked;
      // The whole error is compared, message included, so a change to the wording breaks this test
      // too.
      EXPECT_EQ(missing.error(), ArchiveError(codes::PASSWORD_REQUIRED, "이 아카이브는 암호가 필요합니다.")) << locked;
      // A password cannot open it here: it is a wrong one.
      auto given = backend.read_entry(archive, locked, "password");
      ASSERT_FALSE(given) << locked;
      EXPECT_EQ(given.error(), ArchiveError(codes::WRONG_PASSWORD, "암호가 올바르지 않습니다.")) << locked;
    }
  }
}

// Copies of RAR samples under foreign extensions must still open. book.zip is the telling case:
// choosing a handler by extension would send it to the ZIP one.
TEST_F(RarBooks, RenamedCopies) {
  TempDir d;
  const std::string src = sample("test_read_format_rar5_multiple_files");
  for (const char* name : {"book.cbr", "book.r00", "book.zip"}) fs::copy_file(src, d / name);
  fs::copy_file(sample("test_read_format_rar"), d / "old.cbr");

  // The RAR signature decides, whatever the name says.
  for (const char* name : {"book.cbr", "book.r00", "book.zip"}) {
    auto page = backend.read_entry((d / name).string(), "test3.bin", std::nullopt);
    ASSERT_TRUE(page) << name << ": " << page.error().message;
    EXPECT_EQ(text(*page), bsdtar_entry(src, "test3.bin"));
  }
  // A second sample under .cbr, this time with the entry inside a folder.
  auto old = backend.read_entry((d / "old.cbr").string(), "testdir/test.txt", std::nullopt);
  ASSERT_TRUE(old) << old.error().message;
  EXPECT_EQ(text(*old), bsdtar_entry(sample("test_read_format_rar"), "testdir/test.txt"));
}

TEST_F(RarBooks, ExtractsEverythingAndStopsOnCancel) {
  const std::string archive = sample("test_read_format_rar_compress_normal");
  TempDir out;
  ExtractRequest r;
  r.archive = archive;
  r.output_dir = out.path().string();
  // An empty progress callback is accepted, so the backend must not call it unchecked.
  auto report = backend.extract(r, {}, make_cancel_flag());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, "ok");
  EXPECT_EQ(sztest::read_file(out / "testdir/LibarchiveAddingTest.html"),
            bsdtar_entry(archive, "testdir/LibarchiveAddingTest.html"));
  // A folder with no files in it must be created for its own sake, since no file's path would
  // bring it about.
  EXPECT_TRUE(fs::is_directory(out / "testemptydir"));

  TempDir none;
  r.output_dir = none.path().string();
  auto cancel = make_cancel_flag();
  // The flag is set before the call, so the extraction has to notice it before it writes anything;
  // the output folder must stay empty.
  cancel->store(true);
  auto canceled = backend.extract(r, {}, cancel);
  // Cancelling is not an error: the call succeeds and the report's status says "canceled". Callers
  // have to look at the status and not just at whether a report came back.
  ASSERT_TRUE(canceled) << canceled.error().message;
  EXPECT_EQ(canceled->status, "canceled");
  EXPECT_TRUE(fs::is_empty(none.path()));
}

// The writer fails on its first block. The test checks that this ends the decoding and that the
// reason travels back through the handler to the caller.
TEST_F(RarBooks, FailedWriteEndsTheRead) {
  struct Failing final : EntryWriter {
    IoStatus write_all(std::span<const std::uint8_t>) override { return std::unexpected(IoError::other("full")); }
    IoStatus flush() override { return {}; }
  };
  // The backend takes ownership of the writer, so the test cannot ask it anything afterwards and
  // judges by the returned error alone.
  auto r = backend.extract_entry_to_writer(sample("test_read_format_rar5_compressed"), "test.bin",
                                           std::make_unique<Failing>(), std::nullopt);
  ASSERT_FALSE(r);
  // The writer's reason, as a write error: the archive is not at fault.
  EXPECT_EQ(r.error(), ArchiveError("io_error", "파일을 쓰지 못했습니다: full"));
}

// The handler driven through the extract callback's test mode: every item is
// reported, and in extract mode the computed CRC is that of bsdtar's bytes.
TEST_F(RarBooks, TestModeThroughTheHandler) {
  // Works below the backend, on the engine's own interfaces, so the order matters: open, count the
  // items, read their names, build the callback, extract, close.
  auto engine = load_sevenzip_engine(backend.dll_path());
  ASSERT_TRUE(engine) << engine.error().message;
  if (!engine->own_rar) GTEST_SKIP() << "this engine decodes RAR itself";
  const std::string archive = sample("test_read_format_rar5_multiple_files");
  for (std::int32_t test_mode : {0, 1}) {
    // The archive is opened anew for each mode, so the second run does not depend on state left by
    // the first.
    auto opened = open_archive(*engine, archive, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().message;
    ComPtr a = std::move(*opened);
    std::uint32_t count = 0;
    ASSERT_EQ(in_archive(a).GetNumberOfItems(a.get(), &count), S_OK);
    auto results = std::make_shared<PoisonLock<std::vector<TestItem>>>();
    ExtractCallbackConfig config;
    // The callback knows items by index; this list, made from the same archive and count, supplies
    // the names that appear in the results.
    config.names = std::make_shared<ItemNameList>(read_item_names(a.get(), archive, count));
    // Left empty, so there are no stored values to compare with; the CRCs are checked against
    // bsdtar's bytes below.
    config.stored_crcs = std::make_shared<StoredCrcs>();
    // Shared with the callback, which fills it during Extract while the test keeps its own handle
    // to read it afterwards.
    config.test_results = results;
    auto [cb, outcome] = build_extract_callback(std::move(config));
    // With no index array, the count 0xFFFFFFFF is 7-Zip's way to ask for every item.
    EXPECT_EQ(in_archive(a).Extract(a.get(), nullptr, 0xFFFFFFFFu, test_mode, cb.get()), S_OK);
    in_archive(a).Close(a.get());
    // Copies the results out; the lock is a temporary and is released at the end of this
    // statement.
    auto got = *results->lock();
    ASSERT_EQ(got.size(), 4u);
    for (const auto& t : got) {
      EXPECT_TRUE(t.ok) << t.name;
      if (test_mode) {
        // In test mode an item is reported as good or bad without a computed CRC. With test_mode 0
        // the CRC must be there.
        EXPECT_FALSE(t.actual_crc);
      } else {
        const std::string want = bsdtar_entry(archive, t.name);
        EXPECT_EQ(t.actual_crc,
                  static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(want.data()), want.size())));
      }
    }
  }
}

namespace rar_sets {

// The size is cut to uInt for zlib, so this fits buffers below 4 GiB.
std::uint32_t crc_of(const Bytes& b) { return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

}  // namespace rar_sets

// A set of volumes is read across its parts, found by name beside the first;
// with a part missing, what lies in it fails clearly and counts as bad.
TEST_F(RarBooks, VolumeSetsReadAcrossTheirParts) {
  const std::string rar5 = (RAR_DATA / "test_read_format_rar5_multiarchive.part01.rar").string();
  const std::string rar4 = (RAR_DATA / "test_rar_multivolume_single_file.part1.rar").string();
  // The RAR4 set holds the same HTML file as this single-volume sample, so bsdtar's reading of
  // that one gives the expected bytes without touching the set.
  const std::string html = bsdtar_entry(sample("test_read_format_rar_compress_normal"), "testdir/LibarchiveAddingTest.html");
  const std::string bin = "home/antek/temp/build/unrar5/libarchive/bin/";
  const struct {
    std::string archive;
    std::map<std::string, std::uint32_t> crcs;  // entry -> CRC-32 of its bytes
  } sets[] = {
      {rar5, {{bin + "bsdcat_test", 0x35277473u}, {bin + "bsdtar_test", 0xE59665F8u}}},
      {rar4, {{"LibarchiveAddingTest.html", static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(html.data()),
                                                                            static_cast<uInt>(html.size())))}}},
  };
  for (const auto& set : sets) {
    SCOPED_TRACE(set.archive);
    auto listed = backend.list(set.archive, std::nullopt);
    ASSERT_TRUE(listed) << listed.error().message;
    // Keyed by name, so the count check below shows that an entry spread over several parts is
    // listed once and not once per part.
    std::map<std::string, std::uint64_t> sizes;
    for (const auto& e : *listed) sizes[e.name] = e.size;
    ASSERT_EQ(sizes.size(), set.crcs.size());
    for (const auto& [name, crc] : set.crcs) {
      auto bytes = backend.read_entry(set.archive, name, std::nullopt);
      ASSERT_TRUE(bytes) << name << ": " << bytes.error().message;
      // operator[] adds a 0 for a name that was not listed, so a missing entry fails here as a
      // size mismatch.
      EXPECT_EQ(bytes->size(), sizes[name]) << name;
      EXPECT_EQ(rar_sets::crc_of(*bytes), crc) << name;
    }
    // test gives one verdict for the whole set, while test_report gives one per entry; an intact
    // set has to pass both.
    EXPECT_TRUE(backend.test(set.archive, std::nullopt));
    auto report = backend.test_report(set.archive, std::nullopt, {}, make_cancel_flag());
    ASSERT_TRUE(report) << report.error().message;
    for (const auto& t : *report) EXPECT_TRUE(t.ok) << t.name;
  }

  // A set cut short: an entry that goes on in a part that is not there says
  // so on every operation, whether the parts before it are found by name or
  // the first stands alone under another name.
  const ArchiveError missing(codes::CORRUPT, "항목의 데이터가 없는 분할 볼륨에 있어 읽지 못했습니다.");
  const auto part = [](const std::string& first, int n) {
    std::string path = first;
    // Five from the end is the digit just before ".rar": with n = 3, "part01.rar" becomes
    // "part03.rar" and "part1.rar" becomes "part3.rar". It replaces a single digit, so n must stay
    // within 0 to 9.
    path[path.size() - 5] = static_cast<char>('0' + n);  // "...part0N.rar", "...partN.rar"
    return path;
  };
  // The rows cut the sets at different places, so the missing part is met right after the first
  // volume or only after several have been followed. With book.cbr the name has no part number
  // from which the next one could be found.
  const struct {
    std::string first;
    int parts;             // the first ones copied, under their own names
    const char* named;     // the first one's name, when it is given another
    std::string name;      // an entry that goes on past them
  } cut_short[] = {
      {rar5, 1, nullptr, bin + "bsdcat_test"},
      {rar5, 3, nullptr, bin + "bsdtar_test"},
      {rar5, 7, nullptr, bin + "bsdtar_test"},
      {rar5, 1, "book.cbr", bin + "bsdcat_test"},
      {rar4, 1, nullptr, "LibarchiveAddingTest.html"},
      {rar4, 2, nullptr, "LibarchiveAddingTest.html"},
  };
  for (const auto& row : cut_short) {
    const std::string& first = row.first;
    const std::string& name = row.name;
    SCOPED_TRACE(first + " parts " + std::to_string(row.parts) + (row.named ? std::string(" as ") + row.named : ""));
    TempDir d;
    // The copies go to an empty folder, so the parts left out really cannot be found beside the
    // first.
    for (int n = 1; n <= row.parts; ++n) fs::copy_file(part(first, n), d / fs::path(part(first, n)).filename());
    fs::path alone = d / fs::path(first).filename().string();
    if (row.named) {
      fs::rename(alone, d / row.named);
      // From here on alone is the path of the first volume, renamed or not, and every operation
      // below starts from it.
      alone = d / row.named;
    }
    auto bytes = backend.read_entry(alone.string(), name, std::nullopt);
    ASSERT_FALSE(bytes) << bytes->size() << " bytes";
    EXPECT_EQ(bytes.error(), missing);
    auto tested = backend.test(alone.string(), std::nullopt);
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error(), missing);
    // Unlike test, the report itself succeeds and marks the entry as bad, so a caller can still
    // see the state of the others.
    auto report = backend.test_report(alone.string(), std::nullopt, {}, make_cancel_flag());
    ASSERT_TRUE(report) << report.error().message;
    ASSERT_FALSE(report->empty());
    // Only the entry known to be cut is judged; the rows make no claim about the rest.
    for (const auto& t : *report) {
      if (t.name == name) {
        EXPECT_FALSE(t.ok);
      }
    }
    ExtractRequest r;
    r.archive = alone.string();
    r.output_dir = (d / "out").string();
    auto extracted = backend.extract(r, {}, make_cancel_flag());
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error(), missing);
    // The part of the data that could be decoded must not be left behind under the entry's name,
    // where it would pass for the complete file.
    EXPECT_FALSE(fs::exists(d / "out" / name));
  }
}

// Links read as what they stand for: a symbolic link as its target's text,
// a hard link as its file's bytes; extraction writes them as plain files.
TEST_F(RarBooks, LinksAreWhatTheyStandFor) {
  // Lists just the entries of interest; the samples may hold more. For symlink.txt the expected
  // content is the 8 bytes "file.txt", and for hardlink.txt the 5 bytes "1234\n" of the file it
  // points to.
  const struct {
    const char* sample;
    std::map<std::string, std::string> contents;
  } cases[] = {
      {"test_read_format_rar5_symlink", {{"file.txt", "1234\n"}, {"symlink.txt", "file.txt"}, {"dirlink", "dir"}}},
      {"test_read_format_rar5_hardlink", {{"file.txt", "1234\n"}, {"hardlink.txt", "1234\n"}}},
      {"test_read_format_rar", {{"test.txt", bsdtar_entry(sample("test_read_format_rar"), "test.txt")}, {"testlink", "test.txt"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    const std::string archive = sample(c.sample);
    auto listed = backend.list(archive, std::nullopt);
    ASSERT_TRUE(listed) << listed.error().message;
    for (const auto& e : *listed) {
      auto want = c.contents.find(e.name);
      // Entries outside the table are passed over. The reverse case, a table name absent from the
      // listing, is caught by the extraction check below.
      if (want == c.contents.end()) continue;
      // The listed size has to be that of the bytes delivered, so a symbolic link counts the
      // length of its target's text.
      EXPECT_EQ(e.size, want->second.size()) << e.name;
      auto bytes = backend.read_entry(archive, e.name, std::nullopt);
      ASSERT_TRUE(bytes) << e.name << ": " << bytes.error().message;
      EXPECT_EQ(text(*bytes), want->second) << e.name;
    }
    auto report = backend.test_report(archive, std::nullopt, {}, make_cancel_flag());
    ASSERT_TRUE(report) << report.error().message;
    for (const auto& t : *report) EXPECT_TRUE(t.ok) << t.name;
    TempDir out;
    ExtractRequest r;
    r.archive = archive;
    r.output_dir = out.path().string();
    auto extracted = backend.extract(r, {}, make_cancel_flag());
    ASSERT_TRUE(extracted) << extracted.error().message;
    EXPECT_EQ(extracted->status, "ok");
    for (const auto& [name, bytes] : c.contents) {
      // symlink_status does not follow links, so a real symbolic link fails here even if its
      // target is a regular file. A missing file fails as well.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / name))) << name;
      EXPECT_EQ(sztest::read_file(out / name), bytes) << name;
    }
  }
}

// Archives whose names are encrypted ask for the password libarchive would
// need; it cannot decrypt them, so a given one is refused as wrong, as for
// encrypted entries.
TEST_F(RarBooks, EncryptedHeadersAskForThePassword) {
  // Here listing already fails, because the names themselves cannot be read; with encrypted
  // entries alone the failure comes at the read.
  for (const char* name : {"test_read_format_rar4_encrypted_filenames", "test_read_format_rar5_encrypted_filenames"}) {
    SCOPED_TRACE(name);
    auto listed = backend.list(sample(name), std::nullopt);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), ArchiveError(codes::PASSWORD_REQUIRED, "이 아카이브는 암호가 필요합니다."));
    auto given = backend.list(sample(name), "password");
    ASSERT_FALSE(given);
    // Compares the code alone, so the wording for a wrong password is left open in this case.
    EXPECT_EQ(given.error().code, codes::WRONG_PASSWORD);
  }
}
