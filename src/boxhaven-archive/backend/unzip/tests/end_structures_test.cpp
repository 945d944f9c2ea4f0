// A bomb whose end structures lie: every engine, chosen by the registry or
// called itself, under every name, refuses it on every operation or stays
// within what the file's bytes can hold.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "archive_file.hpp"
#include "backend/sevenzip/streams.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/registry.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "boxhaven-archive/unegg.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "zip_fixtures.hpp"
#include "zip_tool_checks.hpp"
#include "zipio/zip_reader.hpp"

namespace boxhaven {
namespace end_structures_test {

namespace fs = std::filesystem;

constexpr const char* ENGINE = "/usr/lib/p7zip/7z.so";
constexpr int COPIES = 1000;
constexpr std::size_t PAGE = 1u << 20;  // what each record inflates to
constexpr std::uint64_t DEFLATE_BEST_RATIO = 1032;

// How the end structures lie about the directory.
enum class End {
  Plain,
  CommentPastEnd,
  LocatorOffBy7,
  LocatorPastEnd,
  LocatorByteFlipped,
  Zip64CountsDisagree,
  Zip64CountAgainst32Bit,
  WildOffset,
  WildOffsetAndSize,
  DiskFields,
  CutInsideLastRecord,
};

struct Shape {
  const char* label;
  End end;
};

constexpr Shape SHAPES[] = {
    {"as made", End::Plain},
    {"comment past the end", End::CommentPastEnd},
    {"ZIP64 locator off by 7", End::LocatorOffBy7},
    {"ZIP64 locator past the end", End::LocatorPastEnd},
    {"ZIP64 locator with a byte flipped", End::LocatorByteFlipped},
    {"ZIP64 counts that disagree", End::Zip64CountsDisagree},
    {"ZIP64 count against the 32-bit count", End::Zip64CountAgainst32Bit},
    {"wild directory offset", End::WildOffset},
    {"wild directory offset and size", End::WildOffsetAndSize},
    {"disk fields", End::DiskFields},
    {"directory cut inside its last record", End::CutInsideLastRecord},
};

const std::string& body() {
  static const std::string deflated = testing::deflate_raw(std::string(PAGE, '\0'), 9);
  return deflated;
}

// One deflated body named by COPIES central records, with the end structures
// of `end`.
std::string bomb(End end) {
  const std::uint32_t crc = testing::crc_of(std::string(PAGE, '\0'));
  testing::ByteWriter w;
  const std::string first = "p000.png";
  w.u32(0x04034b50);
  w.u16(20);
  w.u16(0);
  w.u16(8);
  w.u32(0x00210000);
  w.u32(crc);
  w.u32(static_cast<std::uint32_t>(body().size()));
  w.u32(static_cast<std::uint32_t>(PAGE));
  w.u16(static_cast<std::uint32_t>(first.size()));
  w.u16(0);
  w.bytes(first);
  w.bytes(body());
  const std::uint64_t cd_start = w.out.size();
  for (int i = 0; i < COPIES; ++i) {
    const std::string name = fmt::format("p{:03}.png", i);
    w.u32(0x02014b50);
    w.u16(0x031E);
    w.u16(20);
    w.u16(0);
    w.u16(8);
    w.u32(0x00210000);
    w.u32(crc);
    w.u32(static_cast<std::uint32_t>(body().size()));
    w.u32(static_cast<std::uint32_t>(PAGE));
    w.u16(static_cast<std::uint32_t>(name.size()));
    w.u32(0);  // extra and comment lengths
    w.u32(0);  // disk and internal attributes
    w.u32(0);  // external attributes
    w.u32(0);  // every record names the one local header
    w.bytes(name);
  }
  const std::uint64_t cd_size = w.out.size() - cd_start;
  if (end == End::CutInsideLastRecord) w.out.resize(w.out.size() - 20);
  const bool zip64 = end == End::LocatorOffBy7 || end == End::LocatorPastEnd || end == End::LocatorByteFlipped ||
                     end == End::Zip64CountsDisagree || end == End::Zip64CountAgainst32Bit;
  if (zip64) {
    const std::uint64_t record = w.out.size();
    w.u32(0x06064b50);
    w.u64(44);
    w.u16(45);
    w.u16(45);
    w.u32(0);
    w.u32(0);
    w.u64(end == End::Zip64CountsDisagree ? 1 : COPIES);   // on this disk
    w.u64(end == End::Zip64CountAgainst32Bit ? 1 : COPIES);  // in all
    w.u64(cd_size);
    w.u64(cd_start);
    std::uint64_t points_at = record;
    if (end == End::LocatorOffBy7) points_at = record + 7;
    if (end == End::LocatorPastEnd) points_at = record + (1u << 20);
    if (end == End::LocatorByteFlipped) points_at = record ^ 0x0100;
    w.u32(0x07064b50);
    w.u32(0);
    w.u64(points_at);
    w.u32(1);
  }
  // The 32-bit fields say "see ZIP64" unless the ZIP64 count is the liar.
  const bool saturated = zip64 && end != End::Zip64CountAgainst32Bit;
  w.u32(0x06054b50);
  w.u16(end == End::DiskFields ? 1 : 0);
  w.u16(end == End::DiskFields ? 1 : 0);
  w.u16(saturated ? 0xFFFF : COPIES);
  w.u16(saturated ? 0xFFFF : COPIES);
  w.u32(saturated ? 0xFFFFFFFF : end == End::WildOffsetAndSize ? 0x00ABCDEF : static_cast<std::uint32_t>(cd_size));
  w.u32(saturated                                                   ? 0xFFFFFFFF
        : end == End::WildOffset || end == End::WildOffsetAndSize ? 0x12345678
                                                                    : static_cast<std::uint32_t>(cd_start));
  if (end == End::CommentPastEnd) {
    w.u16(200);
    w.bytes("only ten b");
  } else {
    w.u16(0);
  }
  return w.out;
}

// The viewer's engines, as it registers them.
BackendRegistry viewer_registry() {
  std::vector<std::unique_ptr<ArchiveBackend>> engines;
  engines.push_back(std::make_unique<UnzipBackend>(std::make_unique<SevenZipBackend>(ENGINE)));
  engines.push_back(std::make_unique<SevenZipBackend>(ENGINE));
  engines.push_back(std::make_unique<UneggBackend>());
  return BackendRegistry(std::move(engines));
}

class CountingWriter final : public EntryWriter {
 public:
  explicit CountingWriter(std::uint64_t& count) : count_(count) {}
  IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    count_ += bytes.size();
    return {};
  }
  IoStatus flush() override { return {}; }

