#include "boxhaven-archive/unzip.hpp"

#include <gtest/gtest.h>

#include "backend/unzip/zip_engine.hpp"
#include "zip_fixtures.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;
using testing::BuildEntry;

fs::path write_zip(const testing::TempDir& dir, const std::string& name, const std::vector<BuildEntry>& entries) {
  const fs::path path = dir.path() / name;
  testing::write_file(path, testing::build_zip(entries));
  return path;
}

// A fallback engine that records what every operation received.
class RecordingBackend final : public ArchiveBackend {
 public:
  struct Call {
    std::string op;
    std::string archive, entry, target;
    Password password;
    std::uint64_t max_bytes = 0;
    const void* handed = nullptr;  // writer or request, by address
    const CancelFlag* cancel = nullptr;
    bool progress = false;
    bool scanner = false;
  };
  mutable std::vector<Call> calls;
  mutable CancelFlag last_cancel;
  mutable std::unique_ptr<EntryWriter> last_writer;
  std::vector<TestItem> report;

  std::string_view name() const override { return "recording"; }
  std::span<const std::string_view> extensions() const override { return {}; }
  Result<std::vector<ArchiveEntry>> list(const std::string& archive, const Password& password) const override {
    calls.push_back({.op = "list", .archive = archive, .password = password});
    return std::vector<ArchiveEntry>{{.name = "from fallback"}};
  }
  Result<OperationReport> extract(const ExtractRequest& request, const ProgressCallback& progress,
                                  CancelFlag cancel) const override {
    calls.push_back({.op = "extract", .archive = request.archive, .password = request.password,
                     .handed = &request, .progress = static_cast<bool>(progress)});
    last_cancel = std::move(cancel);
    progress(ProgressInfo::make("x", 1, 2));
    return OperationReport::from_warnings({});
  }
  Result<OperationReport> create(const CreateRequest&, const ProgressCallback&, CancelFlag) const override {
    calls.push_back({.op = "create"});
    return OperationReport::from_warnings({});
  }
  Result<OperationReport> edit(const EditRequest& request, const ProgressCallback&, CancelFlag cancel) const override {
    calls.push_back({.op = "edit", .archive = request.archive, .handed = &request});
    last_cancel = std::move(cancel);
    return OperationReport::from_warnings({});
  }
  Status test(const std::string& archive, const Password& password) const override {
    calls.push_back({.op = "test", .archive = archive, .password = password});
    return {};
  }
  Result<std::vector<TestItem>> test_report(const std::string& archive, const Password& password,
                                            const ProgressCallback& progress, CancelFlag cancel) const override {
    calls.push_back({.op = "test_report", .archive = archive, .password = password,
                     .progress = static_cast<bool>(progress)});
    last_cancel = std::move(cancel);
    progress(ProgressInfo::make("y", 3, 4));
    return report;
  }
  Result<std::vector<ScanItem>> virus_scan(const std::string& archive, const Password& password,
                                           std::uint64_t max_bytes, ScannerCallback scanner,
                                           const ProgressCallback& progress, CancelFlag cancel) const override {
    calls.push_back({.op = "virus_scan", .archive = archive, .password = password, .max_bytes = max_bytes,
                     .progress = static_cast<bool>(progress), .scanner = static_cast<bool>(scanner)});
    last_cancel = std::move(cancel);
    const std::uint8_t byte = 'z';
    return std::vector<ScanItem>{{"s", scanner("s", std::span(&byte, 1)), 1}};
  }
  Result<Bytes> read_entry(const std::string& archive, const std::string& entry,
                           const Password& password) const override {
    calls.push_back({.op = "read_entry", .archive = archive, .entry = entry, .password = password});
    return Bytes{'o', 'k'};
  }
  Status extract_entry_to_file(const std::string& archive, const std::string& entry, const std::string& target,
                               const Password& password) const override {
    calls.push_back({.op = "extract_entry_to_file", .archive = archive, .entry = entry, .target = target,
                     .password = password});
    return {};
  }
  Status extract_entry_to_writer(const std::string& archive, const std::string& entry,
                                 std::unique_ptr<EntryWriter> writer, const Password& password) const override {
    calls.push_back({.op = "extract_entry_to_writer", .archive = archive, .entry = entry, .password = password,
                     .handed = writer.get()});
    last_writer = std::move(writer);
    return {};
  }
};

