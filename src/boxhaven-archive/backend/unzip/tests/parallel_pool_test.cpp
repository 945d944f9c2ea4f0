/*
 * Builds zip archives with a pool of worker threads and checks the outcome, the archive's content
 * and the memory peaks. The fixture's create() installs a hook that runs on the workers, records
 * their steps in a Trace and then calls the test case's own Hook. Such a hook can block on the
 * Gate or the Trace, throw, cancel or change an input file, which forces one chosen order of
 * events among the threads. Later tests compare archives from several workers with the one the
 * calling thread makes alone, and drive EntryPool directly to read its budget and job peaks.
 */
#include "backend/unzip/parallel_pool.hpp"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "boxhaven-archive/outfile.hpp"
#include "thread_gate.hpp"
#include "zip_tool_checks.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;
using testing::ExpectedEntry;
using testing::Gate;
using testing::write_file;

// What the workers reported through the hook.
class Trace {
 public:
  void stored(std::uint64_t number) {
    {
      // The inner block releases the mutex before the notify, so a woken waiter can take it at
      // once.
      std::lock_guard lock(mutex_);
      stored_.push_back(number);
    }
    changed_.notify_all();
  }
  // No notify here: nothing waits on this count, which is read only after the creation has
  // returned.
  void ended() {
    std::lock_guard lock(mutex_);
    ++ended_;
  }
  // Blocks until every job from `first` to `last` has stored its result.
  void wait_stored(std::uint64_t first, std::uint64_t last) {
    std::unique_lock lock(mutex_);
    // Rescans the whole range at each wake, so the order of storing does not matter. Called from a
    // hook, this holds up that worker, so the range must leave out the caller's own job; otherwise
    // the wait could not end.
    changed_.wait(lock, [&] {
      for (std::uint64_t n = first; n <= last; ++n) {
        if (std::find(stored_.begin(), stored_.end(), n) == stored_.end()) return false;
      }
      return true;
    });
  }
  std::vector<std::uint64_t> order() {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  std::size_t ended_count() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint64_t> stored_;
  std::size_t ended_ = 0;
};

// Made anew for each case, so an opened gate, a set cancel flag or old trace numbers do not carry
// over.
struct PoolRun {
  Gate gate;
  Trace trace;
  CancelFlag cancel = make_cancel_flag();
};

using Hook = std::function<void(PoolRun&, PoolStep, std::uint64_t)>;

// The hooks below pick jobs by index, from 0 up to FILES - 1 = 8, so lowering this can leave a
// hook without its job.
constexpr std::size_t FILES = 9;
constexpr std::size_t FILE_SIZE = 40000;

class PoolTest : public ::testing::Test {
 protected:
  fs::path in(std::size_t i) const { return dir_.path() / "in" / testing::cat({"f", std::to_string(i), ".txt"}); }
  fs::path out(const std::string& rel = {}) const { return dir_.path() / "out" / rel; }

  void SetUp() override {
    fs::create_directories(dir_.path() / "in");
    fs::create_directories(out());
  }

  // Restores all the inputs, including ones an earlier case grew, cut or removed. Seeds run from
  // 11 to 19, one per file, to tell the contents apart.
  void write_inputs() {
    for (std::size_t i = 0; i < FILES; ++i) write_file(in(i), testing::sample_text(FILE_SIZE, 11 + i));
  }

  std::vector<std::string> inputs() const {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < FILES; ++i) list.push_back(in(i).string());
    return list;
  }

  // Holds paths, not bytes, so the archive is compared with the files as they stand after the run,
  // including any change a hook made.
  std::vector<ExpectedEntry> expected() const {
    std::vector<ExpectedEntry> list;
    for (std::size_t i = 0; i < FILES; ++i) list.push_back({in(i).filename().string(), in(i)});
    return list;
  }

