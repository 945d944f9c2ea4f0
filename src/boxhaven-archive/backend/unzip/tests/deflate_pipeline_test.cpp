/*
 * Runs the deflate pipeline against real files and checks the archive bytes, the progress reports,
 * the memory use and the outcomes that leave no entry behind. Source files are generated once for
 * the suite, while the output folder is emptied before a test and again between table rows. Direct
 * tests put a Target around an archive, hand its writer to the pipeline, and finish it before
 * reading the file back. Creation tests go through create_zip_with instead. Hooks stall, throw or
 * shorten a file at chosen steps, so that outcomes depending on thread timing can be repeated.
 */
#include "backend/unzip/deflate_pipeline.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "backend/unzip/parallel_pool.hpp"
#include "thread_gate.hpp"
#include "zip_tool_checks.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;
using testing::ExpectedEntry;
using testing::Gate;

// One byte above 32 MiB.
constexpr std::uint64_t JUST_OVER = 33554433;  // the smallest file the pipeline takes
constexpr std::uint64_t EXACT = 67108864;      // a whole number of chunks
constexpr const char* FIRST_TEXT = "the entry before";

// Mixed content: text runs that compress well between random runs that do
// not, so chunks compress to different lengths and finish out of order.
void write_mixed(const fs::path& path, std::uint64_t size, unsigned seed) {
  // A fixed seed gives the same bytes on each run, while different seeds keep the sources
  // distinct.
  std::mt19937_64 rng(seed);
  const std::string text = testing::sample_text(65536, seed);
  std::string data;
  data.reserve(size);
  while (data.size() < size) {
    // The last block is cut to what is left: 33554433 bytes are 512 blocks of 65536 and then a
    // block of 1 byte.
    const std::size_t n = std::min<std::size_t>(65536, size - data.size());
    // About one block in three is random; the cast below keeps the low 8 bits of a draw.
    if (rng() % 3 == 0) {
      for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<char>(rng()));
    } else {
      data.append(text, 0, n);
    }
  }
  testing::write_file(path, data);
}

// Computes the expected CRC from the source itself, independently of the pipeline. The file is
// held in memory and its length is cast to zlib's uInt, so this suits test files below 4 GiB.
std::uint32_t file_crc(const fs::path& path) {
  const std::string data = testing::read_file(path);
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Reads a little-endian value by starting at its highest byte: 01 02 00 00 goes through 0, 0 and 2
// to 0x0201. The cast to an unsigned byte stops values from 0x80 up from being sign-extended. The
// caller must keep at + 3 inside the string.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint16_t u16_at(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8));
}

// Keeps one temporary folder for the suite, with shared sources under "src" and the running test's
// results under "out". Tests must leave "src" unchanged, since later ones read the same files; the
// test that shortens a file makes its own copy under "out".
class PipelineTest : public ::testing::Test {
 protected:
  // The folder object has to exist before src() is called, because src() and out() both go through
  // dir_.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    fs::create_directories(src(""));
    write_mixed(src("just_over"), JUST_OVER, 3);
    write_mixed(src("exact"), EXACT, 4);
    testing::write_file(src("first.txt"), FIRST_TEXT);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Also called by hand inside table loops, so that a row starts without the archive of the row
  // before.
  void SetUp() override {
    fs::remove_all(out(""));
    fs::create_directories(out(""));
  }

  static fs::path src(const std::string& name) { return dir_->path() / "src" / name; }
  static fs::path out(const std::string& name) { return dir_->path() / "out" / name; }
  // Directory iteration has no fixed order, so comparing this list directly is sound for a single
  // expected name.
  static std::vector<std::string> out_listing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out(""))) names.push_back(e.path().filename().string());
    return names;
  }

  // Describes a run whose recorded size matches the file on disk. The source must exist here,
  // since file_size throws otherwise; tests that want a wrong size or a missing source change the
  // field afterwards.
  static PipelineRun run_of(const fs::path& source, std::uint64_t compressors = 2) {
    return {.source = source,
            .expected_size = fs::file_size(source),
            .modified = std::nullopt,
            .level = 1,
            .compressors = compressors,
            .entry_name = "big.bin",
            .total = fs::file_size(source)};
  }

  // A new flag for each call, so canceling one run cannot reach another.
  static CancelFlag flag() { return std::make_shared<std::atomic<bool>>(false); }

  static testing::TempDir* dir_;
};