class MemoryWriter final : public EntryWriter {
 public:
  struct Log {
    std::string bytes;
    int flushes = 0;
    bool dropped = false;
  };
  explicit MemoryWriter(Log& log, std::optional<std::size_t> fail_after = std::nullopt, bool fail_flush = false)
      : log_(log), fail_after_(fail_after), fail_flush_(fail_flush) {}
  ~MemoryWriter() override { log_.dropped = true; }
  IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    if (fail_after_ && log_.bytes.size() >= *fail_after_) return std::unexpected(IoError::other("head only"));
    log_.bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  IoStatus flush() override {
    ++log_.flushes;
    if (fail_flush_) return std::unexpected(IoError::other("disk full"));
    return {};
  }

 private:
  Log& log_;
  std::optional<std::size_t> fail_after_;
  bool fail_flush_;
};

TEST(UnzipBackend, Identity) {
  UnzipBackend engine;
  const std::vector<std::string_view> expected = {"zip", "zipx", "jar", "cbz"};
  EXPECT_EQ(engine.name(), "unzip");
  EXPECT_EQ(std::vector(engine.extensions().begin(), engine.extensions().end()), expected);
  EXPECT_EQ(std::vector(engine.create_formats().begin(), engine.create_formats().end()), expected);
  EXPECT_FALSE(engine.is_catch_all());
  EXPECT_EQ(engine.version().error().message, "이 백엔드는 버전 정보를 제공하지 않습니다.");
}

TEST(UnzipBackend, ListsHandBuiltNames) {
  testing::TempDir dir;
  const std::string bom_name = "\xEF\xBB\xBF" "a.jpg";
  const std::vector<BuildEntry> entries = {
      {.name = "\xB0\xA1.jpg"},             // EUC-KR without the UTF-8 flag
      {.name = bom_name},                   // BOM without the flag
      {.name = bom_name, .flags = 0x0800},  // BOM with it
      {.name = std::string("\xFF\xFE"
                           "a\0\x20\xAC",
                           6)},                                           // UTF-16LE
      {.name = "dir\\sub\\a.jpg", .crc = 0x0000ABCD, .made_by = 0x0014},  // MS-DOS: folders
      {.name = "dir\\sub\\b.jpg", .made_by = 0x0B14},                     // NTFS: folders
      {.name = "back\\slash.jpg"},                                        // Unix: one name
      {.name = "photos/", .time = 0x0000, .date = 0x0021},
      {.name = "zero-month", .date = (1 << 9) | (0 << 5) | 1},
      {.name = "feb30", .date = (44 << 9) | (2 << 5) | 30},
      {.name = "late", .time = (23 << 11) | (59 << 5) | 29, .date = (45 << 9) | (12 << 5) | 31},
  };
  auto listing = UnzipBackend().list(write_zip(dir, "names.zip", entries).string(), std::nullopt);
  ASSERT_TRUE(listing) << listing.error().message;
  ASSERT_EQ(listing->size(), entries.size());
  const struct {
    std::string name, modified;
    std::optional<std::string> crc;
    bool is_dir;
  } expected[] = {
      {"가.jpg", "1980-01-01 00:00:00", "00000000", false},
      {"a.jpg", "1980-01-01 00:00:00", "00000000", false},
      {"\xEF\xBB\xBF"
       "a.jpg",
       "1980-01-01 00:00:00", "00000000", false},
      {"a갠", "1980-01-01 00:00:00", "00000000", false},  // UTF-16LE a, U+AC20
      {"dir/sub/a.jpg", "1980-01-01 00:00:00", "0000ABCD", false},
      {"dir/sub/b.jpg", "1980-01-01 00:00:00", "00000000", false},
      {"back\\slash.jpg", "1980-01-01 00:00:00", "00000000", false},
      {"photos", "1980-01-01 00:00:00", std::nullopt, true},
      {"zero-month", "", "00000000", false},
      {"feb30", "", "00000000", false},
      {"late", "2025-12-31 23:59:58", "00000000", false},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = (*listing)[i];
    EXPECT_EQ(e.name, expected[i].name) << i;
    EXPECT_EQ(e.modified, expected[i].modified) << i;
    EXPECT_EQ(e.crc, expected[i].crc) << i;
    EXPECT_EQ(e.is_dir, expected[i].is_dir) << i;
    EXPECT_EQ(e.size, 0u);
  }
}