  std::vector<std::string> out_listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out())) names.push_back(e.path().filename().string());
    // Directory iteration has no set order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Creates out/a.zip from the inputs with the hook seeing every worker step.
  Result<OperationReport> create(PoolRun& run, std::uint64_t workers, std::uint64_t budget, const Hook& hook) {
    PoolSettings settings{.budget = budget, .workers = workers, .hook = [&](PoolStep step, std::uint64_t n) {
                            // Recorded before the case's own hook runs, so the trace is complete
                            // even if that hook blocks or throws.
                            if (step == PoolStep::Stored) run.trace.stored(n);
                            if (step == PoolStep::WorkerEnd) run.trace.ended();
                            if (hook) hook(run, step, n);
                          }};
    return create_zip_with({.output = out("a.zip").string(), .inputs = inputs(), .level = 6}, {}, run.cancel,
                           settings);
  }

  testing::TempDir dir_;
};

TEST_F(PoolTest, WorkerOutcomes) {
  // What a creation must return when an exception leaves a worker's hook: an ordinary error, with
  // the process still running.
  const ArchiveError ended(codes::ENGINE_ERROR, POOL_ENDED_TEXT);
  struct Row {
    const char* label;
    std::uint64_t workers;
    std::uint64_t budget;
    Hook hook;
    std::string outcome;  // "ok", "canceled" or the error code
    std::string message;  // the error message's start
  };
  const std::vector<Row> rows = {
      {"results stored out of order merge in input order", 2, MEMORY_BUDGET,
       [](PoolRun& run, PoolStep step, std::uint64_t n) {
         // Job 0 keeps its result back until jobs 1 to 8 are stored, so it is stored last although
         // it comes first in the archive. This needs a second worker to do the others.
         if (step == PoolStep::BeforeStore && n == 0) run.trace.wait_stored(1, FILES - 1);
       },
       "ok", ""},
      {"a file that grows while read is written whole", 2, MEMORY_BUDGET,
       [this](PoolRun&, PoolStep step, std::uint64_t n) {
         // The size was gathered as 40000 bytes; the append lands just before the read, so the job
         // meets more data than was announced.
         if (step == PoolStep::BeforeRead && n == 3) {
           std::ofstream(in(3), std::ios::binary | std::ios::app) << testing::sample_text(5000, 99);
         }
       },
       "ok", ""},
      {"a file that shrinks keeps the shorter content", 2, MEMORY_BUDGET,
       [this](PoolRun&, PoolStep step, std::uint64_t n) {
         if (step == PoolStep::BeforeRead && n == 4) fs::resize_file(in(4), 1000);
       },
       "ok", ""},
      {"a source removed after gathering fails at its turn", 2, MEMORY_BUDGET,
       [this](PoolRun& run, PoolStep step, std::uint64_t n) {
         if (step == PoolStep::BeforeReserve && n == 2) fs::remove(in(2));
         // Job 2 holds its failure back until jobs 3 to 8 are stored, so the error arrives while
         // later results are already waiting to be merged.
         if (step == PoolStep::BeforeStore && n == 2) run.trace.wait_stored(3, FILES - 1);
       },
       "io_error", "원본을 열지 못했습니다: "},
      {"cancel while workers wait for budget", 3, 1,
       [](PoolRun& run, PoolStep step, std::uint64_t n) {
         // A budget of 1 is less than any file's size, so another job must wait while job 0 sits
         // here with its reservation.
         if (step == PoolStep::BeforeRead && n == 0) run.gate.wait();
         if (step == PoolStep::Waiting) {
           // Cancel is set before the gate opens; the other way round, job 0 could finish and free
           // the budget before the flag is seen.
           run.cancel->store(true);
           run.gate.open();
         }
       },
       "canceled", ""},
      {"a worker that throws", 2, MEMORY_BUDGET,
       [](PoolRun&, PoolStep step, std::uint64_t n) {
         if (step == PoolStep::BeforeRead && n == 5) throw std::runtime_error("injected");
       },
       ended.code, ended.message},
      {"a worker that throws while another waits for budget", 2, 1,
       [](PoolRun&, PoolStep step, std::uint64_t n) {
         // Job 0 fails after reserving, when the other worker may be waiting for that same budget.
         // The case ends only if that worker is released too.
         if (step == PoolStep::BeforeRead && n == 0) throw std::runtime_error("injected");
       },
       ended.code, ended.message},
      {"a worker that throws before it reserves", 2, 1,
       [](PoolRun&, PoolStep step, std::uint64_t n) {
         // Job 1 fails without having taken its turn at the budget, and the jobs behind it must
         // not wait for that turn forever.
         if (step == PoolStep::BeforeReserve && n == 1) throw std::runtime_error("injected");
       },
       ended.code, ended.message},
      // Later jobs must not take the budget job 0 waits for.
      {"budget goes to the jobs in their order", 2, 1,
       [](PoolRun& run, PoolStep step, std::uint64_t n) {
         // Job 0 is kept from reserving until job 1 reports that it waits. Were job 1 let in
         // first, it would not report Waiting and this hook would not open the gate.
         if (step == PoolStep::BeforeReserve && n == 0) run.gate.wait();
         if (step == PoolStep::Waiting && n == 1) run.gate.open();
       },
       "ok", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    write_inputs();
    PoolRun run;
    auto report = create(run, row.workers, row.budget, row.hook);
    // Every worker ended before the creation returned.
    EXPECT_EQ(run.trace.ended_count(), row.workers);
    if (row.outcome == "ok") {
      ASSERT_TRUE(report) << report.error().message;
      EXPECT_EQ(report->status, "ok");
      EXPECT_EQ(testing::tool_failures(out("a.zip"), expected(), std::nullopt), "");
      EXPECT_EQ(run.trace.order().size(), FILES);
      // Compares pointers, not text, which holds for the first row because both sides are then the
      // same member.
      if (row.label == rows[0].label) {
        EXPECT_EQ(run.trace.order().back(), 0u);
      }
      // Only a finished archive is removed by the test. A canceled or failed creation must have
      // cleaned up by itself for the listing below to be empty.
      fs::remove(out("a.zip"));
    } else if (row.outcome == "canceled") {
      // Canceling is not an error: the call succeeds and the status tells it apart.
      ASSERT_TRUE(report) << report.error().message;
      EXPECT_EQ(report->status, "canceled");
    } else {
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error().code, row.outcome);
      EXPECT_TRUE(report.error().message.starts_with(row.message)) << report.error().message;
    }
    EXPECT_EQ(out_listing(), std::vector<std::string>{}) << "left behind";
  }
}