 private:
  std::uint64_t& count_;
};

template <class T>
std::optional<ArchiveError> failure_of(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

const ArchiveError REFUSED(codes::CORRUPT, "아카이브가 손상되었습니다: overlapping entries: \"p000.png\" and \"p001.png\"");

// Every operation on `archive` through `engine`: each must fail, with the
// refusal when `refusal` is set, and leave nothing behind in `dir`.
void expect_refused_everywhere(const ArchiveBackend& engine, const fs::path& archive, const fs::path& dir,
                               const std::optional<ArchiveError>& refusal) {
  const std::string path = archive.string();
  const std::string before = testing::read_file(archive);
  const auto progress = [](ProgressInfo) {};
  const auto scanner = [](std::string_view, std::span<const std::uint8_t>) { return std::string("clean"); };
  ExtractRequest extract;
  extract.archive = path;
  extract.output_dir = (dir / "out").string();
  EditRequest edit;
  edit.archive = path;
  edit.deletes = {"p002.png"};
  const std::string target = (dir / "page.png").string();
  std::uint64_t to_writer = 0;
  const std::pair<const char*, std::optional<ArchiveError>> outcomes[] = {
      {"list", failure_of(engine.list(path, std::nullopt))},
      {"read_entry", failure_of(engine.read_entry(path, "p001.png", std::nullopt))},
      {"to_file", failure_of(engine.extract_entry_to_file(path, "p001.png", target, std::nullopt))},
      {"to_writer", failure_of(engine.extract_entry_to_writer(path, "p001.png",
                                                              std::make_unique<CountingWriter>(to_writer), std::nullopt))},
      {"extract", failure_of(engine.extract(extract, progress, make_cancel_flag()))},
      {"edit", failure_of(engine.edit(edit, progress, make_cancel_flag()))},
      {"test", failure_of(engine.test(path, std::nullopt))},
      {"test_report", failure_of(engine.test_report(path, std::nullopt, progress, make_cancel_flag()))},
      {"virus_scan", failure_of(engine.virus_scan(path, std::nullopt, 0, scanner, progress, make_cancel_flag()))},
      {"find_conflicts", failure_of(engine.find_conflicts(path, (dir / "out").string(), true, {}, std::nullopt))},
  };
  for (const auto& [op, error] : outcomes) {
    ASSERT_TRUE(error) << engine.name() << " " << op;
    // The 7-Zip engine edits only what its name says is 7z, ZIP or tar.
    const bool not_editable = std::string_view(op) == "edit" && *error == archive_error<Message::EditUnsupported>();
    if (refusal && !not_editable) {
      EXPECT_EQ(*error, *refusal) << engine.name() << " " << op;
    }
  }
  EXPECT_EQ(to_writer, 0u);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_EQ(testing::read_file(archive), before);
  std::size_t files = 0;
  for (const auto& f : fs::directory_iterator(dir)) files += f.is_regular_file();
  EXPECT_EQ(files, 1u) << "only the bomb itself";
}

TEST(EndStructures, EveryShapeIsRefusedByEveryEngineOnEveryOperation) {
  if (!fs::exists(ENGINE)) GTEST_SKIP() << "7-Zip engine not installed";
  const BackendRegistry registry = viewer_registry();
  const UnzipBackend zip_with_fallback(std::make_unique<SevenZipBackend>(ENGINE));
  const SevenZipBackend sevenzip(ENGINE);
  const UneggBackend unegg;
  for (const Shape& shape : SHAPES) {
    SCOPED_TRACE(shape.label);
    // The same bomb under each name: the registry sends ZIP data to the ZIP
    // reader; called on it themselves, the other engines refuse it too.
    for (const char* name : {"bomb.cbz", "bomb.zip", "bomb.cbr", "bomb.rar", "bomb.cb7", "bomb.7z", "bomb.tar",
                             "bomb.egg", "bomb"}) {
      SCOPED_TRACE(name);
      testing::TempDir dir;
      const fs::path archive = dir.path() / name;
      testing::write_file(archive, bomb(shape.end));
      if (std::string_view(name) == "bomb.cbz") {
        int status = 0;
        const std::string says = testing::capture("unzip -tqq " + testing::shell_quote(archive.string()) + " </dev/null",
                                                  &status);
        EXPECT_NE(status, 0) << "unzip: " << says;
      }
      const ArchiveBackend& chosen = find_backend(registry, archive.string());
      EXPECT_EQ(chosen.name(), "unzip");
      expect_refused_everywhere(chosen, archive, dir.path(), REFUSED);
      expect_refused_everywhere(zip_with_fallback, archive, dir.path(), REFUSED);
      expect_refused_everywhere(sevenzip, archive, dir.path(), REFUSED);
      expect_refused_everywhere(unegg, archive, dir.path(), std::nullopt);
    }
  }
}

// The check names the pair it found; sound ZIP data reads as before through
// the 7-Zip engine, named as RAR too, and the registry gives it to the ZIP
// reader.
TEST(EndStructures, SoundZipDataReadsUnderAnyName) {
  if (!fs::exists(ENGINE)) GTEST_SKIP() << "7-Zip engine not installed";
  const std::string bytes = bomb(End::Plain);
  EXPECT_EQ(zipio::zip_refusal(zipio::memory_source({bytes.begin(), bytes.end()}))->text,
            "overlapping entries: \"p000.png\" and \"p001.png\"");
  testing::TempDir dir;
  ASSERT_TRUE(testing::python_zip(dir.path() / "real.cbr", {{.raw_name = "a.png", .data = "one"},
                                                           {.raw_name = "b.png", .data = "two"}}));
  const SevenZipBackend sevenzip(ENGINE);
  auto page = sevenzip.read_entry((dir.path() / "real.cbr").string(), "b.png", std::nullopt);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(std::string(page->begin(), page->end()), "two");
  EXPECT_EQ(find_backend(viewer_registry(), (dir.path() / "real.cbr").string()).name(), "unzip");
}

// The per-entry bound on every road: an entry inflates no further than the
// size its record states, whichever engine reads it.
TEST(EndStructures, EveryEngineStopsAnEntryAtItsStatedSize) {
  if (!fs::exists(ENGINE)) GTEST_SKIP() << "7-Zip engine not installed";
  testing::TempDir dir;
  const std::string page(PAGE, '\0');
  const fs::path archive = dir.path() / "liar.cbz";
  testing::write_file(archive, testing::build_zip({{.name = "a.png",
                                                    .data = testing::deflate_raw(page, 9),
                                                    .method = 8,
                                                    .usize = 100,
                                                    .plain = page}}));
  const UnzipBackend zip_with_fallback(std::make_unique<SevenZipBackend>(ENGINE));
  const SevenZipBackend sevenzip(ENGINE);
  for (const ArchiveBackend* engine : {static_cast<const ArchiveBackend*>(&zip_with_fallback),
                                       static_cast<const ArchiveBackend*>(&sevenzip)}) {
    SCOPED_TRACE(engine->name());
    std::uint64_t handed = 0;
    EXPECT_FALSE(engine->read_entry(archive.string(), "a.png", std::nullopt));
    EXPECT_FALSE(engine->extract_entry_to_writer(archive.string(), "a.png", std::make_unique<CountingWriter>(handed),
                                                 std::nullopt));
    EXPECT_LE(handed, 100u);
    EXPECT_FALSE(engine->test(archive.string(), std::nullopt));
  }
}

// An honest archive of many small entries and one large one reads whole
// through the 7-Zip engine: its reads stay within the allowance.
TEST(EndStructures, HonestArchivesReadWholeThroughTheSevenZipEngine) {
  if (!fs::exists(ENGINE)) GTEST_SKIP() << "7-Zip engine not installed";
  testing::TempDir dir;
  fs::create_directories(dir.path() / "src");
  for (int i = 0; i < 2000; ++i) testing::write_file(dir.path() / "src" / fmt::format("f{:04}.txt", i), fmt::format("{}", i));
  testing::write_file(dir.path() / "src" / "big.txt", testing::sample_text(3u << 20));
  ASSERT_TRUE(testing::run_in(dir.path() / "src", "zip -q -r ../honest.zip ."));
  const std::string archive = (dir.path() / "honest.zip").string();
  const SevenZipBackend sevenzip(ENGINE);
  auto report = sevenzip.test_report(archive, std::nullopt, [](ProgressInfo) {}, make_cancel_flag());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->size(), 2001u);
  for (const TestItem& item : *report) EXPECT_TRUE(item.ok) << item.name;
  ExtractRequest extract;
  extract.archive = archive;
  extract.output_dir = (dir.path() / "out").string();
  auto extracted = sevenzip.extract(extract, [](ProgressInfo) {}, make_cancel_flag());
  ASSERT_TRUE(extracted) << extracted.error().message;
  EXPECT_EQ(extracted->status, "ok");
  EXPECT_EQ(testing::read_file(dir.path() / "out" / "big.txt"), testing::read_file(dir.path() / "src" / "big.txt"));
  EditRequest edit;
  edit.archive = archive;
  edit.deletes = {"f0001.txt"};
  auto edited = sevenzip.edit(edit, [](ProgressInfo) {}, make_cancel_flag());
  ASSERT_TRUE(edited) << edited.error().message;
  ASSERT_TRUE(testing::run_in(dir.path(), "unzip -tqq honest.zip"));
}

// What an engine may hand out of one operation on a file of these bytes:
// each byte read once and the rereads allowed, at deflate's best ratio.
std::uint64_t bound_of(const std::string& bytes) {
  return (bytes.size() + sz::reread_allowance(bytes.size())) * DEFLATE_BEST_RATIO;
}

// The end structures of a bomb mutated at random: each case is refused, or
// no engine hands out more than its bounds allow, on any road.
TEST(EndStructures, MutatedEndStructuresAreRefusedOrBounded) {
  if (!fs::exists(ENGINE)) GTEST_SKIP() << "7-Zip engine not installed";
  const BackendRegistry registry = viewer_registry();
  const SevenZipBackend sevenzip(ENGINE);
  std::mt19937 random(20261217);
  const End bases[] = {End::Plain, End::LocatorOffBy7, End::Zip64CountAgainst32Bit, End::CommentPastEnd};
  constexpr int CASES = 3000;
  int refused = 0, opened = 0;
  testing::TempDir dir;
  for (int n = 0; n < CASES; ++n) {
    std::string bytes = bomb(bases[n % std::size(bases)]);
    // The end structures: the last 22 to 98 bytes, and the field at a
    // record's start that the mutations below aim at.
    const std::size_t tail = std::min<std::size_t>(bytes.size(), 98);
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < edits; ++k) {
      const std::size_t at = bytes.size() - 1 - random() % tail;
      switch (random() % 3) {
        case 0: bytes[at] = static_cast<char>(random()); break;            // a byte
        case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8))); break;  // a bit
        default:                                                             // a 32-bit field
          for (std::size_t b = 0; b < 4 && at + b < bytes.size(); ++b) bytes[at + b] = static_cast<char>(random());
      }
    }
    if (random() % 8 == 0) bytes.resize(bytes.size() - random() % 40);  // cut short
    const bool refused_here = zipio::zip_refusal(zipio::memory_source({bytes.begin(), bytes.end()})).has_value();
    refused += refused_here;
    if (refused_here) continue;
    // Not refused: whatever reads it, through the registry's engine or the
    // 7-Zip engine itself, hands out no more than the bytes allow.
    const fs::path archive = dir.path() / "case.cbr";
    testing::write_file(archive, bytes);
    const std::uint64_t bound = bound_of(bytes);
    for (const ArchiveBackend* engine : {&find_backend(registry, archive.string()),
                                         static_cast<const ArchiveBackend*>(&sevenzip)}) {
      auto listing = engine->list(archive.string(), std::nullopt);
      if (!listing) continue;
      ++opened;
      std::uint64_t total = 0;
      std::uint64_t per_entry_over = 0;
      const fs::path out = dir.path() / "out";
      ExtractRequest extract;
      extract.archive = archive.string();
      extract.output_dir = out.string();
      (void)engine->extract(extract, [](ProgressInfo) {}, make_cancel_flag());
      if (fs::exists(out)) {
        for (const auto& f : fs::recursive_directory_iterator(out)) {
          if (!f.is_regular_file()) continue;
          total += f.file_size();
          per_entry_over += f.file_size() > PAGE;
        }
      }
      fs::remove_all(out);
      EXPECT_LE(total, bound) << "case " << n << " through " << engine->name();
      EXPECT_EQ(per_entry_over, 0u) << "case " << n << " through " << engine->name();
    }
  }
  // Most mutations leave a directory to be found and refused; without the
  // bounds, each of the others would hand out a gigabyte.
  EXPECT_GT(refused, CASES / 2) << "opened " << opened;
  EXPECT_LT(bound_of(bomb(End::Plain)), std::uint64_t{COPIES} * PAGE);
}