testing::TempDir* PipelineTest::dir_ = nullptr;

// Counts what reaches the archive's output: every byte the writer hands on.
class CountingSink final : public zipio::ZipSink {
 public:
  // Holds a reference, so the inner sink must outlive this one.
  explicit CountingSink(zipio::ZipSink& inner) : inner_(inner) {}
  IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    // Counts before passing the bytes on and is not lowered by seek_to or truncate. Rewritten or
    // discarded bytes therefore stay in the sum, which lets a test tell one pass from two.
    written += bytes.size();
    return inner_.write_all(bytes);
  }
  IoStatus seek_to(std::uint64_t offset) override { return inner_.seek_to(offset); }
  IoStatus truncate(std::uint64_t size) override { return inner_.truncate(size); }
  std::uint64_t written = 0;

 private:
  zipio::ZipSink& inner_;
};

// An archive being created, holding one small entry before the pipeline's,
// as a creation has it.
class Target {
 public:
  // Members are built in the order they are declared, not the order listed here: each layer takes
  // a reference to the one before it, from the file through the counter up to the writer.
  explicit Target(const fs::path& path)
      : sink_(ArchiveSink::plain(std::move(*AtomicOutputFile::create(path.string())), COPY_BUFFER_SIZE)),
        archive_sink_(sink_),
        counting(archive_sink_),
        writer(counting) {
    // The small entry makes the start offset nonzero, so a rollback to the beginning of the file
    // would be noticed as well as a missing one.
    EXPECT_TRUE(writer.start_file("first.txt", {}));
    const std::string text = FIRST_TEXT;
    EXPECT_TRUE(writer.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    start = writer.position();
  }
  // The writer has to finish first, as it still writes the central directory through the sink that
  // is closed next. The sink is consumed, so this can be called once. A failed ASSERT leaves this
  // method, not the calling test.
  void finish() {
    ASSERT_TRUE(writer.finish());
    ASSERT_TRUE(std::move(sink_).finish());
  }

 private:
  // These stay declared ahead of the public members: counting and writer refer to them, so they
  // must be built earlier and destroyed later.
  ArchiveSink sink_;
  ArchiveZipSink archive_sink_;

 public:
  CountingSink counting;
  zipio::ZipWriter writer;
  std::uint64_t start = 0;  // where the pipeline's entry begins
};

// Covers two shapes of input: a size one byte over a round number with no time stamp, and a whole
// number of chunks with a stamp and another compressor count.
TEST_F(PipelineTest, TheEntryHoldsTheFileExactlyWrittenOnce) {
  struct Row {
    const char* file;
    std::uint64_t compressors;
    std::optional<FileTime> modified;
  };
  const FileTime stamp = *FileTime::from_unix(1700000000, 0);
  for (const Row& row : {Row{"just_over", 2, std::nullopt}, Row{"exact", 3, stamp}}) {
    SCOPED_TRACE(row.file);
    SetUp();
    PipelineRun run = run_of(src(row.file), row.compressors);
    run.modified = row.modified;
    // Octal 0100000 marks a regular file and 0640 is its permissions; the whole value is expected
    // back in the upper 16 bits of the external attributes.
    run.mode = 0100640;
    // Together with done starting at 1000, this acts as if 1000 bytes of earlier entries had
    // already been reported.
    run.total = run.expected_size + 1000;
    std::vector<ProgressInfo> reports;
    std::uint64_t done = 1000;
    const fs::path path = out("a.zip");
    Target target(path);
    auto outcome = run_deflate_pipeline(
        run, target.writer, [&](ProgressInfo p) { reports.push_back(std::move(p)); }, done, flag());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    ASSERT_TRUE(std::holds_alternative<Written>(*outcome));
    target.finish();
    // No temporary file may remain beside the finished archive.
    EXPECT_EQ(out_listing(), std::vector<std::string>{"a.zip"});

    // Written once: what reached the output is the archive, plus the sizes
    // and CRCs put into the two local headers afterwards.
    const std::uint64_t size = fs::file_size(path);
    EXPECT_GE(target.counting.written, size);
    // A local header's CRC, compressed size and uncompressed size take 4 bytes each, so 12 per
    // entry and 24 for the two.
    EXPECT_LE(target.counting.written, size + 2 * 12);

    auto source = zipio::open_file_source(path);
    ASSERT_TRUE(source);
    auto zip = zipio::ZipArchive::open(std::move(*source));
    ASSERT_TRUE(zip) << zip.error().describe();
    ASSERT_EQ(zip->size(), 2u);
    const zipio::ZipEntryInfo& e = **zip->entry(1);
    const auto [date, time] = entry_dos_time(row.modified);
    if (!row.modified) {
      // A DOS date packs the day in the low 5 bits, the month above it and the years since 1980 on
      // top: 0x0021 is 32 + 1, or January 1, 1980.
      EXPECT_EQ(date, 0x0021);
      EXPECT_EQ(time, 0);
    } else {
      EXPECT_EQ(std::make_pair(date, time), *local_dos_datetime(*row.modified));
    }
    EXPECT_EQ(e.name, "big.bin");
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.version_needed, 20);
    EXPECT_EQ(e.dos_date, date);
    EXPECT_EQ(e.dos_time, time);
    EXPECT_EQ(e.crc32, file_crc(src(row.file)));
    EXPECT_EQ(e.uncompressed_size, run.expected_size);
    EXPECT_EQ(e.header_offset, target.start);
    EXPECT_EQ(e.external_attributes >> 16, 0100640u);
    // The chunks end with the empty final block.
    auto raw = zip->raw_entry(1);
    ASSERT_TRUE(raw);
    std::uint8_t last[2];
    // Reads the final two bytes of the compressed data straight from the archive, without
    // inflating.
    ASSERT_TRUE(zip->read_raw(raw->data_offset + e.compressed_size - 2, last));
    // The low bits of 0x03 are the final-block flag and the fixed Huffman type; the zero bits
    // after them are the end-of-block code and the padding.
    EXPECT_EQ(last[0], 0x03);
    EXPECT_EQ(last[1], 0x00);

    EXPECT_EQ(testing::tool_failures(path, {{"first.txt", src("first.txt")}, {"big.bin", src(row.file)}}, std::nullopt),
              "");
    // Compares the tool's extracted bytes with the source, so this does not depend on the
    // project's own reader.
    EXPECT_TRUE(testing::run_in(out(""), "unzip -p " + testing::shell_quote(path.string()) + " big.bin | cmp - " +
                                             testing::shell_quote(src(row.file).string())));

    // One report per chunk, the name on the first only, counted from the
    // caller's running total.
    ASSERT_EQ(reports.size(), (run.expected_size + CHUNK_SIZE - 1) / CHUNK_SIZE);
    EXPECT_EQ(reports.front().name, std::optional<std::string>("big.bin"));
    EXPECT_EQ(reports.front().done, 1000 + CHUNK_SIZE);
    EXPECT_TRUE(std::all_of(reports.begin() + 1, reports.end(), [](const ProgressInfo& p) { return !p.name; }));
    EXPECT_EQ(reports.back().done, 1000 + run.expected_size);
    // The pipeline advances the caller's counter in place, so a following entry can go on from it.
    EXPECT_EQ(done, 1000 + run.expected_size);
  }
}