struct EntryFacts {
  std::string name;
  std::uint16_t method;
  std::uint32_t crc;
  std::uint64_t compressed;
  std::uint64_t size;
  std::uint16_t date;
  std::uint16_t time;
  std::uint32_t attributes;
  bool operator==(const EntryFacts&) const = default;
};

// GoogleTest prints failures through this. Date, time and attributes are left out, so two entries
// that print alike can still differ.
void PrintTo(const EntryFacts& e, std::ostream* os) {
  *os << e.name << " m" << e.method << " crc" << e.crc << " " << e.compressed << "/" << e.size;
}

// On a failure this returns the entries read so far, perhaps none. Two unreadable archives would
// therefore compare equal, so callers must check the count as well.
std::vector<EntryFacts> entry_facts(const fs::path& archive) {
  std::vector<EntryFacts> facts;
  auto source = zipio::open_file_source(archive);
  if (!source) return facts;
  auto zip = zipio::ZipArchive::open(std::move(*source));
  if (!zip) return facts;
  for (std::size_t i = 0; i < zip->size(); ++i) {
    auto info = zip->entry(i);
    if (!info) return facts;
    const zipio::ZipEntryInfo& e = **info;
    facts.push_back({e.name, e.method, e.crc32, e.compressed_size, e.uncompressed_size, e.dos_date, e.dos_time,
                     e.external_attributes});
  }
  return facts;
}

