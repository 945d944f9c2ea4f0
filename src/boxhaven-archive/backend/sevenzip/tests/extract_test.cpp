#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include <fmt/format.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "boxhaven-archive/outfile.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "engine_abi.hpp"
#include "extract_callback.hpp"
#include "test_util.hpp"

using namespace boxhaven;
using namespace boxhaven::sz;
using sztest::TempDir;
namespace fs = std::filesystem;

namespace {

// Keeps every byte it is given; records whether anyone flushed it.
struct Record {
  std::string bytes;
  int writes = 0;
  bool flushed = false;
};
class RecordingWriter final : public EntryWriter {
 public:
  explicit RecordingWriter(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  IoStatus write_all(std::span<const std::uint8_t> b) override {
    r_->bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
    ++r_->writes;
    return {};
  }
  IoStatus flush() override {
    r_->flushed = true;
    return {};
  }

 private:
  std::shared_ptr<Record> r_;
};
class RecordingSink final : public ByteSink {
 public:
  explicit RecordingSink(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  bool write_all(std::span<const std::uint8_t> b) override {
    r_->bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
    ++r_->writes;
    return true;
  }

 private:
  std::shared_ptr<Record> r_;
};

std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

class SevenZipExtract : public ::testing::Test {
 protected:
  static inline TempDir* dir = nullptr;

  static void SetUpTestSuite() {
    dir = new TempDir;
    const auto& d = dir->path();
    sztest::write_file(d / "src/comics/01.jpg", "page one");
    sztest::write_file(d / "src/comics/sub/02.jpg", "page two");
    sztest::write_file(d / "src/comics2/03.jpg", "page three");
    sztest::write_file(d / "src/a/b/c.txt", "slash");
    sztest::write_file(d / "src/a\\b\\c.txt", "backslash");
    sztest::write_file(d / "src/evil.txt", "evil");
    sztest::write_file(d / "src/dup.txt", "first");
    auto run = [&](const std::string& cmd) { ASSERT_TRUE(sztest::run_in(d, cmd)) << cmd; };
    run("cd src && 7z a ../book.cb7 comics comics2");
    run("cd src && zip -q ../names.zip a/b/c.txt 'a\\b\\c.txt'");
    // The same two names from a DOS host, where the backslash separates.
    run("cd src && python3 -c \"import zipfile\n"
        "z = zipfile.ZipFile('../dos.zip', 'w')\n"
        "for n, d in (('a/b/c.txt', 'slash'), ('a\\\\\\\\b\\\\\\\\c.txt', 'backslash')):\n"
        "  i = zipfile.ZipInfo(n)\n"
        "  i.create_system = 0\n"
        "  z.writestr(i, d)\n"
        "z.close()\"");
    run("cd src && bsdtar -cf ../evil.tar -P -s ',^evil,../evil,' evil.txt comics/01.jpg");
    run("cd src && tar cf ../dup.tar dup.txt && printf second > dup.txt && tar rf ../dup.tar dup.txt");
    run("cd src && 7z a -psecret ../locked.7z comics");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (!sztest::engine_present()) GTEST_SKIP() << "no 7-Zip engine";
  }
  static std::string path(const std::string& name) { return (dir->path() / name).string(); }

  ExtractRequest request(const std::string& archive, const fs::path& out) const {
    ExtractRequest r;
    r.archive = path(archive);
    r.output_dir = out.string();
    return r;
  }

  SevenZipBackend backend{SevenZipBackend::default_dll_path(std::nullopt)};
};

}  // namespace

TEST_F(SevenZipExtract, SelectsByNormalisedFolderName) {
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {{"comics"}, {"comics/01.jpg", "comics/sub/02.jpg"}},
      {{"comics\\01.jpg"}, {"comics/01.jpg"}},
      {{"nothing"}, {}},
      {{}, {"comics/01.jpg", "comics/sub/02.jpg", "comics2/03.jpg"}},
  };
  for (const auto& c : cases) {
    TempDir out;
    auto r = request("book.cb7", out.path());
    r.entries = c.entries;
    auto report = backend.extract(r, {}, make_cancel_flag());
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->status, "ok");
    EXPECT_EQ(files_under(out.path()), c.files) << (c.entries.empty() ? "" : c.entries[0]);
  }
  TempDir out;
  ASSERT_TRUE(backend.extract(request("book.cb7", out.path()), {}, make_cancel_flag()));
  EXPECT_EQ(sztest::read_file(out / "comics/sub/02.jpg"), "page two");
  EXPECT_EQ(pending_temp_count(), 0u);
}