// Bytes the process passes to write(2), on every thread.
std::optional<std::uint64_t> process_bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return std::nullopt;
}

// Through creation the whole route writes the archive about once: no
// temporary copy of the big entry is made and copied again.
TEST_F(PipelineTest, CreationWritesABigEntryOnce) {
  // The counter covers the process since its start, so the test needs the difference of two
  // readings.
  const auto before = process_bytes_written();
  if (!before) GTEST_SKIP() << "no I/O accounting";
  const fs::path target = out("big.zip");
  auto report = create_zip_with({.output = target.string(), .inputs = {src("just_over").string()}, .level = 1},
                                [](ProgressInfo) {}, flag(), {.workers = 2});
  ASSERT_TRUE(report.has_value()) << report.error().message;
  const std::uint64_t written = *process_bytes_written() - *before;
  const std::uint64_t size = fs::file_size(target);
  EXPECT_GE(written, size);
  // One percent leaves room for small extra writes: an archive of 20,000,000 bytes may cost
  // 20,200,000. A second copy of the entry would come to about twice the size and fail.
  EXPECT_LE(written, size + size / 100) << "the archive is " << size << " bytes";
  EXPECT_EQ(testing::tool_failures(target, {{"just_over", src("just_over")}}, std::nullopt), "");
}