TEST_F(PoolTest, PoolArchivesMatchTheCallingThreadsOwn) {
  const fs::path tree = dir_.path() / "in" / "tree";
  fs::create_directories(tree / "sub");
  write_file(tree / "empty.txt", "");
  write_file(tree / "one.txt", "x");
  // Three full read blocks and a short fourth of 17 bytes, so the content has to be joined across
  // blocks.
  write_file(tree / "big.txt", testing::sample_text(3 * READ_BLOCK + 17, 3));
  for (int i = 0; i < 8; ++i) {
    write_file(tree / "sub" / testing::cat({"p", std::to_string(i), ".txt"}), testing::sample_text(1000 + 3000 * i, 20 + i));
  }
  const std::vector<ExpectedEntry> expected = testing::expected_for(tree, "tree");
  std::vector<std::string> file_names;
  std::uint64_t total = 0;
  // Only entries with a source file become jobs and named progress reports; the others count in
  // neither the names nor the total.
  for (const ExpectedEntry& e : expected) {
    if (e.source) {
      file_names.push_back(e.name);
      total += fs::file_size(*e.source);
    }
  }

  for (const std::uint8_t level : {0, 6}) {
    SCOPED_TRACE(static_cast<int>(level));
    std::vector<std::vector<EntryFacts>> facts;
    // The pool runs first, so facts[0] is its archive and facts[1] the calling thread's.
    for (const std::uint64_t workers : {3, 1}) {
      const fs::path target = out(workers > 1 ? "pool.zip" : "plain.zip");
      std::vector<ProgressInfo> reports;
      // Atomic because the hook adds to it from several workers at once.
      std::atomic<std::size_t> stored_results{0};
      PoolSettings settings{.workers = workers, .hook = [&](PoolStep step, std::uint64_t) {
                              if (step == PoolStep::Stored) stored_results.fetch_add(1);
                            }};
      auto report = create_zip_with({.output = target.string(), .inputs = {tree.string()}, .level = level},
                                    [&](ProgressInfo info) { reports.push_back(std::move(info)); },
                                    make_cancel_flag(), settings);
      ASSERT_TRUE(report) << report.error().message;
      // With one worker the calling thread does the work itself and no Stored step is reported.
      EXPECT_EQ(stored_results.load(), workers > 1 ? file_names.size() : 0u);
      facts.push_back(entry_facts(target));
      if (workers > 1) {
        EXPECT_EQ(testing::tool_failures(target, expected, std::nullopt), "");
        // One report per merged entry, named, and the last one.
        std::vector<std::string> named;
        for (const ProgressInfo& r : reports) {
          if (r.name) named.push_back(*r.name);
        }
        EXPECT_EQ(named, file_names);
        EXPECT_EQ(reports.size(), file_names.size() + 1);
        EXPECT_EQ(reports.back(), (ProgressInfo{std::nullopt, total, total, 100}));
      }
      fs::remove(target);
    }
    // Checked before the comparison, so two empty or cut-short lists cannot pass as a match.
    EXPECT_EQ(facts[0].size(), expected.size());
    EXPECT_EQ(facts[0], facts[1]);
  }
}

// Files of seeded sizes, text or random bytes, some longer than any
// worker's read block.
std::vector<ExpectedEntry> write_varied_tree(const fs::path& tree, std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  fs::create_directories(tree / "sub");
  for (std::size_t i = 0; i < count; ++i) {
    // File 0 is empty, and is tested first because 0 % 7 is 0 too. Files 7, 14 and so on are 1 to
    // 50000 bytes longer than READ_BLOCK; the rest stay below 40000.
    const std::size_t size = i == 0 ? 0 : i % 7 == 0 ? READ_BLOCK + 1 + rng() % 50000 : rng() % 40000;
    std::string data = testing::sample_text(size, seed + static_cast<unsigned>(i));
    // Files 1, 4, 7 and so on get random bytes, which deflate can hardly shrink, so results about
    // as large as their input occur too.
    if (i % 3 == 1) {
      for (char& c : data) c = static_cast<char>(rng());
    }
    write_file(tree / (i % 2 ? "sub" : "") / testing::cat({"f", std::to_string(i), ".bin"}), data);
  }
  return testing::expected_for(tree, tree.filename().string());
}