TEST(UnzipBackend, EucKrDecodingRecovers) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"\xB0\xA1\xB3\xAA", "가나"},
      {"\xC8\xFE", "\xED\x9E\x9D"},       // 힝, the last KS X 1001 syllable
      {"\x81\x41", "\xEA\xB0\x82"},       // 갂, an extension syllable
      {"\xB0", "\xEF\xBF\xBD"},           // cut short
      {"\xC8\x41z", "\xEF\xBF\xBD" "Az"},  // ASCII after a lead byte stays
      {"\xFFok", "\xEF\xBF\xBD" "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(euc_kr_to_utf8(c.bytes), c.text);
}

TEST(UnzipBackend, FindsEntriesByDecodedName) {
  testing::TempDir dir;
  const fs::path path = write_zip(dir, "find.zip",
                                  {{.name = "photos/"},
                                   {.name = "dir\\sub\\a.jpg", .data = "A", .made_by = 0x0014},
                                   {.name = "Cover.jpg", .data = "C"},
                                   {.name = "back/slash.jpg", .data = "slash"},
                                   {.name = "back\\slash.jpg", .data = "backslash"}});
  UnzipBackend engine;
  // A name read the Windows way finds a DOS-made entry; a backslash that is
  // part of a Unix name reaches that entry only.
  const std::pair<const char*, const char*> found[] = {
      {"dir\\sub\\a.jpg", "A"}, {"dir/sub/a.jpg", "A"}, {"back/slash.jpg", "slash"}, {"back\\slash.jpg", "backslash"}};
  for (const auto& [name, text] : found) {
    auto bytes = engine.read_entry(path.string(), name, std::nullopt);
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text) << name;
  }
  for (const char* name : {"photos", "photos/", "cover.jpg", "missing"}) {
    auto bytes = engine.read_entry(path.string(), name, std::nullopt);
    ASSERT_FALSE(bytes) << name;
    EXPECT_EQ(bytes.error(), ArchiveError("not_found", "아카이브 안에서 해당 항목을 찾지 못했습니다.")) << name;
  }
}

// A reader that hands out chunks without end and sets the flag after the
// third: the read must stop there rather than run to the limit.
class EndlessReader final : public zipio::EntryReader {
 public:
  explicit EndlessReader(CancelFlag flag) : flag_(std::move(flag)) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    if (++reads == 3) flag_->store(true);
    std::fill(out.begin(), out.end(), std::uint8_t{7});
    return out.size();
  }
  int reads = 0;

 private:
  CancelFlag flag_;
};

TEST(UnzipBackend, AReadStopsBetweenChunksOnceCanceled) {
  const CancelFlag flag = make_cancel_flag();
  EndlessReader reader(flag);
  auto bytes = read_limited(reader, READ_ENTRY_LIMIT, flag, 1u << 20);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().code, codes::CANCELED);
  EXPECT_EQ(reader.reads, 3);

  // Through the engine: an unset flag reads as read_entry does, a set one
  // gives CANCELED.
  testing::TempDir dir;
  const fs::path path = write_zip(dir, "stop.zip", {{.name = "a.jpg", .data = std::string(200000, 'a')}});
  UnzipBackend engine;
  auto whole = engine.read_entry_until(path.string(), "a.jpg", std::nullopt, make_cancel_flag());
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(std::string(whole->begin(), whole->end()), std::string(200000, 'a'));
  auto stopped = engine.read_entry_until(path.string(), "a.jpg", std::nullopt, flag);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, codes::CANCELED);
}