TEST_F(SevenZipExtract, ConflictPolicies) {
  struct Case {
    ConflictPolicy policy;
    std::map<std::string, ConflictPolicy> overrides;
    std::string existing_after;
    bool renamed;
  };
  const Case cases[] = {
      {ConflictPolicy::Overwrite, {}, "page one", false},
      {ConflictPolicy::Skip, {}, "old", false},
      {ConflictPolicy::Rename, {}, "old", true},
      // Looked up with the normalised name, whatever separator the request used.
      {ConflictPolicy::Overwrite, {{"comics/01.jpg", ConflictPolicy::Skip}}, "old", false},
  };
  for (const auto& c : cases) {
    TempDir out;
    sztest::write_file(out / "comics/01.jpg", "old");
    auto r = request("book.cb7", out.path());
    r.entries = {"comics/01.jpg"};
    r.on_conflict = c.policy;
    r.conflict_overrides = c.overrides;
    auto report = backend.extract(r, {}, make_cancel_flag());
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->status, "ok");
    EXPECT_EQ(sztest::read_file(out / "comics/01.jpg"), c.existing_after);
    EXPECT_EQ(fs::exists(out / "comics/01 (2).jpg"), c.renamed);
    if (c.renamed) {
      EXPECT_EQ(sztest::read_file(out / "comics/01 (2).jpg"), "page one");
    }
  }

  // An override stored under a/b/c.txt applies to the DOS item a\b\c.txt.
  TempDir out;
  sztest::write_file(out / "c.txt", "old");
  auto r = request("dos.zip", out.path());
  r.keep_paths = false;
  r.on_conflict = ConflictPolicy::Rename;
  r.entries = {"a\\b\\c.txt"};
  r.conflict_overrides = {{"a/b/c.txt", ConflictPolicy::Skip}};
  ASSERT_TRUE(backend.extract(r, {}, make_cancel_flag()));
  EXPECT_EQ(files_under(out.path()), std::vector<std::string>{"c.txt"});
}

TEST_F(SevenZipExtract, FlatExtractionMeetsItsOwnFiles) {
  // From a DOS host both a/b/c.txt and a\b\c.txt are listed as a/b/c.txt:
  // without paths the second meets the first as an existing file.
  TempDir out;
  auto r = request("dos.zip", out.path());
  r.keep_paths = false;
  r.on_conflict = ConflictPolicy::Rename;
  auto report = backend.extract(r, {}, make_cancel_flag());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(files_under(out.path()), (std::vector<std::string>{"c (2).txt", "c.txt"}));
  std::set<std::string> contents{sztest::read_file(out / "c.txt"), sztest::read_file(out / "c (2).txt")};
  EXPECT_EQ(contents, (std::set<std::string>{"slash", "backslash"}));

  // From Unix the backslash is part of the name: two names, two files.
  TempDir unix_out;
  auto u = request("names.zip", unix_out.path());
  u.keep_paths = false;
  report = backend.extract(u, {}, make_cancel_flag());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, "ok");
  EXPECT_EQ(files_under(unix_out.path()), (std::vector<std::string>{"a\\b\\c.txt", "c.txt"}));
  EXPECT_EQ(sztest::read_file(unix_out / "a\\b\\c.txt"), "backslash");
}