// The bound under the 7-Zip engine's ZIP handler: bytes read a second time
// count, and reads stop once they outrun one more reading of the file.
TEST(EndStructures, ReadingTheSameBytesOverAndOverStopsAtTheAllowance) {
  sz::RereadBudget budget(100);
  EXPECT_TRUE(budget.take(0, 1000));
  EXPECT_TRUE(budget.take(1000, 1000));  // next to what was read: nothing again
  EXPECT_TRUE(budget.take(950, 100));
  EXPECT_EQ(budget.read_again(), 100u);
  EXPECT_FALSE(budget.take(1999, 2));

  testing::TempDir dir;
  const std::string bytes = testing::sample_text(100000);
  testing::write_file(dir.path() / "a.zip", bytes);
  auto file = open_archive_file(dir.path() / "a.zip");
  ASSERT_TRUE(file);
  sz::InStream* stream = sz::InStream::create(sz::FileSource{sz::OwnedFd(file->fd.release())},
                                              sz::RereadBudget(sz::reread_allowance(bytes.size())));
  std::vector<std::uint8_t> buf(bytes.size());
  std::uint64_t handed = 0;
  sz::HRESULT hr = sz::S_OK;
  for (int pass = 0; pass < 100 && hr == sz::S_OK; ++pass) {
    stream->seek(0, 0, nullptr);
    std::uint32_t got = 0;
    hr = stream->read(buf.data(), static_cast<std::uint32_t>(buf.size()), &got);
    handed += got;
  }
  stream->release();
  EXPECT_NE(hr, sz::S_OK);
  EXPECT_LE(handed, bytes.size() + sz::reread_allowance(bytes.size()));
  EXPECT_GE(handed, 2 * bytes.size());
}

