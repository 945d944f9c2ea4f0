#include "boxhaven-archive/archive.hpp"

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "stand_in.hpp"
#include "test_dir.hpp"

namespace boxhaven {
namespace {

using testing::StandInBackend;

const ArchiveError NO_ENGINE("unsupported", "이 형식을 처리할 압축 엔진이 없습니다.");

// A writer that records what happened to it, through counters it does not own.
struct ProbeWriter final : EntryWriter {
  // Points at a local of the test, as dropped does: the writer is destroyed inside the call under
  // test, so its own members could not be read afterwards.
  int* flushes;
  bool* dropped;
  ProbeWriter(int* f, bool* d) : flushes(f), dropped(d) {}
  ~ProbeWriter() override { *dropped = true; }
  IoStatus write_all(std::span<const std::uint8_t>) override { return {}; }
  IoStatus flush() override {
    ++*flushes;
    return {};
  }
};

TEST(NoneBackend, EveryFormatOperationIsUnsupported) {
  const NoneBackend none;
  EXPECT_EQ(none.name(), "none");
  EXPECT_TRUE(none.extensions().empty());
  EXPECT_FALSE(none.is_catch_all());
  EXPECT_EQ(none.list("a.xyz", std::nullopt).error(), NO_ENGINE);
  EXPECT_EQ(none.test("a.xyz", std::nullopt).error(), NO_ENGINE);
  EXPECT_EQ(none.read_entry("a.xyz", "e", std::nullopt).error(), NO_ENGINE);
  EXPECT_EQ(none.test_report("a.xyz", std::nullopt, {}, make_cancel_flag()).error(), NO_ENGINE);
  EXPECT_EQ(none.find_conflicts("a.xyz", "/tmp", true, {}, std::nullopt).error(), NO_ENGINE);

  // Kept in a local so that its use count can be read after both calls; a count of 1 means that
  // neither kept a copy.
  CancelFlag flag = make_cancel_flag();
  EXPECT_EQ(none.extract(ExtractRequest{}, {}, flag).error(), NO_ENGINE);
  EXPECT_EQ(none.create(CreateRequest{}, {}, flag).error(), NO_ENGINE);
  EXPECT_EQ(flag.use_count(), 1) << "the flag must be released";
}

TEST(ArchiveBackend, DefaultAnswers) {
  const StandInBackend engine("stand-in", {"x"});
  EXPECT_TRUE(engine.create_formats().empty());
  EXPECT_FALSE(engine.is_catch_all());
  EXPECT_EQ(engine.version().error(),
            ArchiveError("unsupported", "이 백엔드는 버전 정보를 제공하지 않습니다."));
  EXPECT_EQ(engine.extract_entry_to_file("a.x", "e", "/tmp/t", std::nullopt).error(),
            ArchiveError("unsupported", "이 형식은 단일 항목 파일 추출을 지원하지 않습니다."));

  CancelFlag flag = make_cancel_flag();
  EXPECT_EQ(engine.edit(EditRequest{"a.x", {}, {}, {}}, {}, flag).error(),
            ArchiveError("unsupported", "이 형식은 편집을 지원하지 않습니다."));
  EXPECT_EQ(flag.use_count(), 1);

  bool scanner_dropped = false;
  struct Marker {
    bool* dropped;
    ~Marker() { *dropped = true; }
  };
  // Shared, so that copies of the callback hold one marker and the flag turns true only with the
  // last of them; a Marker captured by value would set it as soon as a temporary copy died.
  auto marker = std::make_shared<Marker>(&scanner_dropped);
  ScannerCallback scanner = [m = std::move(marker)](std::string_view, std::span<const std::uint8_t>) {
    return std::string("clean");
  };
  EXPECT_EQ(engine.virus_scan("a.x", std::nullopt, 10, std::move(scanner), {}, flag).error(),
            ArchiveError("unsupported", "이 형식은 바이러스 검사를 지원하지 않습니다."));
  EXPECT_TRUE(scanner_dropped);
  EXPECT_EQ(flag.use_count(), 1);

  int flushes = 0;
  bool dropped = false;
  EXPECT_EQ(engine
                .extract_entry_to_writer("a.x", "e", std::make_unique<ProbeWriter>(&flushes, &dropped),
                                         std::nullopt)
                .error(),
            ArchiveError("unsupported", "이 형식은 단일 항목 스트리밍 추출을 지원하지 않습니다."));
  EXPECT_TRUE(dropped);
  EXPECT_EQ(flushes, 0);
}

TEST(ArchiveBackend, DefaultTestReportRunsTest) {
  StandInBackend engine("stand-in", {"x"});
  // The password must reach test unchanged, and a passing test becomes an empty report.
  auto passed = engine.test_report("a.x", std::string("pw"), {}, make_cancel_flag());
  ASSERT_TRUE(passed);
  EXPECT_TRUE(passed->empty());
  ASSERT_EQ(engine.calls.size(), 1u);
  EXPECT_EQ(engine.calls[0].operation, "test");
  EXPECT_EQ(engine.calls[0].password, std::optional<std::string>("pw"));

  engine.test_error = ArchiveError("corrupt", "bad");
  EXPECT_EQ(engine.test_report("a.x", std::nullopt, {}, make_cancel_flag()).error(),
            ArchiveError("corrupt", "bad"));
}

TEST(ArchiveBackend, DefaultFindConflictsUsesListing) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "out");
  std::ofstream(dir.path() / "out" / "b.jpg") << "x";
  StandInBackend engine("stand-in", {"x"});
  // Only b.jpg exists in the out folder, so it alone of the two listed names comes back, without
  // the folder in front.
  engine.entries = {{"a.jpg", "", "00000000", 1, 1, false}, {"b.jpg", "", "00000000", 1, 1, false}};
  auto found = engine.find_conflicts("a.x", (dir.path() / "out").string(), true, {}, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::vector<std::string>{"b.jpg"});