TEST_F(SevenZipExtract, UnsafeNamesBecomeWarnings) {
  TempDir root;
  const fs::path out = root / "out";
  fs::create_directories(out);
  auto report = backend.extract(request("evil.tar", out), {}, make_cancel_flag());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, "warning");
  ASSERT_EQ(report->warning_count, 1u);
  EXPECT_EQ(report->warnings[0], (OperationWarning{"../evil.txt", std::nullopt, 0}));
  EXPECT_FALSE(fs::exists(root / "evil.txt"));
  EXPECT_EQ(files_under(out), std::vector<std::string>{"comics/01.jpg"});
}

TEST_F(SevenZipExtract, NameNearTheLengthLimit) {
  std::string name;
  for (int i = 0; i < 41; ++i) name += "한글";
  name += ".txt";  // 250 bytes
  TempDir work;
  sztest::write_file(work / name, "long");
  ASSERT_TRUE(sztest::run_in(work.path(), "7z a long.7z '" + name + "'"));
  TempDir out;
  ExtractRequest r;
  r.archive = (work / "long.7z").string();
  r.output_dir = out.path().string();
  auto report = backend.extract(r, {}, make_cancel_flag());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, "ok") << (report->warnings.empty() ? "" : report->warnings[0].detail.value_or(""));
  EXPECT_EQ(sztest::read_file(out / name), "long");
  EXPECT_EQ(files_under(out.path()), std::vector<std::string>{name});
}

TEST_F(SevenZipExtract, CancelBeforeStart) {
  TempDir out;
  auto cancel = make_cancel_flag();
  cancel->store(true);
  auto report = backend.extract(request("book.cb7", out.path()), {}, cancel);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, "canceled");
  EXPECT_EQ(report->warning_count, 0u);
  EXPECT_TRUE(files_under(out.path()).empty());
}

TEST_F(SevenZipExtract, Passwords) {
  struct Case {
    Password password;
    const char* code;
  };
  const Case cases[] = {{std::nullopt, "password_required"}, {"wrong", "wrong_password"}};
  for (const auto& c : cases) {
    TempDir out;
    auto r = request("locked.7z", out.path());
    r.password = c.password;
    auto report = backend.extract(r, {}, make_cancel_flag());
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().code, c.code);
    auto bytes = backend.read_entry(path("locked.7z"), "comics/01.jpg", c.password);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().code, c.code);
    EXPECT_TRUE(files_under(out.path()).empty());
  }
  auto bytes = backend.read_entry(path("locked.7z"), "comics/01.jpg", "secret");
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "page one");
}

TEST_F(SevenZipExtract, ReadEntry) {
  auto page = backend.read_entry(path("book.cb7"), "comics\\sub\\02.jpg", std::nullopt);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(std::string(page->begin(), page->end()), "page two");

  auto dup = backend.read_entry(path("dup.tar"), "dup.txt", std::nullopt);
  ASSERT_TRUE(dup) << dup.error().message;
  EXPECT_EQ(std::string(dup->begin(), dup->end()), "first");

  for (const char* missing : {"comics", "comics/sub", "nope.jpg"}) {
    auto r = backend.read_entry(path("book.cb7"), missing, std::nullopt);
    ASSERT_FALSE(r) << missing;
    EXPECT_EQ(r.error(), ArchiveError("not_found", "아카이브 안에서 해당 항목을 찾지 못했습니다."));
  }
}

TEST_F(SevenZipExtract, ReadEntryUntilStopsOnceCanceled) {
  auto page = backend.read_entry_until(path("book.cb7"), "comics/sub/02.jpg", std::nullopt, make_cancel_flag());
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(std::string(page->begin(), page->end()), "page two");
  const CancelFlag stop = make_cancel_flag();
  stop->store(true);
  auto stopped = backend.read_entry_until(path("book.cb7"), "comics/sub/02.jpg", std::nullopt, stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, codes::CANCELED);
}