TEST_F(PipelineTest, OutcomesThatLeaveNoEntry) {
  // Each row runs over the just-over file; the hook may stall or throw.
  struct Row {
    const char* what;
    // With -1 the run records 33554432 bytes while the file has 33554433, so it looks as if it had
    // grown; with 1 it looks shortened. The file itself is untouched.
    std::int64_t size_change;  // what the recorded size differs from the real one by
    std::uint64_t csize_limit;
    bool cancel_while_waiting;
    std::optional<std::uint64_t> throw_at;
    std::optional<std::string> error;  // absent: the outcome below
    bool fallback;
  };
  const std::string ended(POOL_ENDED_TEXT);
  const Row rows[] = {
      {"grew", -1, PIPELINE_CSIZE_LIMIT, false, std::nullopt, std::nullopt, true},
      {"shrank", 1, PIPELINE_CSIZE_LIMIT, false, std::nullopt, std::nullopt, true},
      {"canceled while waiting", 0, PIPELINE_CSIZE_LIMIT, true, std::nullopt, std::nullopt, false},
      {"compressor fault", 0, PIPELINE_CSIZE_LIMIT, false, 3, ended, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetUp();
    PipelineRun run = run_of(src("just_over"));
    // Added as signed numbers so that -1 subtracts one, then cast back.
    run.expected_size = static_cast<std::uint64_t>(static_cast<std::int64_t>(run.expected_size) + row.size_change);
    CancelFlag cancel = flag();
    Gate gate;
    std::mutex mutex;
    std::uint64_t chunks_compressed = 0;
    PipelineSettings settings{.csize_limit = row.csize_limit, .hook = [&](PipelineStep step, std::uint64_t seq) {
                                // An empty throw_at equals no sequence number, so rows without one
                                // do not throw.
                                if (step == PipelineStep::Compress && row.throw_at == seq) {
                                  throw std::runtime_error("injected");
                                }
                                if (!row.cancel_while_waiting) return;
                                // Holds back chunk 0 while the others go on. The wait comes before
                                // the lock below; waiting with the mutex held would block the
                                // other compressors at their count.
                                if (step == PipelineStep::Compress && seq == 0) gate.wait();
                                if (step == PipelineStep::Compress) {
                                  std::lock_guard lock(mutex);
                                  ++chunks_compressed;
                                }
                                // The test of the flag makes this happen on the first wait only.
                                if (step == PipelineStep::ReaderWaits && !cancel->load()) {
                                  // The first chunk is stalled, so every slot is taken.
                                  EXPECT_EQ(seq, IN_FLIGHT_PER_WORKER * run.compressors);
                                  // Set before the gate opens: the other order could free a slot
                                  // and let the reader take one more chunk before it saw the
                                  // cancel, which would upset the exact counts below.
                                  cancel->store(true);
                                  gate.open();
                                }
                              }};
    std::uint64_t done = 0;
    Target target(out("a.zip"));
    auto outcome = run_deflate_pipeline(run, target.writer, {}, done, cancel, settings);
    if (row.error) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().code, codes::ENGINE_ERROR);
      // The caller gets the fixed text and not the "injected" text of the exception.
      EXPECT_EQ(outcome.error().message, *row.error);
    } else {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
      if (row.fallback) {
        EXPECT_TRUE(std::holds_alternative<Fallback>(*outcome));
      } else {
        EXPECT_TRUE(std::holds_alternative<Canceled>(*outcome));
        // The chunks read before the cancel were all still compressed, and
        // none after it was read.
        EXPECT_EQ(chunks_compressed, IN_FLIGHT_PER_WORKER * run.compressors);
        // The counter keeps the bytes of the chunks read before the cancel, all of them full ones.
        EXPECT_EQ(done, IN_FLIGHT_PER_WORKER * run.compressors * CHUNK_SIZE);
      }
    }
    // The writer is back where the entry began, and the archive holds the
    // entry before it alone.
    EXPECT_EQ(target.writer.position(), target.start);
    target.finish();
    EXPECT_EQ(testing::tool_failures(out("a.zip"), {{"first.txt", src("first.txt")}}, std::nullopt), "");
  }
}