TEST(UnzipBackend, ReaderErrorsMapToArchiveErrors) {
  using zipio::ZipError;
  using Kind = ZipError::Kind;
  const struct {
    ZipError error;
    bool password;
    std::string code, message;
  } cases[] = {
      {{Kind::Io, "Broken pipe (os error 32)", 0}, false, "io_error", "입출력 오류: Broken pipe (os error 32)"},
      {{Kind::InvalidArchive, "Invalid checksum", 0}, true, "corrupt", "아카이브가 손상되었습니다: Invalid checksum"},
      {{Kind::Unsupported, "Password required to decrypt file", 0}, false, "password_required", "비밀번호가 필요합니다."},
      {{Kind::Unsupported, "strong encryption", 0}, false, "unsupported", "지원하지 않는 아카이브입니다: strong encryption"},
      {{Kind::FileNotFound, "", 0}, false, "not_found", "아카이브 안에서 해당 항목을 찾지 못했습니다."},
      {{Kind::InvalidPassword, "", 0}, true, "wrong_password", "비밀번호가 올바르지 않습니다."},
      {{Kind::InvalidPassword, "", 0}, false, "password_required", "비밀번호가 필요합니다."},
      {{Kind::UnsupportedMethod, {}, 9}, false, "unsupported", "지원하지 않는 압축 방식입니다(9)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(archive_error_from_zip(c.error, c.password), ArchiveError(c.code, c.message)) << c.message;
  }
}

TEST(UnzipBackend, UnparsableArchivesWithoutFallback) {
  testing::TempDir dir;
  const fs::path zstd = write_zip(dir, "zstd.zip",
                                  {{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"},
                                   {.name = "c.bin", .data = "zzz", .method = 93}});
  auto outcome = open_zip_archive(zstd.string());
  ASSERT_TRUE(std::holds_alternative<ZipUnparsable>(outcome));
  EXPECT_EQ(std::get<ZipUnparsable>(outcome).reason, "지원하지 않는 압축 방식(93)");

  UnzipBackend engine;
  const ArchiveError expected("unsupported", "이 ZIP 은 처리할 수 없습니다: 지원하지 않는 압축 방식(93)");
  const std::string p = zstd.string();
  EXPECT_EQ(engine.list(p, std::nullopt).error(), expected);
  EXPECT_EQ(engine.read_entry(p, "a.txt", std::nullopt).error(), expected);
  EXPECT_EQ(engine.extract_entry_to_file(p, "a.txt", (dir.path() / "out").string(), std::nullopt).error(),
            expected);
  EXPECT_EQ(engine.test_report(p, std::nullopt, [](ProgressInfo) {}, make_cancel_flag()).error(), expected);
  EXPECT_EQ(engine.test(p, std::nullopt).error(), expected);
  EXPECT_EQ(engine.virus_scan(p, std::nullopt, 0, [](auto, auto) { return std::string("x"); },
                              [](ProgressInfo) {}, make_cancel_flag())
                .error(),
            expected);
  EXPECT_EQ(engine.extract(ExtractRequest{.archive = p, .output_dir = (dir.path() / "x").string()},
                           [](ProgressInfo) {}, make_cancel_flag())
                .error(),
            expected);
  EXPECT_EQ(engine.edit(EditRequest{.archive = p}, [](ProgressInfo) {}, make_cancel_flag()).error(), expected);
  MemoryWriter::Log log;
  EXPECT_EQ(engine.extract_entry_to_writer(p, "a.txt", std::make_unique<MemoryWriter>(log), std::nullopt).error(),
            expected);
  EXPECT_TRUE(log.dropped);
  EXPECT_EQ(log.flushes, 0);
  EXPECT_TRUE(log.bytes.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "x"));

  // Not a ZIP at all: no central directory.
  const fs::path text = dir.path() / "notes.zip";
  testing::write_file(text, "just some text, no archive here");
  auto listing = engine.list(text.string(), std::nullopt);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().code, "unsupported");
  EXPECT_TRUE(listing.error().message.starts_with("이 ZIP 은 처리할 수 없습니다: ")) << listing.error().message;
}