TEST_F(SevenZipExtract, EntryToFileCreatesFolders) {
  TempDir out;
  const fs::path target = out / "deep/er/page.jpg";
  ASSERT_TRUE(backend.extract_entry_to_file(path("book.cb7"), "comics2/03.jpg", target.string(), std::nullopt));
  EXPECT_EQ(sztest::read_file(target), "page three");
  EXPECT_EQ(files_under(out.path()), std::vector<std::string>{"deep/er/page.jpg"});
  EXPECT_EQ(pending_temp_count(), 0u);

  // A folder in the way: the staged file cannot take the target's name.
  const fs::path blocked = out / "blocked";
  sztest::write_file(blocked / "keep.txt", "keep");
  auto r = backend.extract_entry_to_file(path("book.cb7"), "comics2/03.jpg", blocked.string(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ArchiveError("output_error", "항목을 제자리에 놓지 못했습니다(" + blocked.string() + "): Commit"));
  EXPECT_EQ(files_under(blocked), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(pending_temp_count(), 0u);
}

TEST_F(SevenZipExtract, EntryToWriterMatchesTool) {
  auto rec = std::make_shared<Record>();
  ASSERT_TRUE(backend.extract_entry_to_writer(path("book.cb7"), "comics/sub/02.jpg",
                                              std::make_unique<RecordingWriter>(rec), std::nullopt));
  EXPECT_EQ(rec->bytes, sztest::capture("7z e -so '" + path("book.cb7") + "' comics/sub/02.jpg 2>/dev/null"));
  EXPECT_GE(rec->writes, 1);
  EXPECT_FALSE(rec->flushed);
}

// ---------------------------------------------------------------------------
// The callback driven by hand, as the engine would.

namespace {

struct Driver {
  ComPtr cb;
  ExtractOutcome outcome;
  const ArchiveExtractCallbackVtbl& vt() const { return cb.vt<ArchiveExtractCallbackVtbl>(); }
  HRESULT get_stream(std::uint32_t index, ComPtr& stream, std::int32_t mode = ASK_EXTRACT) const {
    return vt().GetStream(cb.get(), index, stream.out(), mode);
  }
  HRESULT result(std::int32_t r) const { return vt().SetOperationResult(cb.get(), r); }
};

Driver drive(ExtractCallbackConfig config) {
  auto [cb, outcome] = build_extract_callback(std::move(config));
  return {std::move(cb), std::move(outcome)};
}

std::shared_ptr<ItemNameList> items(std::vector<ItemName> list) {
  auto names = std::make_shared<ItemNameList>();
  names->items = std::move(list);
  return names;
}

HRESULT write(const ComPtr& stream, const std::string& bytes) {
  std::uint32_t done = 0;
  return stream.vt<SequentialOutStreamVtbl>().Write(stream.get(), bytes.data(),
                                                    static_cast<std::uint32_t>(bytes.size()), &done);
}

}  // namespace

TEST(ExtractCallback, AnswersOnlyItsOwnInterfaces) {
  auto d = drive(ExtractCallbackConfig{});
  const auto& unk = d.cb.vt<UnknownVtbl>();
  void* out = &out;
  EXPECT_EQ(unk.QueryInterface(d.cb.get(), &IID_IProgress, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  void* password = nullptr;
  ASSERT_EQ(unk.QueryInterface(d.cb.get(), &IID_ICryptoGetTextPassword, &password), S_OK);
  void* id1 = nullptr;
  void* id2 = nullptr;
  ASSERT_EQ(unk.QueryInterface(d.cb.get(), &IID_IUnknown, &id1), S_OK);
  ASSERT_EQ(vtbl_of<UnknownVtbl>(password).QueryInterface(password, &IID_IUnknown, &id2), S_OK);
  EXPECT_EQ(id1, id2);
  // No password stored: the question is still recorded.
  Bstr b = nullptr;
  EXPECT_EQ(vtbl_of<CryptoGetTextPasswordVtbl>(password).CryptoGetTextPassword(password, &b), S_FALSE);
  EXPECT_TRUE(d.outcome->password_asked.load());
  for (void* p : {password, id1, id2}) vtbl_of<UnknownVtbl>(p).Release(p);
}

TEST(ExtractCallback, ProgressPercent) {
  std::vector<ProgressInfo> seen;
  ExtractCallbackConfig config;
  config.names = items({{"x.bin", false}});
  config.progress = [&](ProgressInfo p) { seen.push_back(p); };
  config.no_folder_extraction = true;
  auto d = drive(std::move(config));
  const std::uint64_t done = 150;
  d.vt().SetTotal(d.cb.get(), 100);
  EXPECT_EQ(d.vt().SetCompleted(d.cb.get(), &done), S_OK);
  ComPtr none;
  EXPECT_EQ(d.get_stream(0, none), S_OK);
  EXPECT_FALSE(none);
  d.vt().SetTotal(d.cb.get(), 0);
  d.vt().SetCompleted(d.cb.get(), &done);
  d.vt().SetCompleted(d.cb.get(), nullptr);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (ProgressInfo{std::nullopt, 150, 100, 100}));
  EXPECT_EQ(seen[1], (ProgressInfo{"x.bin", 150, 0, 0}));
  EXPECT_EQ(seen[2], (ProgressInfo{"x.bin", 0, 0, 0}));
}

TEST(ExtractCallback, ShortEntryLeavesNoFile) {
  TempDir out;
  ExtractCallbackConfig config;
  config.output_dir = out.path();
  config.names = items({{"dir/x.bin", false}});
  config.sizes = std::make_shared<ItemSizes>(ItemSizes{4096});
  auto d = drive(std::move(config));
  ComPtr stream;
  ASSERT_EQ(d.get_stream(0, stream), S_OK);
  ASSERT_TRUE(stream);
  EXPECT_EQ(write(stream, std::string(1000, 'x')), S_OK);
  stream.reset();
  d.result(OP_OK);
  finish_pending_output(*d.outcome);
  auto warnings = *d.outcome->warnings.lock();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], (OperationWarning{"dir/x.bin", "1000 / 4096", 1}));
  EXPECT_TRUE(files_under(out.path()).empty());
  EXPECT_EQ(pending_temp_count(), 0u);
}

TEST(ExtractCallback, FolderProblemsBecomeWarnings) {
  TempDir out;
  sztest::write_file(out / "x", "a file where a folder should be");
  ExtractCallbackConfig config;
  config.output_dir = out.path();
  config.names = items({{"x/y", true}, {"x/z.txt", false}, {"ok.txt", false}});
  auto d = drive(std::move(config));
  ComPtr stream;
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(d.get_stream(i, stream), S_OK);
    EXPECT_FALSE(stream);
    d.result(OP_OK);
  }
  ASSERT_EQ(d.get_stream(2, stream), S_OK);
  ASSERT_TRUE(stream);
  write(stream, "fine");
  stream.reset();
  d.result(OP_OK);
  finish_pending_output(*d.outcome);
  const std::string detail = "Not a directory (os error 20)";
  EXPECT_EQ(*d.outcome->warnings.lock(), (std::vector<OperationWarning>{{"x/y", detail, 2}, {"x/z.txt", detail, 2}}));
  EXPECT_EQ(sztest::read_file(out / "ok.txt"), "fine");
}