// The choice is made on size plus possible growth. Of the two large sizes below 4 GiB,
// 4,290,000,000 leaves 4,967,296 bytes of room and stays plain, while 4,294,000,000 leaves 967,296
// and does not. The one-chunk rows narrow the allowance for growth at that size: it fits into 1000
// bytes but not into 100.
TEST(PipelineZip64, DecidedFromTheSizeBeforeCompressing) {
  const struct {
    std::uint64_t size;
    std::uint64_t limit;
    bool zip64;
  } rows[] = {
      {0, PIPELINE_CSIZE_LIMIT, false},
      {PIPELINE_MIN_SIZE, PIPELINE_CSIZE_LIMIT, false},
      {4'290'000'000, PIPELINE_CSIZE_LIMIT, false},
      {4'294'000'000, PIPELINE_CSIZE_LIMIT, true},  // below 4 GiB, but deflate may grow it past
      {PIPELINE_MAX_SIZE, PIPELINE_CSIZE_LIMIT, true},
      {CHUNK_SIZE, CHUNK_SIZE + 1000, false},
      {CHUNK_SIZE, CHUNK_SIZE + 100, true},
  };
  for (const auto& row : rows) EXPECT_EQ(pipeline_may_outgrow(row.size, 6, row.limit), row.zip64) << row.size;
}

// Output that may outgrow the limit is ZIP64 from the start: every chunk is
// compressed once, nothing is thrown away, and tools read the result.
TEST_F(PipelineTest, OutputThatMayOutgrowTheLimitIsZip64FromTheStart) {
  // A limit of 1000 bytes brings out the ZIP64 case with a 32 MiB file instead of one near 4 GiB.
  PipelineRun run = run_of(src("just_over"));
  std::mutex mutex;
  std::uint64_t compressed = 0;
  PipelineSettings settings{.csize_limit = 1000, .hook = [&](PipelineStep step, std::uint64_t) {
                              // Compressors call the hook from several threads, so the count needs
                              // the lock.
                              std::lock_guard lock(mutex);
                              compressed += step == PipelineStep::Compress;
                            }};
  std::uint64_t done = 0;
  const fs::path path = out("a.zip");
  {
    // The inner scope destroys the target, and the sinks it holds, before the archive is opened
    // for reading.
    Target target(path);
    auto outcome = run_deflate_pipeline(run, target.writer, {}, done, flag(), settings);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    ASSERT_TRUE(std::holds_alternative<Written>(*outcome));
    target.finish();
  }
  // Starting again in another format would compress chunks twice and raise this count.
  EXPECT_EQ(compressed, (run.expected_size + CHUNK_SIZE - 1) / CHUNK_SIZE);
  auto source = zipio::open_file_source(path);
  ASSERT_TRUE(source);
  auto zip = zipio::ZipArchive::open(std::move(*source));
  ASSERT_TRUE(zip);
  // ZIP64 needs version 4.5 to extract, stored as 45; the plain entry above had 20.
  EXPECT_EQ((*zip->entry(1))->version_needed, 45);
  // The local header's sizes are in its ZIP64 field.
  const std::string bytes = testing::read_file(path);
  const std::size_t local = static_cast<std::size_t>((*zip->entry(1))->header_offset);
  // All bits set in a 32-bit size sends readers to the ZIP64 extra field. In a local header the
  // version needed is at offset 4, the compressed size at 18 and the uncompressed size at 22.
  EXPECT_EQ(u32_at(bytes, local + 18), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(bytes, local + 22), 0xFFFFFFFFu);
  EXPECT_EQ(u16_at(bytes, local + 4), 45);
  EXPECT_EQ(
      testing::tool_failures(path, {{"first.txt", src("first.txt")}, {"big.bin", src("just_over")}}, std::nullopt), "");

  // Through creation the same: the entry is written once, never again.
  const fs::path target = out("big.zip");
  std::vector<std::uint64_t> done_seen;
  auto report = create_zip_with({.output = target.string(), .inputs = {src("just_over").string()}, .level = 6},
                                [&](ProgressInfo p) { done_seen.push_back(p.done); }, flag(),
                                {.workers = 2, .pipeline = {.csize_limit = 1000}});
  ASSERT_TRUE(report.has_value()) << report.error().message;
  // Taking an entry back and writing it again would make the running total drop.
  EXPECT_TRUE(std::is_sorted(done_seen.begin(), done_seen.end()));
  EXPECT_EQ(done_seen.size(), (run.expected_size + CHUNK_SIZE - 1) / CHUNK_SIZE + 1);
  EXPECT_EQ(testing::tool_failures(target, {{"just_over", src("just_over")}}, std::nullopt), "");
}

// More compressors share the same chunks in flight: memory stays at the
// cap, and the chunks (cut at fixed offsets) give the same bytes.
TEST_F(PipelineTest, CompressorCountChangesNeitherMemoryNorBytes) {
  std::optional<std::string> first;
  // The first round sets the reference archive; the others, up to 64 compressors, are compared
  // with it.
  for (const std::uint64_t compressors : {1, 2, 8, 16, 64}) {
    SCOPED_TRACE(compressors);
    SetUp();
    const fs::path path = out("a.zip");
    Target target(path);
    PipelineStats stats;
    std::uint64_t done = 0;
    PipelineRun run = run_of(src("just_over"), compressors);
    auto outcome = run_deflate_pipeline(run, target.writer, {}, done, flag(), {.stats = &stats});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    ASSERT_TRUE(std::holds_alternative<Written>(*outcome));
    target.finish();
    const std::uint64_t limit = in_flight_limit(compressors);
    // The limit grows by 3 per compressor until the cap. At a limit of 3, the buffer check below
    // allows 2 * 3 + 1 = 7.
    EXPECT_EQ(limit, std::min<std::uint64_t>(3 * compressors, IN_FLIGHT_MAX));
    EXPECT_GE(stats.in_flight_peak, 1u);
    EXPECT_LE(stats.in_flight_peak, limit);
    // A chunk holds one buffer, two while it is compressed, and the reader
    // one more; every other one is reused.
    EXPECT_LE(stats.buffers, 2 * limit + 1);
    const std::string bytes = testing::read_file(path);
    // The tools check the first archive alone, since identical bytes need no second check.
    if (!first) {
      first = bytes;
      EXPECT_EQ(testing::tool_failures(path, {{"first.txt", src("first.txt")}, {"big.bin", src("just_over")}},
                                       std::nullopt),
                "");
    } else {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole archives.
      EXPECT_TRUE(bytes == *first) << "the archive differs from the one of 1 compressor";
    }
  }
}

TEST_F(PipelineTest, MissingSourceIsAnIoError) {
  // Built from an existing file because run_of reads its size; the source is swapped afterwards.
  PipelineRun run = run_of(src("just_over"));
  run.source = src("missing");
  std::uint64_t done = 0;
  Target target(out("a.zip"));
  auto outcome = run_deflate_pipeline(run, target.writer, {}, done, flag());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, codes::IO_ERROR);
  // Compares the beginning of the message alone, leaving the detail after the colon free.
  EXPECT_TRUE(outcome.error().message.starts_with("원본을 열지 못했습니다: "));
  EXPECT_EQ(target.writer.position(), target.start);
}

// A creation over pool, pipeline and calling-thread entries: small files go
// to the pool; the first large one goes through the pipeline once the pool
// workers are gone; the second shrinks while the pipeline reads it and is
// written again by the calling thread.
TEST_F(PipelineTest, CreationMixesEveryRoute) {
  constexpr std::uint64_t WORKERS = 2;
  const fs::path tree = out("tree");
  fs::create_directories(tree);
  std::vector<std::string> inputs;
  std::vector<ExpectedEntry> expected;
  // Writes a file and records it both as an input and as an expected entry, so the two lists keep
  // the same order.
  auto add = [&](const std::string& name, std::uint64_t size, unsigned seed) {
    write_mixed(tree / name, size, seed);
    inputs.push_back((tree / name).string());
    expected.push_back({name, tree / name});
  };
  // Each is 8.5 MiB, well under the size the pipeline takes, and there are enough of them for the
  // pool to be used.
  for (unsigned i = 0; i < POOL_MIN_FILES; ++i) add("small" + std::to_string(i) + ".bin", 8912896, 30 + i);
  add("big1.bin", JUST_OVER, 21);
  add("big2.bin", JUST_OVER + 5, 22);
  // Every route keeps the source's mode: pool, pipeline and the fallback.
  for (const auto& [name, mode] : {std::pair{"small0.bin", 0600}, {"big1.bin", 0640}, {"big2.bin", 0755}}) {
    ASSERT_EQ(::chmod((tree / name).c_str(), mode), 0);
  }
  // Falls 17 bytes into the fourth chunk, so the file ends early and in the middle of a chunk.
  const std::uint64_t shrink_to = 3 * CHUNK_SIZE + 17;

  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t gone = 0;
  std::uint64_t pipeline_runs = 0;
  PoolSettings settings{.workers = WORKERS,
                        .hook = [&](PoolStep step, std::uint64_t) {
                          // Counts the workers that have ended; the progress callback below waits
                          // for this number.
                          if (step == PoolStep::Gone) {
                            {
                              std::lock_guard lock(mutex);
                              ++gone;
                            }
                            changed.notify_all();
                          }
                        },
                        .pipeline = {.hook = [&](PipelineStep step, std::uint64_t seq) {
                          // Chunk 0 is sent once per pipeline run, so counting it counts runs. The
                          // second run is the one for big2.bin, which is cut while its remaining
                          // chunks are still to come.
                          if (step != PipelineStep::ChunkSent || seq != 0) return;
                          std::lock_guard lock(mutex);
                          if (++pipeline_runs == 2) {
                            ASSERT_EQ(::truncate((tree / "big2.bin").c_str(), static_cast<off_t>(shrink_to)), 0);
                          }
                        }}};
  std::uint64_t total = 0;
  // Summed before the creation starts, so it still includes the full size of big2.bin.
  for (const auto& e : expected) total += fs::file_size(*e.source);
  std::vector<ProgressInfo> reports;
  auto progress = [&](ProgressInfo p) {
    // Holds the creation at this report until both workers have ended, so the large files come
    // after the pool. The predicate is checked under the lock, so a worker that ended earlier is
    // not missed.
    if (p.name == std::optional<std::string>("small7.bin")) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return gone == WORKERS; });
    }
    reports.push_back(std::move(p));
  };
  auto report = create_zip_with({.output = out("a.zip").string(), .inputs = inputs, .level = 1}, progress, flag(),
                                settings);
  ASSERT_TRUE(report.has_value()) << report.error().message;
  // One run for each large file; writing big2.bin again does not start a third.
  EXPECT_EQ(pipeline_runs, 2u);
  ASSERT_EQ(fs::file_size(tree / "big2.bin"), shrink_to);
  // The comparison reads the sources as they are now, so big2.bin must match its shortened
  // content.
  EXPECT_EQ(testing::tool_failures(out("a.zip"), expected, std::nullopt), "");
  // Lists one name per line in archive order, which must be the order of the inputs although
  // several threads took part.
  const std::string listing = testing::capture("unzip -Z1 " + testing::shell_quote(out("a.zip").string()));
  std::string names;
  for (const auto& e : expected) names += e.name + "\n";
  EXPECT_EQ(listing, names);
  const std::string modes = testing::capture(
      "python3 -c 'import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, oct(i.external_attr >> 16))' " +
      testing::shell_quote(out("a.zip").string()));
  // Python prints the stored mode in octal with the regular-file bits, so a mode of 0600 shows as
  // 0o100600.
  for (const char* line : {"small0.bin 0o100600\n", "big1.bin 0o100640\n", "big2.bin 0o100755\n"}) {
    EXPECT_NE(modes.find(line), std::string::npos) << line << modes;
  }

  // The fallback took back what the pipeline had counted: the big2 entry
  // ends at the bytes really written.
  ASSERT_GE(reports.size(), 2u);
  // Takes off the bytes cut from big2.bin: with a total of 100 and a file cut from 40 to 25, 85
  // remain.
  const std::uint64_t written = total - (JUST_OVER + 5 - shrink_to);
  // The last report but one closes the big2 entry. Leaving the abandoned run's bytes in the count
  // would make it too large.
  EXPECT_EQ(reports[reports.size() - 2].done, written);
  for (const ProgressInfo& p : reports) EXPECT_LE(p.done, total);
  // grep succeeds on a match, so a false result means that no name containing "bhtmp" is left in
  // the output folder.
  EXPECT_FALSE(testing::run_in(out(""), "ls | grep -q bhtmp"));
}

}  // namespace
}  // namespace boxhaven