  // A failed listing has to surface as its own error; an empty result would read as no conflicts.
  engine.list_error = ArchiveError("corrupt", "listing failed");
  EXPECT_EQ(engine.find_conflicts("a.x", dir.path().string(), true, {}, std::nullopt).error(),
            ArchiveError("corrupt", "listing failed"));
}

TEST(OperationReport, FromWarningsKeepsFirstFifty) {
  std::vector<OperationWarning> warnings;
  // Each subject is its own index, so the front and back of the shortened list show which fifty
  // were kept, 0 to 49, while the count still says 120.
  for (int i = 0; i < 120; ++i) warnings.push_back({std::to_string(i), std::nullopt, 1});
  const OperationReport report = OperationReport::from_warnings(warnings);
  EXPECT_EQ(report.status, "warning");
  EXPECT_EQ(report.warning_count, 120u);
  ASSERT_EQ(report.warnings.size(), 50u);
  EXPECT_EQ(report.warnings.front().subject, "0");
  EXPECT_EQ(report.warnings.back().subject, "49");

  const OperationReport none = OperationReport::from_warnings({});
  EXPECT_EQ(none.status, "ok");
  EXPECT_EQ(none.warning_count, 0u);
  EXPECT_TRUE(none.warnings.empty());
}

TEST(OperationWarning, KindNames) {
  // The raw numbers 0 and 12 pin the numbering as well as the names: a kind inserted before
  // Unnamed shifts it and fails here.
  EXPECT_EQ(warning_kind_name(0), "UnsafePath");
  EXPECT_EQ(warning_kind_name(static_cast<std::uint8_t>(WarningKind::Commit)), "Commit");
  EXPECT_EQ(warning_kind_name(12), "Unnamed");
  EXPECT_EQ(warning_kind_name(static_cast<std::uint8_t>(WarningKind::NameClash)), "NameClash");
  // Every kind has a name of its own; only values past the last are unknown.
  std::set<std::string_view> seen;
  for (unsigned k = 0; k <= static_cast<unsigned>(WarningKind::LAST); ++k) {
    const std::string_view name = warning_kind_name(static_cast<std::uint8_t>(k));
    EXPECT_NE(name, "Unknown") << k;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  EXPECT_EQ(warning_kind_name(static_cast<std::uint8_t>(WarningKind::LAST) + 1), "Unknown");
}

TEST(ProgressInfo, PercentSaturatesAndCaps) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // The percentage is done times 100 over total. A zero total gives 0 even with 5 done, and 500 of
  // 400 stops at 100. For MAX of MAX the held product gives MAX / MAX = 1, where wrapping would
  // give 0. MAX / 100 + 1 is the smallest done whose product overflows; wrapped, it would be 84
  // and the result again 0. For a total of 1000 the quotient is huge and must be capped before it
  // is narrowed to an int.
  const struct {
    std::uint64_t done, total;
    int percent;
  } cases[] = {
      {3, 4, 75},     {0, 0, 0},           {5, 0, 0},
      {400, 400, 100}, {500, 400, 100},    {1, 3, 33},
      {MAX, MAX, 1},  // the product saturates at MAX instead of wrapping
      {MAX / 100 + 1, MAX, 1},
      {MAX, 1000, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
  }
  EXPECT_EQ(ProgressInfo::make("a", 100, 400), (ProgressInfo{"a", 100, 400, 25}));
}

}  // namespace
}  // namespace boxhaven