TEST(ExtractCallback, WriterHandedOutOnce) {
  auto rec = std::make_shared<Record>();
  ExtractCallbackConfig config;
  config.names = items({{"a", false}, {"b", false}});
  config.writer_index = 1;
  config.writer = std::make_unique<RecordingSink>(rec);
  auto d = drive(std::move(config));
  ComPtr stream;
  EXPECT_EQ(d.get_stream(0, stream), S_OK);
  EXPECT_FALSE(stream);
  ASSERT_EQ(d.get_stream(1, stream), S_OK);
  ASSERT_TRUE(stream);
  EXPECT_EQ(write(stream, "head"), S_OK);
  ComPtr again;
  EXPECT_EQ(d.get_stream(1, again), S_OK);
  EXPECT_FALSE(again);
  stream.reset();
  EXPECT_EQ(rec->bytes, "head");
  EXPECT_FALSE(rec->flushed);
}

TEST(ExtractCallback, TestModeComputesCrc) {
  auto results = std::make_shared<PoisonLock<std::vector<TestItem>>>();
  ExtractCallbackConfig config;
  config.names = items({{"pages/1.txt", false}, {"pages", true}});
  config.stored_crcs = std::make_shared<StoredCrcs>(StoredCrcs{{1, 0x12345678}});
  config.test_results = results;
  auto d = drive(std::move(config));
  const std::string data = "some page bytes";
  ComPtr stream;
  ASSERT_EQ(d.get_stream(0, stream), S_OK);
  ASSERT_TRUE(stream);
  write(stream, data);
  stream.reset();
  d.result(OP_OK);
  ASSERT_EQ(d.get_stream(1, stream), S_OK);
  EXPECT_FALSE(stream);
  d.result(OP_OK);
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  auto got = *results->lock();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (TestItem{"pages/1.txt", 0x12345678u, crc, false, true}));
  EXPECT_EQ(got[1], (TestItem{"pages", std::nullopt, std::nullopt, true, true}));
}