TEST(EndStructures, TheRegistryGoesByTheSignature) {
  testing::TempDir dir;
  const std::string zip = testing::build_zip({{.name = "a.png", .data = "x"}});
  const std::string tar_head = std::string(257, 'n') + "ustar" + std::string(250, '\0');
  const std::string stub = "MZ" + std::string(4094, '\x90');
  // A whole gzip member of nothing: the gz handler's own from the first byte.
  const std::string gzip("\x1F\x8B\x08\0\0\0\0\0\0\x03\x03\0\0\0\0\0\0\0\0\0", 20);
  const struct {
    const char* name;
    std::string bytes;
    const char* engine;
  } cases[] = {
      {"zip.cbr", zip, "unzip"},
      {"zip.7z", zip, "unzip"},
      {"zip.egg", zip, "unzip"},
      // ZIP data after a stub, found by its end record: the ZIP reader's,
      // unless the file begins as the named engine's own format.
      {"stub-zip.cbr", stub + zip, "unzip"},
      {"stub-zip.cb7", stub + zip, "unzip"},
      {"stub-zip.rar", stub + zip, "unzip"},
      {"stub-zip.egg", stub + zip, "unzip"},
      {"stub-zip.alz", stub + zip, "unzip"},
      {"stub-zip.bin", stub + zip, "unzip"},
      {"gzip-then-zip.gz", gzip + zip, "sevenzip"},
      {"7z.cbz", std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(32, '\0'), "sevenzip"},
      {"rar4.cbz", std::string("Rar!\x1A\x07\x00", 7) + std::string(32, '\0'), "sevenzip"},
      {"rar5.zip", std::string("Rar!\x1A\x07\x01\x00", 8) + std::string(32, '\0'), "sevenzip"},
      {"tar.cbz", tar_head, "sevenzip"},
      {"egg.zip", std::string("EGGA") + std::string(32, '\0'), "unegg"},
      {"alz.cbz", std::string("ALZ\x01", 4) + std::string(32, '\0'), "unegg"},
      {"unknown.cbz", std::string(64, 'x'), "unzip"},
      {"unknown.egg", std::string(64, 'x'), "unegg"},
  };
  const BackendRegistry registry = viewer_registry();
  for (const auto& c : cases) {
    const fs::path path = dir.path() / c.name;
    testing::write_file(path, c.bytes);
    const ArchiveBackend& engine = find_backend(registry, path.string());
    EXPECT_EQ(engine.name(), c.engine) << c.name;
    if (!std::string_view(c.name).starts_with("stub-")) continue;
    // ...which reads it as unzip does.
    auto listed = engine.list(path.string(), std::nullopt);
    ASSERT_TRUE(listed) << c.name << ": " << listed.error().message;
    ASSERT_EQ(listed->size(), 1u) << c.name;
    EXPECT_EQ((*listed)[0].name, "a.png") << c.name;
  }
}

}  // namespace end_structures_test
}  // namespace boxhaven