TEST_F(PoolTest, MemoryStaysInTheBudgetWhateverTheWorkerCount) {
  const fs::path tree = dir_.path() / "in" / "tree";
  write_varied_tree(tree, 60, 5);
  const InputSet set = gather_inputs({tree.string()});
  std::vector<std::size_t> files;
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < set.items.size(); ++i) {
    if (!set.items[i].is_dir) {
      // Indices into set.items, with gaps where directories stand; the pool takes its jobs and
      // hands out its results by these numbers.
      files.push_back(i);
      // The smaller budget below is built on this, so even the largest file fits and the peak can
      // be required to stay within the budget.
      largest = std::max(largest, set.items[i].size);
    }
  }
  // Bytes bind in the one, the number of jobs in the other.
  for (const std::uint64_t budget : {largest + 60000, MEMORY_BUDGET}) {
    for (const std::uint64_t workers : {1, 8, 16, 64}) {
      SCOPED_TRACE(testing::cat({std::to_string(budget), " bytes, ", std::to_string(workers), " workers"}));
      const std::size_t block = pool_read_block(workers);
      EXPECT_GE(block, MIN_READ_BLOCK);
      // The workers' read blocks together stay within POOL_READ_TOTAL, unless there are so many
      // workers that the minimum block size alone exceeds it.
      EXPECT_LE(block * workers, std::max<std::uint64_t>(POOL_READ_TOTAL, MIN_READ_BLOCK * workers));
      // Starting EntryPool directly gives a real pool even for one worker, which create_zip_with
      // would not use.
      const CreatePlan plan{.workers = workers, .pool_list = files};
      auto started = EntryPool::start(set.items, plan, 6, make_cancel_flag(), {.budget = budget});
      ASSERT_TRUE(started);
      EntryPool pool = std::move(*started);
      for (const std::size_t i : files) {
        // Results are taken in list order, as a merge needs them, whatever order the workers
        // finish in.
        EntryPool::Taken taken = pool.take_result(i);
        auto* result = std::get_if<JobResult>(&taken);
        ASSERT_TRUE(result && std::holds_alternative<Compressed>(*result)) << set.items[i].name;
      }
      // Shows that the peak is really measured; a counter stuck at 0 would pass the upper bound.
      EXPECT_GT(pool.budget_peak(), 0u);
      EXPECT_LE(pool.budget_peak(), budget);
      EXPECT_LE(pool.held_peak(), MAX_HELD_JOBS);
      pool.shutdown();
    }
  }
}

// Every entry is deflated whole by one thread, so the archive is the same
// byte for byte whoever wrote it: the calling thread alone or any pool.
TEST_F(PoolTest, ArchiveBytesDoNotDependOnTheWorkerCount) {
  const fs::path tree = dir_.path() / "in" / "tree";
  const std::vector<ExpectedEntry> expected = write_varied_tree(tree, 30, 9);
  for (const std::uint8_t level : {0, 6}) {
    SCOPED_TRACE(static_cast<int>(level));
    std::optional<std::string> alone;
    // The 1 must stay first: that pass fills `alone`, which the other counts are compared with.
    for (const std::uint64_t workers : {1, 2, 8, 16, 64}) {
      SCOPED_TRACE(workers);
      const fs::path target = out("a.zip");
      auto report = create_zip_with({.output = target.string(), .inputs = {tree.string()}, .level = level}, {},
                                    make_cancel_flag(), {.workers = workers});
      ASSERT_TRUE(report) << report.error().message;
      const std::string bytes = testing::read_file(target);
      if (!alone) {
        alone = bytes;
      } else {
        // A plain bool check keeps a mismatch from printing two whole archives.
        EXPECT_TRUE(bytes == *alone) << "differs from the calling thread's own archive";
      }
      // One tool check per level is enough, since equal bytes carry its result over to the other
      // counts.
      if (workers == 64) {
        EXPECT_EQ(testing::tool_failures(target, expected, std::nullopt), "");
      }
      fs::remove(target);
    }
  }
}

}  // namespace
}  // namespace boxhaven