TEST(ExtractCallback, ScanModeSkipsLargeEntries) {
  auto results = std::make_shared<PoisonLock<std::vector<ScanItem>>>();
  auto scanned = std::make_shared<PoisonLock<std::set<std::uint32_t>>>();
  int scanner_calls = 0;
  ExtractCallbackConfig config;
  config.names = items({{"big.bin", false}, {"small.bin", false}});
  config.scan_sizes = std::make_shared<ItemSizes>(ItemSizes{300, 5});
  config.scan_limit = 100;
  config.scan_results = results;
  config.scanned = scanned;
  config.scanner = std::make_shared<ScannerCallback>([&](std::string_view, std::span<const std::uint8_t> b) {
    ++scanner_calls;
    return fmt::format("clean {}", b.size());
  });
  auto d = drive(std::move(config));
  ComPtr stream;
  ASSERT_EQ(d.get_stream(0, stream), S_OK);
  EXPECT_FALSE(stream);
  d.result(OP_OK);
  ASSERT_EQ(d.get_stream(1, stream), S_OK);
  ASSERT_TRUE(stream);
  write(stream, "12345");
  stream.reset();
  d.result(OP_OK);
  EXPECT_EQ(scanner_calls, 1);
  EXPECT_EQ(*results->lock(), (std::vector<ScanItem>{{"big.bin", "skipped", 300}, {"small.bin", "clean 5", 5}}));
  EXPECT_EQ(*scanned->lock(), (std::set<std::uint32_t>{0, 1}));
}

TEST(ExtractCallback, OperationResultErrors) {
  struct Case {
    std::uint32_t r;
    bool asked, given;
    const char* code;
  };
  const Case cases[] = {
      {9, false, true, "wrong_password"},  {9, false, false, "password_required"},
      {2, true, true, "wrong_password"},   {3, true, false, "password_required"},
      {2, false, false, "corrupt"},        {1, true, true, "unsupported"},
      {7, false, false, "unsupported"},    {5, true, true, "corrupt"},
  };
  for (const auto& c : cases) EXPECT_EQ(operation_result_error(c.r, c.asked, c.given).code, c.code) << c.r;
}

// ---------------------------------------------------------------------------
// Item tables over an archive object that answers from a table.

namespace {

struct FakeProp {
  std::uint16_t vt;
  std::uint64_t value;
  const char* text = nullptr;
};
using FakeItem = std::map<PROPID, FakeProp>;

class FakeArchive : public ComObject<FakeArchive, 1> {
 public:
  static const void* const vtbls[1];
  static constexpr Guid iids[1] = {IID_IInArchive};
  explicit FakeArchive(std::vector<FakeItem> items) : items_(std::move(items)) {}

  static HRESULT get_property(void* self, std::uint32_t index, PROPID prop, PropVariant* v) noexcept {
    const auto& items = from<1>(self)->items_;
    *v = PropVariant{};
    if (index >= items.size()) return E_INVALIDARG;
    auto it = items[index].find(prop);
    if (it == items[index].end()) return S_OK;
    v->vt = it->second.vt;
    if (it->second.vt == VT_BSTR) {
      v->bstrVal = utf8_to_bstr(it->second.text);
    } else {
      v->uhVal = it->second.value;
    }
    return S_OK;
  }
  static HRESULT none(void*) noexcept { return E_NOTIMPL; }