TEST(UnzipBackend, FallbackGetsTheSameArguments) {
  testing::TempDir dir;
  const std::string p =
      write_zip(dir, "zstd.zip", {{.name = "a.txt", .data = "a"}, {.name = "c.bin", .data = "z", .method = 93}})
          .string();
  auto owned = std::make_unique<RecordingBackend>();
  RecordingBackend& fallback = *owned;
  fallback.report = {{.name = "bad", .ok = false}};
  UnzipBackend engine(std::move(owned));
  const Password pw = "secret";

  auto listing = engine.list(p, pw);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->at(0).name, "from fallback");
  EXPECT_EQ(engine.read_entry(p, "dir\\a.txt", pw).value(), (Bytes{'o', 'k'}));
  EXPECT_TRUE(engine.extract_entry_to_file(p, "a.txt", "/out/a.txt", pw));

  MemoryWriter::Log log;
  auto writer = std::make_unique<MemoryWriter>(log);
  const void* writer_address = writer.get();
  EXPECT_TRUE(engine.extract_entry_to_writer(p, "a.txt", std::move(writer), pw));

  std::vector<ProgressInfo> reports;
  const ProgressCallback progress = [&](ProgressInfo info) { reports.push_back(info); };
  const CancelFlag cancel = make_cancel_flag();
  const ExtractRequest request{.archive = p, .output_dir = "/out", .password = pw};
  EXPECT_TRUE(engine.extract(request, progress, cancel));
  EXPECT_EQ(fallback.last_cancel, cancel);
  const EditRequest edit{.archive = p};
  EXPECT_TRUE(engine.edit(edit, progress, cancel));
  EXPECT_EQ(fallback.last_cancel, cancel);

  auto scanned = engine.virus_scan(p, pw, 77, [](std::string_view, auto bytes) {
    return "seen " + std::to_string(bytes.size());
  }, progress, cancel);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->at(0).verdict, "seen 1");

  auto report = engine.test_report(p, pw, progress, cancel);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->size(), 1u);
  // test judges the fallback's report by this engine's rule.
  EXPECT_EQ(engine.test(p, pw).error(), ArchiveError("corrupt", "무결성 검사에서 손상된 항목을 찾았습니다."));

  EXPECT_EQ(reports, (std::vector<ProgressInfo>{ProgressInfo::make("x", 1, 2), ProgressInfo::make("y", 3, 4)}));
  std::vector<std::string> ops;
  for (const auto& call : fallback.calls) {
    ops.push_back(call.op);
    EXPECT_EQ(call.archive, p) << call.op;
    if (call.op != "edit") {
      EXPECT_EQ(call.password, pw) << call.op;
    }
  }
  EXPECT_EQ(ops, (std::vector<std::string>{"list", "read_entry", "extract_entry_to_file", "extract_entry_to_writer",
                                           "extract", "edit", "virus_scan", "test_report", "test_report"}));
  const auto& calls = fallback.calls;
  EXPECT_EQ(calls[1].entry, "dir\\a.txt");
  EXPECT_EQ(calls[2].target, "/out/a.txt");
  EXPECT_EQ(calls[3].handed, writer_address);
  EXPECT_EQ(calls[4].handed, &request);
  EXPECT_TRUE(calls[4].progress);
  EXPECT_EQ(calls[5].handed, &edit);
  EXPECT_EQ(calls[6].max_bytes, 77u);
  EXPECT_TRUE(calls[6].scanner);

  // A missing file is ours to report; the fallback is not asked.
  fallback.calls.clear();
  auto missing = engine.list((dir.path() / "missing.zip").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "io_error");
  EXPECT_EQ(missing.error().message, "아카이브를 열지 못했습니다: No such file or directory (os error 2)");
  MemoryWriter::Log unused;
  EXPECT_EQ(engine.extract_entry_to_writer((dir.path() / "missing.zip").string(), "a",
                                           std::make_unique<MemoryWriter>(unused), std::nullopt)
                .error()
                .code,
            "io_error");
  EXPECT_TRUE(unused.dropped);
  EXPECT_TRUE(fallback.calls.empty());
}