 private:
  std::vector<FakeItem> items_;
};

constexpr InArchiveVtbl fake_vtbl{BOXHAVEN_SZ_UNKNOWN(FakeArchive, 1), nullptr, &FakeArchive::none, nullptr,
                                  &FakeArchive::get_property, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const void* const FakeArchive::vtbls[1] = {&fake_vtbl};

}  // namespace

TEST(ItemTables, NamesAndSizesByVariantType) {
  auto* fake = new FakeArchive({
      {{kpidPath, {VT_BSTR, 0, "pics\\1.jpg"}}, {kpidIsDir, {VT_BOOL, 0}}, {kpidSize, {VT_UI4, 4096}}},
      {{kpidIsDir, {VT_EMPTY, 0}}, {kpidSize, {VT_UI8, 4096}}},
      {{kpidPath, {VT_BSTR, 0, "odd"}}, {kpidIsDir, {VT_UI4, 1}}, {kpidSize, {VT_FILETIME, 4096}}},
      {{kpidPath, {VT_UI4, 7}}, {kpidIsDir, {VT_BOOL, 0xFFFF}}},
  });
  void* a = fake->interface_ptr(0);
  const ItemNameList names = read_item_names(a, "/x/book.tar.gz", 4);
  ASSERT_EQ(names.items.size(), 4u);
  EXPECT_EQ(names.items[0].name, "pics\\1.jpg");
  EXPECT_FALSE(names.items[0].is_dir);
  EXPECT_EQ(names.items[1].name, "book.tar");  // no path: the archive's default name
  EXPECT_EQ(names.items[2].name, "odd");
  EXPECT_FALSE(names.items[2].is_dir);  // a folder flag of the wrong type counts as a file
  EXPECT_EQ(names.items[3].name, "book.tar");
  EXPECT_TRUE(names.items[3].is_dir);
  EXPECT_EQ(names.unreadable, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(read_item_sizes(a, 4), (ItemSizes{4096, 4096, std::nullopt, std::nullopt}));
  fake->release();
}

// Writes each piece straight to a file of its own, as a caller's sink may.
class FileWriter final : public EntryWriter {
 public:
  explicit FileWriter(const fs::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
  ~FileWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  IoStatus write_all(std::span<const std::uint8_t> bytes) override { return write_all_fd(fd_, bytes); }
  IoStatus flush() override { return {}; }

 private:
  int fd_;
};

// A file the system refuses to grow stops the write with the system's
// words, on every engine and every write road (the folder, one file, a
// caller's writer), never as damage.
TEST(SevenZipOutput, AFileThatCannotBeWrittenSaysWhy) {
  if (!sztest::engine_present()) GTEST_SKIP() << "no 7-Zip engine";
  TempDir dir;
  sztest::write_file(dir / "src/big.bin", std::string(1 << 20, 'x'));
  ASSERT_TRUE(sztest::run_in(dir.path(), "cd src && 7z a -mx1 ../big.7z big.bin && zip -q ../big.zip big.bin"));
  const SevenZipBackend backend{sztest::ENGINE_PATH};
  const UnzipBackend unzip{nullptr};
  // (engine, archive, whether the folder road goes on past the file with a
  // warning instead of stopping)
  const struct {
    const ArchiveBackend* engine;
    const char* archive;
    bool folder_warns;
  } rows[] = {
      {&backend, "big.7z", false},
      {&backend, "big.zip", false},
      {&unzip, "big.zip", true},
  };
  const std::string too_large = "File too large (os error 27)";
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.engine->name()) + " " + row.archive);
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::remove_all(dir / "one");
    fs::create_directories(dir / "one");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ExtractRequest r;
    r.archive = (dir / row.archive).string();
    r.output_dir = out.string();
    auto report = row.engine->extract(r, [](ProgressInfo) {}, make_cancel_flag());
    const std::string target = (dir / "one/big.bin").string();
    auto single = row.engine->extract_entry_to_file(r.archive, "big.bin", target, std::nullopt);
    auto written = row.engine->extract_entry_to_writer(
        r.archive, "big.bin", std::make_unique<FileWriter>(dir / "one/by-writer.bin"), std::nullopt);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    if (row.folder_warns) {
      ASSERT_TRUE(report) << report.error().message;
      ASSERT_EQ(report->warnings.size(), 1u);
      EXPECT_EQ(report->warnings[0].kind, static_cast<std::uint8_t>(WarningKind::Write));
      EXPECT_EQ(report->warnings[0].subject, "big.bin");
      EXPECT_EQ(report->warnings[0].detail, too_large);
    } else {
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error(), ArchiveError(codes::IO_ERROR, "파일을 쓰지 못했습니다: big.bin: " + too_large));
    }
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error(), ArchiveError(codes::IO_ERROR, "파일을 쓰지 못했습니다: " + target + ": " + too_large));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), ArchiveError(codes::IO_ERROR, "파일을 쓰지 못했습니다: " + too_large));
    EXPECT_TRUE(files_under(out).empty());
    EXPECT_FALSE(fs::exists(target));
  }

  // A target whose folder is a file cannot be made: said so, not "unreadable".
  sztest::write_file(dir / "plain", "a file");
  const std::string below = (dir / "plain/big.bin").string();
  auto refused = backend.extract_entry_to_file((dir / "big.7z").string(), "big.bin", below, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, codes::IO_ERROR);
  EXPECT_TRUE(refused.error().message.starts_with("파일을 만들지 못했습니다(" + below + "): ")) << refused.error().message;
  EXPECT_NE(refused.error().message.find("Not a directory (os error 20)"), std::string::npos) << refused.error().message;
}

// A tar hard link reads, lists and extracts as the file it names, and one
// whose file is not in the archive says so; a symbolic link is its target's
// text. Nothing reads as an empty "ok".
TEST(SevenZipLinks, TarLinksAreWhatTheyStandFor) {
  if (!sztest::engine_present()) GTEST_SKIP() << "no 7-Zip engine";
  TempDir dir;
  sztest::write_file(dir / "src/a.txt", "hello world");
  ASSERT_TRUE(sztest::run_in(dir / "src", "ln a.txt b.txt && ln -s a.txt c.txt && tar cf ../links.tar a.txt b.txt c.txt"));
  ASSERT_TRUE(sztest::run_in(dir.path(), "cp links.tar orphan.tar && tar --delete -f orphan.tar a.txt"));
  const SevenZipBackend backend{sztest::ENGINE_PATH};
  const std::string tar = (dir / "links.tar").string();
  auto listed = backend.list(tar, std::nullopt);
  ASSERT_TRUE(listed) << listed.error().message;
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& e : *listed) sizes[e.name] = e.size;
  EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{{"a.txt", 11}, {"b.txt", 11}, {"c.txt", 5}}));
  for (const auto& [name, want] : {std::pair{"b.txt", "hello world"}, {"c.txt", "a.txt"}}) {
    auto bytes = backend.read_entry(tar, name, std::nullopt);
    ASSERT_TRUE(bytes) << name << ": " << bytes.error().message;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), want) << name;
  }
  ExtractRequest r;
  r.archive = tar;
  r.output_dir = (dir / "out").string();
  auto report = backend.extract(r, {}, make_cancel_flag());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, "ok");
  EXPECT_EQ(sztest::read_file(dir / "out/b.txt"), "hello world");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out/c.txt")));

  const std::string orphan = (dir / "orphan.tar").string();
  auto missing = backend.read_entry(orphan, "b.txt", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ArchiveError(codes::NOT_FOUND, "링크가 가리키는 항목이 아카이브에 없습니다: b.txt"));
  r.archive = orphan;
  r.output_dir = (dir / "orphan-out").string();
  auto orphan_report = backend.extract(r, {}, make_cancel_flag());
  ASSERT_TRUE(orphan_report) << orphan_report.error().message;
  EXPECT_EQ(orphan_report->status, "warning");
  EXPECT_FALSE(fs::exists(dir / "orphan-out/b.txt"));
}