TEST(UnzipBackend, WritersAndFilesGetWholeEntriesOrNothing) {
  testing::TempDir dir;
  const std::string text = testing::sample_text(300000);
  const std::string deflated = testing::deflate_raw(text);
  const std::vector<BuildEntry> entries = {
      {.name = "page.txt", .data = deflated, .method = 8, .plain = text},
      {.name = "empty.txt"},
      {.name = "bad.txt", .data = deflated, .method = 8, .crc = testing::crc_of(text) ^ 1, .plain = text},
  };
  const std::string p = write_zip(dir, "book.cbz", entries).string();
  UnzipBackend engine;

  {  // the viewer's head capture: the first refused write ends it, unflushed,
     // with the writer's reason as a write error, never as damage
    MemoryWriter::Log log;
    auto st = engine.extract_entry_to_writer(p, "page.txt", std::make_unique<MemoryWriter>(log, 131072), std::nullopt);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), ArchiveError("io_error", "파일을 쓰지 못했습니다: head only"));
    EXPECT_EQ(log.bytes, text.substr(0, 131072));
    EXPECT_EQ(log.flushes, 0);
    EXPECT_TRUE(log.dropped);
  }
  {
    MemoryWriter::Log log;
    auto st = engine.extract_entry_to_writer(p, "page.txt", std::make_unique<MemoryWriter>(log, 0), std::nullopt);
    EXPECT_EQ(st.error(), ArchiveError("io_error", "파일을 쓰지 못했습니다: head only"));
    EXPECT_TRUE(log.bytes.empty());
  }
  {
    MemoryWriter::Log log;
    auto st = engine.extract_entry_to_writer(p, "page.txt", std::make_unique<MemoryWriter>(log, std::nullopt, true),
                                             std::nullopt);
    EXPECT_EQ(st.error(), ArchiveError("io_error", "출력을 마치지 못했습니다: disk full"));
    EXPECT_EQ(log.bytes, text);
  }
  {
    MemoryWriter::Log log;
    EXPECT_TRUE(engine.extract_entry_to_writer(p, "empty.txt", std::make_unique<MemoryWriter>(log), std::nullopt));
    EXPECT_EQ(log.flushes, 1);
    EXPECT_TRUE(log.bytes.empty());
  }
  EXPECT_EQ(engine.read_entry(p, "empty.txt", std::nullopt).value(), Bytes{});
  auto bad = engine.read_entry(p, "bad.txt", std::nullopt);
  EXPECT_EQ(bad.error(), ArchiveError("corrupt", "압축을 풀지 못했습니다: Invalid checksum"));

  const fs::path target = dir.path() / "out" / "page.txt";
  fs::create_directories(target.parent_path());
  testing::write_file(target, "old");
  auto failed = engine.extract_entry_to_file(p, "bad.txt", target.string(), std::nullopt);
  EXPECT_EQ(failed.error(), ArchiveError("corrupt", "압축을 풀지 못했습니다: Invalid checksum"));
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_TRUE(engine.extract_entry_to_file(p, "page.txt", target.string(), std::nullopt));
  EXPECT_EQ(testing::read_file(target), text);
  EXPECT_TRUE(engine.extract_entry_to_file(p, "empty.txt", (dir.path() / "out" / "e").string(), std::nullopt));
  EXPECT_EQ(testing::read_file(dir.path() / "out" / "e"), "");
  std::size_t files = 0;
  for (const auto& f : fs::directory_iterator(dir.path() / "out")) {
    ++files;
    EXPECT_EQ(f.path().string().find(".bhtmp-"), std::string::npos) << f.path();
  }
  EXPECT_EQ(files, 2u);
  auto no_dir = engine.extract_entry_to_file(p, "page.txt", (dir.path() / "nowhere" / "x").string(), std::nullopt);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().code, "io_error");
  EXPECT_TRUE(no_dir.error().message.starts_with("파일을 만들지 못했습니다: ")) << no_dir.error().message;
}

TEST(UnzipBackend, ReadLimitCountsProducedBytes) {
  testing::TempDir dir;
  // Deflated zeros: 256 MiB and one byte more take a few hundred KiB each.
  const auto zeros_entry = [](std::string name, std::uint64_t size) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const std::string chunk(1 << 20, '\0');
    std::string out;
    std::uint32_t crc = 0;
    std::vector<char> buf(1 << 16);
    for (std::uint64_t left = size; left > 0 || z.avail_in > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
      z.avail_in = static_cast<uInt>(n);
      crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(chunk.data()), n));
      left -= n;
      const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
      int rc;
      do {
        z.next_out = reinterpret_cast<Bytef*>(buf.data());
        z.avail_out = static_cast<uInt>(buf.size());
        rc = deflate(&z, flush);
        out.append(buf.data(), buf.size() - z.avail_out);
      } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
      if (left == 0) break;
    }
    deflateEnd(&z);
    return BuildEntry{.name = std::move(name), .data = std::move(out), .method = 8, .crc = crc, .usize = size};
  };
  std::vector<BuildEntry> entries = {zeros_entry("exact.bin", READ_ENTRY_LIMIT),
                                     zeros_entry("over.bin", READ_ENTRY_LIMIT + 1)};
  // Listed as tiny, inflating past the limit all the same.
  entries.push_back(entries[1]);
  entries.back().name = "liar.bin";
  entries.back().usize = 10;
  const std::string p = write_zip(dir, "zeros.zip", entries).string();
  UnzipBackend engine;
  auto exact = engine.read_entry(p, "exact.bin", std::nullopt);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), READ_ENTRY_LIMIT);
  EXPECT_EQ(std::count(exact->begin(), exact->end(), 0), static_cast<std::ptrdiff_t>(READ_ENTRY_LIMIT));
  exact = {};
  auto over = engine.read_entry(p, "over.bin", std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ArchiveError("too_large", "항목이 메모리 처리 상한을 넘었습니다."));
  // Listed as tiny: the data stops at its listed size, not at the limit.
  const ArchiveError lied("corrupt", "압축을 풀지 못했습니다: entry data is longer than its declared size");
  EXPECT_EQ(engine.read_entry(p, "liar.bin", std::nullopt).error(), lied);
  MemoryWriter::Log log;
  EXPECT_EQ(engine.extract_entry_to_writer(p, "liar.bin", std::make_unique<MemoryWriter>(log), std::nullopt).error(),
            lied);
  EXPECT_LE(log.bytes.size(), 10u);
  EXPECT_EQ(log.flushes, 0);
}

TEST(UnzipBackend, PasswordsOnRealArchives) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "secret.txt", testing::sample_text(5000));
  testing::write_file(dir.path() / "plain.txt", "plain");
  ASSERT_TRUE(testing::run_in(dir.path(), "7z a -tzip out.zip plain.txt && 7z a -tzip -mem=AES256 -pright out.zip secret.txt"));
  const std::string p = (dir.path() / "out.zip").string();
  UnzipBackend engine;
  EXPECT_EQ(engine.read_entry(p, "secret.txt", std::nullopt).error(),
            ArchiveError("password_required", "비밀번호가 필요합니다."));
  EXPECT_EQ(engine.read_entry(p, "secret.txt", std::string("wrong")).error(),
            ArchiveError("wrong_password", "비밀번호가 올바르지 않습니다."));
  auto secret = engine.read_entry(p, "secret.txt", std::string("right"));
  ASSERT_TRUE(secret);
  EXPECT_EQ(std::string(secret->begin(), secret->end()), testing::sample_text(5000));
  auto plain = engine.read_entry(p, "plain.txt", std::string("anything"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "plain");
}

}  // namespace
}  // namespace boxhaven
