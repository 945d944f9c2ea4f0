/*
 * Checks the making of ZIP archives, from choosing workers and entry options to the finished file
 * on disk. The planning tests feed invented item lists to the planner and compare its choices. The
 * archive tests write real files under one folder, create or edit an archive in another, and let
 * outside programs such as unzip and Python's zipfile read it back, so that a mistake shared by
 * our writer and reader still shows. Progress callbacks also serve as hooks in the middle of a
 * run, where a test removes an input or raises the cancel flag. Several tests compare the full
 * listing of the output folder, so they clear it between rounds.
 */
#include "backend/unzip/create.hpp"

#include <sched.h>
#include <sys/stat.h>

#include <random>

#include <gtest/gtest.h>

#include "base/os_error.hpp"
#include "boxhaven-archive/outfile.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "boxhaven-archive/volumes.hpp"
#include "backend/unzip/parallel_pool.hpp"
#include "zip_tool_checks.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;
using testing::ExpectedEntry;
using testing::read_file;
using testing::write_file;

constexpr std::uint64_t MiB = 1024 * 1024;

// ---- planning -----------------------------------------------------------

TEST(CreatePlanTest, WorkersLeaveOneProcessorToTheCaller) {
  // No cap: a machine of many processors uses them all but one.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> rows = {{0, 1},  {1, 1},  {2, 1},   {3, 2},
                                                                     {9, 8},  {16, 15}, {64, 63}, {1024, 1023}};
  // The rows follow max(1, processors - 1): 0, 1 and 2 processors all give one worker, and 3 is
  // the first count that gives two.
  for (auto [processors, workers] : rows) EXPECT_EQ(workers_for_processors(processors), workers) << processors;
}

// Pins the calling thread to one processor, asks for the worker count, then restores the mask and
// asks again. The second answer must differ on a machine with three or more allowed processors, so
// a count remembered from the first call would fail.
TEST(CreatePlanTest, WorkerCountFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // The processor has to come from the saved mask: the process may be confined to a few, and a
  // mask naming none of the allowed ones is refused by the kernel.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  // The value is kept and judged only after the mask is restored, so that later tests run on the
  // full set whatever this one finds.
  const std::uint64_t pinned = worker_count();
  ::sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(worker_count(), workers_for_processors(static_cast<std::uint64_t>(CPU_COUNT(&saved))));
}

// Builds items named f0, f1 and so on, with a size but no file behind them. That is enough for
// planning, where the sizes come from the items, and it allows files of many MiB at no cost.
std::vector<InputItem> files(std::size_t count, std::uint64_t size) {
  std::vector<InputItem> items(count);
  for (std::size_t i = 0; i < count; ++i) {
    items[i].name = std::to_string(i).insert(0, 1, 'f');
    items[i].source = items[i].name;
    items[i].size = size;
  }
  return items;
}

// The items of b keep their order behind those of a, so the first of them has the index a.size().
// The expected pool lists below count on these positions.
std::vector<InputItem> operator+(std::vector<InputItem> a, const std::vector<InputItem>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives 0 to n - 1, the pool list expected when the n small files stand first in the items.
std::vector<std::size_t> upto(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(CreatePlanTest, PoolAndPipelineChoices) {
  InputItem folder;
  folder.name = "dir";
  folder.is_dir = true;
  struct Row {
    const char* label;
    std::uint64_t workers;
    std::vector<InputItem> items;
    std::uint8_t level;
    Password password;
    // Indexes into items, not names or counts. An empty list means that the pool is not used.
    std::vector<std::size_t> pool;
    bool pipeline;
  };
  // In the folder row the folder holds index 0, so the eight files are 1 to 8. In the 32 MiB row
  // the ninth item is one byte too large, so index 8 is missing from the pool although the pool
  // still starts. The two rows of 100 files at level 6 differ only in the large file: 200 MiB
  // empties the pool, 50 MiB does not, and at level 0 even 200 MiB leaves it in place. The rows at
  // level 0 expect no pipeline.
  const std::vector<Row> rows = {
      {"8 small files start the pool", 2, files(8, 1000), 6, {}, upto(8), true},
      {"7 do not", 2, files(7, 1000), 6, {}, {}, true},
      {"folders are not pool items", 2, std::vector{folder} + files(8, 1000), 6, {}, {1, 2, 3, 4, 5, 6, 7, 8}, true},
      {"32 MiB is small, 32 MiB + 1 is large", 2, files(8, 32 * MiB) + files(1, 32 * MiB + 1), 6, {}, upto(8),
       true},
      {"large files only", 2, files(8, 32 * MiB + 1), 6, {}, {}, true},
      {"200 MiB outweighs 100 small files", 3, files(100, MiB) + files(1, 200 * MiB), 6, {}, {}, true},
      {"50 MiB does not", 3, files(100, MiB) + files(1, 50 * MiB), 6, {}, upto(100), true},
      {"level 0 keeps the pool whatever the sizes", 3, files(100, MiB) + files(1, 200 * MiB), 0, {}, upto(100),
       false},
      {"an empty password is none", 2, files(8, 1000), 6, std::string(), upto(8), true},
      {"a password turns both off", 8, files(8, 1000), 6, std::string("pw"), {}, false},
      {"one worker turns both off", 1, files(8, 1000), 6, {}, {}, false},
      {"files of 4 GiB or more are never pool items", 2, files(8, 1000) + files(1, LARGE_FILE_THRESHOLD), 0, {},
       upto(8), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::uint64_t total = 0;
    // The total takes in large files as well as small ones, so it is more than the pool itself
    // would handle.
    for (const InputItem& item : row.items) total += item.size;
    const CreatePlan plan = plan_for_workers(row.workers, row.items, row.level, row.password, total);
    EXPECT_EQ(plan.workers, row.workers);
    EXPECT_EQ(plan.pool_list, row.pool);
    EXPECT_EQ(plan.pipeline_enabled, row.pipeline);
    // A password that is present but empty counts as none, the same as no value at all.
    EXPECT_EQ(plan.no_password, !row.password || row.password->empty());
  }
}

TEST(CreatePlanTest, EntryOptions) {
  const std::optional<FileTime> none;
  // The stamp used when there is no time or one that DOS cannot express. 0x0021 is year 0 after
  // 1980, month 1, day 1, and the time 0 is midnight.
  const zipio::DosDateTime epoch{0x0021, 0};
  using zipio::Method;
  struct Row {
    const char* label;
    zipio::EntryOptions got;
    // Fields not named here keep their defaults, so the comparison also fails if an option is set
    // that the row does not mention, such as large_file.
    zipio::EntryOptions expected;
  };
  // Encryption puts 12 bytes before the data. A stored entry of threshold - 12 bytes thus reaches
  // the threshold and needs ZIP64, while threshold - 13 ends one byte below it. For deflate the
  // margin is wider, as incompressible data grows a little: one byte below is too close, but
  // 4290000000 lies 4967295 bytes under 0xFFFFFFFF, which is room enough even at level 9.
  const std::vector<Row> rows = {
      {"stored", file_entry_options(none, 10, 0, {}), {.method = Method::Stored, .modified = epoch}},
      {"levels above 9 are 9", file_entry_options(none, 10, 12, {}),
       {.method = Method::Deflate, .level = 9, .modified = epoch}},
      {"large file from 0xFFFFFFFF bytes", file_entry_options(none, LARGE_FILE_THRESHOLD, 6, {}),
       {.method = Method::Deflate, .level = 6, .modified = epoch, .large_file = true}},
      // Deflate may grow incompressible data: within its worst case of the limit, ZIP64.
      {"just below, deflated", file_entry_options(none, LARGE_FILE_THRESHOLD - 1, 6, {}),
       {.method = Method::Deflate, .level = 6, .modified = epoch, .large_file = true}},
      {"just below, stored", file_entry_options(none, LARGE_FILE_THRESHOLD - 1, 0, {}),
       {.method = Method::Stored, .modified = epoch}},
      {"stored with the encryption header", file_entry_options(none, LARGE_FILE_THRESHOLD - 12, 0, std::string("pw")),
       {.method = Method::Stored, .modified = epoch, .large_file = true, .password = "pw"}},
      {"stored, room for the header", file_entry_options(none, LARGE_FILE_THRESHOLD - 13, 0, std::string("pw")),
       {.method = Method::Stored, .modified = epoch, .password = "pw"}},
      {"deflated, beyond the worst case", file_entry_options(none, 4'290'000'000, 9, {}),
       {.method = Method::Deflate, .level = 9, .modified = epoch}},
      {"password", file_entry_options(none, 1, 1, std::string("pw")),
       {.method = Method::Deflate, .level = 1, .modified = epoch, .password = "pw"}},
      {"empty password", file_entry_options(none, 1, 1, std::string()),
       {.method = Method::Deflate, .level = 1, .modified = epoch}},
      {"a time before 1980", file_entry_options(FileTime::from_unix(0, 0), 1, 0, {}), {.modified = epoch}},
      {"folders are stored", folder_entry_options(none, 6), {.method = Method::Stored, .level = 6, .modified = epoch}},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.expected) << row.label;
}

// ---- archives -----------------------------------------------------------

class CreateTest : public ::testing::Test {
 protected:
  fs::path in(const std::string& rel = {}) const { return dir_.path() / "in" / rel; }
  // Kept apart from the inputs, so that a listing of this folder shows just what a run has left
  // behind, temporary files included.
  fs::path out(const std::string& rel = {}) const { return dir_.path() / "out" / rel; }

  void SetUp() override {
    fs::create_directories(in());
    fs::create_directories(out());
  }

  // Output files other than the tool check's own.
  std::vector<std::string> out_listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out())) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs a creation through the backend and can both record the progress reports and act on them.
  // The hook is called from inside the run, between reads, which is how tests change files or
  // cancel at a known point. The default argument makes a new cancel flag for each call, so one
  // test's cancel cannot reach another run.
  Result<OperationReport> create(const CreateRequest& request, std::vector<ProgressInfo>* reports = nullptr,
                                 std::function<void(const ProgressInfo&)> hook = {},
                                 CancelFlag cancel = make_cancel_flag()) {
    return UnzipBackend().create(
        request,
        [&](ProgressInfo info) {
          // The hook comes first because the next line moves the report away, and with it the
          // entry name the hook may want to look at.
          if (hook) hook(info);
          if (reports) reports->push_back(std::move(info));
        },
        std::move(cancel));
  }

  testing::TempDir dir_;
};

struct ToolCase {
  const char* label;
  // Relative to the input folder, and also the top name that the entries get in the archive.
  const char* input;  // a tree made by the fixture
  std::uint8_t level;
  Password password;
};

// googletest finds this overload by the argument's type and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.label; }

class CreateToolTest : public CreateTest, public ::testing::WithParamInterface<ToolCase> {
 protected:
  void SetUp() override {
    CreateTest::SetUp();
    fs::create_directories(in("book/chapter 1"));
    // Longer than two 256 KiB buffers (524288 bytes), so this file takes three reads and exercises
    // the reports that carry no name.
    write_file(in("book/chapter 1/page.txt"), testing::sample_text(600000, 3));
    write_file(in("book/cover.txt"), testing::sample_text(1000, 4));
    write_file(in("book/empty.txt"), "");
    fs::create_directories(in("book/blank"));
    write_file(in("notes.txt"), "top level file\n");
    fs::create_directories(in("한글 폴더/café"));
    write_file(in("한글 폴더/café/naïve ☃.txt"), testing::sample_text(5000, 5));
    // A tree without a single file: the total is 0 bytes, and the last report must still say 100
    // percent.
    fs::create_directories(in("only/a/b"));
    fs::create_directories(in("only/c"));
    // The archive keeps these modes: fixed here, not left to the umask.
    for (const auto& e : fs::recursive_directory_iterator(in()))
      fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace);
  }
};

// Creates an archive of one tree at one level and has outside tools compare names and bytes. It
// then checks the progress reports, the modes and, where a password is set, that a wrong one is
// refused.
TEST_P(CreateToolTest, ArchivePassesOutsideTools) {
  const ToolCase& c = GetParam();
  std::vector<std::string> inputs = {in(c.input).string()};
  std::vector<ExpectedEntry> expected = testing::expected_for(in(c.input), c.input);
  // The book case also covers a trailing slash and a second input, whose entry must come after
  // those of the folder.
  if (std::string_view(c.input) == "book") {
    inputs = {in("book/").string(), in("notes.txt").string()};
    expected.push_back({"notes.txt", in("notes.txt")});
  }
  const fs::path target = out("a.zip");
  std::vector<ProgressInfo> reports;
  auto report = create({.output = target.string(), .inputs = inputs, .password = c.password, .level = c.level},
                       &reports);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, "ok");
  EXPECT_EQ(testing::tool_failures(target, expected, c.password), "");
  EXPECT_TRUE(UnzipBackend().test(target.string(), c.password));
  // Nothing but the archive may remain, so a temporary file left behind fails here.
  EXPECT_EQ(out_listing(), std::vector<std::string>{"a.zip"});

  ASSERT_FALSE(reports.empty());
  std::uint64_t total = 0;
  for (const ExpectedEntry& e : expected) total += e.source ? fs::file_size(*e.source) : 0;
  EXPECT_EQ(reports.back(), (ProgressInfo{std::nullopt, total, total, 100}));
  // One report per 256 KiB read, the entry's name on its first only (none
  // for an empty file), and the final one.
  std::vector<std::string> named;
  std::vector<std::string> expected_named;
  // Starts at one for the closing report, which belongs to no entry.
  std::size_t expected_count = 1;
  for (const ProgressInfo& r : reports) {
    if (r.name) named.push_back(*r.name);
  }
  for (const ExpectedEntry& e : expected) {
    const std::uint64_t size = e.source ? fs::file_size(*e.source) : 0;
    if (size > 0) expected_named.push_back(e.name);
    // Division rounded up gives the number of reads: 600000 bytes make 3, 1000 make 1 and an empty
    // file 0. The book case comes to 3 + 1 + 1 for its files that hold data, plus the closing
    // report: 6.
    expected_count += (size + COPY_BUFFER_SIZE - 1) / COPY_BUFFER_SIZE;
  }
  // Compared in order, so the reports must also come in the order of the entries.
  EXPECT_EQ(named, expected_named);
  EXPECT_EQ(reports.size(), expected_count);

  const std::string info = testing::capture("zipinfo " + target.string());
  EXPECT_NE(info.find("drwxr-xr-x"), std::string::npos) << info;
  // The folders-only case has no regular file to show a mode for, and its total of 0 tells it
  // apart.
  if (total > 0) {
    EXPECT_NE(info.find("-rw-r--r--"), std::string::npos) << info;
  }
  // A failure with the wrong password shows that the entries are really encrypted, which a test
  // with the right one alone would not prove.
  if (c.password) {
    int status = 0;
    testing::capture("unzip -t -P wrong " + target.string() + " </dev/null", &status);
    EXPECT_NE(status, 0);
  }
}

// The labels become part of the test names, where googletest accepts only letters, digits and
// underscores; a new label must keep to these.
INSTANTIATE_TEST_SUITE_P(Kinds, CreateToolTest,
                         ::testing::Values(ToolCase{"stored", "book", 0, {}}, ToolCase{"deflate1", "book", 1, {}},
                                           ToolCase{"deflate6", "book", 6, {}}, ToolCase{"deflate9", "book", 9, {}},
                                           ToolCase{"password", "book", 6, "open sesame"},
                                           ToolCase{"password_stored", "book", 0, "pw"},
                                           ToolCase{"non_ascii", "한글 폴더", 6, {}},
                                           ToolCase{"folders_only", "only", 6, {}}),
                         [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.label); });

// Each entry's mode as Python's zipfile reads it, one "name octal" a line.
std::string zip_modes(const fs::path& zip) {
  // The upper 16 bits of the external attributes hold the Unix mode with its type bits: 0o40700 is
  // a folder with 0700, 0o100600 a regular file with 0600.
  return testing::capture("python3 -c 'import sys, zipfile\n"
                          "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, oct(i.external_attr >> 16))' " +
                          testing::shell_quote(zip.string()));
}

TEST_F(CreateTest, GatheredModesAreKeptByCreateAndEdit) {
  fs::create_directories(in("keys"));
  write_file(in("keys/id"), "secret key");
  write_file(in("run.sh"), "#!/bin/sh\necho hi\n");
  write_file(in("shared.txt"), testing::sample_text(3000));
  // Modes such as 0700, 0600 and 0640 differ from the usual 0755 and 0644, so an archive that just
  // wrote common defaults would be noticed. They are set with chmod, which the umask does not
  // touch.
  const std::pair<const char*, mode_t> modes[] = {{"keys", 0700}, {"keys/id", 0600}, {"run.sh", 0755},
                                                  {"shared.txt", 0640}};
  for (const auto& [name, mode] : modes) ASSERT_EQ(::chmod(in(name).c_str(), mode), 0) << name;
  const std::string expected = "keys/ 0o40700\nkeys/id 0o100600\nrun.sh 0o100755\nshared.txt 0o100640\n";
  // One stored and one deflated archive, as the mode must not depend on how the data is written.
  for (const std::uint8_t level : {0, 6}) {
    SCOPED_TRACE(int(level));
    const fs::path target = out("modes.zip");
    fs::remove(target);
    auto report = create({.output = target.string(),
                          .inputs = {in("keys").string(), in("run.sh").string(), in("shared.txt").string()},
                          .level = level});
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(zip_modes(target), expected);
    // unzip puts the same modes on disk.
    fs::remove_all(out("unzipped"));
    ASSERT_TRUE(testing::run_in(out(), "unzip -qq modes.zip -d unzipped"));
    for (const auto& [name, mode] : modes) {
      struct stat st {};
      ASSERT_EQ(::stat(out("unzipped/" + std::string(name)).c_str(), &st), 0) << name;
      // The mask drops the type bits and keeps the permissions with the setuid, setgid and sticky
      // bits.
      EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
  }
  // Files an edit adds keep theirs too.
  const fs::path edited = out("edited.zip");
  // The archive starts with one file and the edit adds the others, so the expected list has the
  // old entry first and the added ones after it.
  ASSERT_TRUE(create({.output = edited.string(), .inputs = {in("shared.txt").string()}, .level = 6}));
  ASSERT_TRUE(UnzipBackend().edit({.archive = edited.string(), .inputs = {in("keys").string(), in("run.sh").string()}},
                                  [](ProgressInfo) {}, make_cancel_flag()));
  EXPECT_EQ(zip_modes(edited), "shared.txt 0o100640\nkeys/ 0o40700\nkeys/id 0o100600\nrun.sh 0o100755\n");
}

// A backslash is a character of a Linux name; two inputs of one name get
// two names.
TEST_F(CreateTest, NamesStayAsTheFileSystemHasThemAndNeverRepeat) {
  fs::create_directories(in("src/back"));
  write_file(in("src/back/slash.txt"), "in the folder back");
  // Here the backslash is part of one file name directly in src. If it were turned into a slash,
  // this file and the one in the folder back would both be src/back/slash.txt.
  write_file(in("src/back\\slash.txt"), "one name with a backslash");
  fs::create_directories(in("a"));
  fs::create_directories(in("b"));
  write_file(in("a/x.txt"), "x of a");
  write_file(in("b/x.txt"), "x of b");
  const fs::path target = out("names.zip");
  auto report = create({.output = target.string(),
                        .inputs = {in("src").string(), in("a/x.txt").string(), in("b/x.txt").string()},
                        .level = 6});
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, "warning");
  // The warning's subject is the name the entry got, and its detail is the name it would have had.
  EXPECT_EQ(report->warnings,
            (std::vector<OperationWarning>{{"x (2).txt", "x.txt", static_cast<std::uint8_t>(WarningKind::NameClash)}}));
  std::vector<ExpectedEntry> expected = testing::expected_for(in("src"), "src");
  expected.push_back({"x.txt", in("a/x.txt")});
  expected.push_back({"x (2).txt", in("b/x.txt")});
  // unzip -t, 7z t, and Python's zipfile: the names and every entry's bytes.
  EXPECT_EQ(testing::tool_failures(target, expected, std::nullopt), "");

  // Extracted by unzip, bsdtar and ourselves: each file with its own bytes.
  const std::pair<const char*, std::string> extractors[] = {
      {"unzip", "unzip -qq names.zip -d by_unzip"},
      {"bsdtar", "mkdir by_bsdtar && bsdtar -xf names.zip -C by_bsdtar"},
  };
  // Each tool unpacks into a folder of its own, so a file that one of them fails to write cannot
  // be supplied by another.
  for (const auto& [tool, command] : extractors) ASSERT_TRUE(testing::run_in(out(), command)) << tool;
  ASSERT_TRUE(UnzipBackend().extract(
      {.archive = target.string(), .output_dir = out("by_us").string()}, [](ProgressInfo) {}, make_cancel_flag()));
  for (const char* folder : {"by_unzip", "by_bsdtar", "by_us"}) {
    SCOPED_TRACE(folder);
    const fs::path root = out(folder);
    EXPECT_EQ(read_file(root / "src/back/slash.txt"), "in the folder back");
    EXPECT_EQ(read_file(root / "src/back\\slash.txt"), "one name with a backslash");
    EXPECT_EQ(read_file(root / "x (2).txt"), "x of b");
  }
  // Read back by name, each reaches its own entry.
  const UnzipBackend engine;
  // Both names are looked up because a reader that treats the two separators alike would return
  // the same entry twice.
  for (const auto& [name, text] : {std::pair{"src/back\\slash.txt", "one name with a backslash"},
                                   std::pair{"src/back/slash.txt", "in the folder back"}}) {
    auto bytes = engine.read_entry(target.string(), name, std::nullopt);
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text);
  }
  // An edit that removes one of them keeps the other.
  ASSERT_TRUE(engine.edit(
      {.archive = target.string(), .deletes = {"src/back\\slash.txt"}}, [](ProgressInfo) {}, make_cancel_flag()));
  auto listing = engine.list(target.string(), std::nullopt);
  ASSERT_TRUE(listing);
  std::vector<std::string> names;
  for (const ArchiveEntry& e : *listing) names.push_back(e.name);
  // One of each is counted exactly: the entry in the folder must survive, and the one named in the
  // request must be gone.
  EXPECT_EQ(std::count(names.begin(), names.end(), "src/back/slash.txt"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "src/back\\slash.txt"), 0);
}

// Names made on Windows keep their backslashes as folders, also when an edit
// copies them into the new archive.
TEST_F(CreateTest, WindowsMadeNamesStayFoldersThroughAnEdit) {
  const fs::path zip = out("windows.zip");
  // The names go into the archive with raw backslashes, and create_system records the host that
  // made it. That field is what sets these names apart from the Linux ones in the test before,
  // where a backslash stays a plain character.
  ASSERT_TRUE(testing::python_zip(zip, {{.raw_name = "dos\\a.txt", .data = "A", .create_system = 0},
                                        {.raw_name = "ntfs\\b.txt", .data = "B", .create_system = 11}}));
  write_file(in("new.txt"), "new");
  const UnzipBackend engine;
  // The first round reads the archive as made and then edits it; the second repeats the same
  // checks on the edited archive. If the edit lost the host field or rewrote the names wrongly,
  // only the second round would fail.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "after an edit" : "as made");
    auto listing = engine.list(zip.string(), std::nullopt);
    ASSERT_TRUE(listing) << listing.error().message;
    std::vector<std::string> names;
    for (const ArchiveEntry& e : *listing) names.push_back(e.name);
    // The positions are fixed: an edit keeps the existing entries in front and puts new.txt behind
    // them.
    EXPECT_EQ(names[0], "dos/a.txt");
    EXPECT_EQ(names[1], "ntfs/b.txt");
    // Files from the first round would otherwise satisfy the checks of the second even if nothing
    // were extracted.
    fs::remove_all(out("x"));
    ASSERT_TRUE(engine.extract(
        {.archive = zip.string(), .output_dir = out("x").string()}, [](ProgressInfo) {}, make_cancel_flag()));
    EXPECT_EQ(read_file(out("x/dos/a.txt")), "A");
    EXPECT_EQ(read_file(out("x/ntfs/b.txt")), "B");
    if (round == 0) {
      ASSERT_TRUE(engine.edit(
          {.archive = zip.string(), .inputs = {in("new.txt").string()}}, [](ProgressInfo) {}, make_cancel_flag()));
    }
  }
  // unzip reads the copied MS-DOS name the same way (it maps backslashes of
  // that host only, and warns that it did).
  testing::capture("cd " + testing::shell_quote(out().string()) + " && unzip -qq windows.zip -d by_unzip");
  // Only the content is judged and not unzip's exit status, since a warning makes that non-zero.
  EXPECT_EQ(read_file(out("by_unzip/dos/a.txt")), "A");
}

// Measures a plain archive first, then splits the same inputs at sizes chosen from that length, so
// the volume ends fall on known bytes. Joined again, the volumes must pass the same outside tools
// as a plain archive.
TEST_F(CreateTest, SplitArchives) {
  write_file(in("one.txt"), testing::sample_text(30000, 7));
  const std::vector<std::string> inputs = {in("one.txt").string(), in("two.bin").string()};
  const std::vector<ExpectedEntry> expected = {{"one.txt", in("one.txt")}, {"two.bin", in("two.bin")}};

  // The plain archive's length tells where the volume boundaries fall; the
  // second file grows until that length divides by 5.
  std::uint64_t length = 0;
  // At level 0 the data is stored, so one more input byte makes the archive one byte longer, and
  // five tries are sure to meet a multiple of 5. If the first length leaves a remainder of 2, for
  // example, extra = 3 ends the search.
  for (std::size_t extra = 0; extra < 5 && (length == 0 || length % 5 != 0); ++extra) {
    write_file(in("two.bin"), testing::sample_text(20000 + extra, 8));
    ASSERT_TRUE(create({.output = out("plain.zip").string(), .inputs = inputs, .level = 0}));
    length = fs::file_size(out("plain.zip"));
    fs::remove(out("plain.zip"));
  }
  ASSERT_EQ(length % 5, 0u);

  struct Row {
    const char* label;
    std::uint64_t split;
    std::size_t volumes;
  };
  // A length that equals the split size must give one file, and five exact fifths must not be
  // followed by an empty sixth volume. With 997 bytes the 50000 bytes of data alone fill more than
  // fifty volumes, so the last row is the one with many boundaries; its count is the length
  // divided by 997, rounded up.
  const std::vector<Row> rows = {
      {"fits in its first volume", length + 100, 1},
      {"exactly one full volume", length, 1},
      {"ends exactly on a volume boundary", length / 5, 5},
      {"headers cut by volume ends", 997, (length + 996) / 997},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const fs::path base = out("s.zip");
    ASSERT_TRUE(create({.split_size = row.split, .output = base.string(), .inputs = inputs, .level = 0}));
    std::vector<std::string> names;
    // An archive that fits in one volume keeps the plain name, without a volume number, and has
    // the length of the unsplit archive.
    if (row.volumes == 1) {
      names = {"s.zip"};
      EXPECT_EQ(fs::file_size(base), length);
      EXPECT_EQ(testing::tool_failures(base, expected, std::nullopt), "");
    } else {
      std::string joined;
      for (std::size_t i = 1; i <= row.volumes; ++i) {
        names.push_back(volume_path(base, i).filename().string());
        joined += read_file(volume_path(base, i));
        // Each volume before the last must be exactly full; the last may be shorter.
        if (i < row.volumes) {
          EXPECT_EQ(fs::file_size(volume_path(base, i)), row.split);
        }
      }
      write_file(out("joined.zip"), joined);
      EXPECT_EQ(testing::tool_failures(out("joined.zip"), expected, std::nullopt, volume_path(base, 1)), "");
      fs::remove(out("joined.zip"));
      std::sort(names.begin(), names.end());
    }
    // The listing must match exactly, so a plain s.zip beside numbered volumes would fail as well.
    EXPECT_EQ(out_listing(), names);
    for (const std::string& name : names) fs::remove(out(name));
  }
}

TEST_F(CreateTest, NothingToCreate) {
  write_file(in("a.txt"), "a");
  struct Row {
    const char* label;
    CreateRequest request;
    std::string code;
    std::string message;
  };
  // In the second row neither input can be used, a missing path and the root, so no item is left
  // and the error is the same as for an empty list. A split size of 0 is refused although the
  // input is good.
  const std::vector<Row> rows = {
      {"no inputs", {.output = out("x.zip").string()}, "no_input", "압축할 파일이 없습니다."},
      {"no usable input",
       {.output = out("x.zip").string(), .inputs = {in("missing").string(), "/"}},
       "no_input",
       "압축할 파일이 없습니다."},
      {"split size 0",
       {.split_size = 0, .output = out("x.zip").string(), .inputs = {in("a.txt").string()}},
       "invalid_volume",
       "분할 크기가 0 입니다."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto report = create(row.request);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), ArchiveError(row.code, row.message));
    EXPECT_TRUE(out_listing().empty());
  }
  // A missing output folder is an error; creation does not make it.
  auto missing_folder = create({.output = (out() / "no" / "x.zip").string(), .inputs = {in("a.txt").string()}});
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().code, "output_error");
}

// An input the walk saw as a file and that is something else by the time it
// is opened is refused, never read (a FIFO would hold the writer for good).
TEST_F(CreateTest, AnInputSwappedForSomethingElseIsRefusedAtItsOpen) {
  const struct {
    const char* kind;
    // The errno value whose text is expected at the end of the message.
    int code;
    std::function<void(const fs::path&)> swap;
  } cases[] = {
      {"device", EINVAL, [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
      {"folder", EISDIR, [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Three buffers long, so the first report arrives while this file is still being read and
    // later.txt has not been opened yet. Two files are too few to start the pool, which keeps that
    // order.
    write_file(in("big.txt"), testing::sample_text(3 * COPY_BUFFER_SIZE, 9));
    write_file(in("later.txt"), "later");
    const CreateRequest request{
        .output = out("swap.zip").string(), .inputs = {in("big.txt").string(), in("later.txt").string()}, .level = 1};
    bool swapped = false;
    auto failed = create(request, nullptr, [&](const ProgressInfo&) {
      // The hook runs for each report, but the swap must happen once: a second pass would remove
      // and remake what the first one put there.
      if (std::exchange(swapped, true)) return;
      fs::remove(in("later.txt"));
      c.swap(in("later.txt"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              ArchiveError(codes::IO_ERROR, "원본을 열지 못했습니다: " + quillmere::os_error_text(c.code)));
    EXPECT_FALSE(fs::exists(out("swap.zip")));
    // Removes the link itself or the folder. Without this the next round's write_file would go
    // through the link or meet a folder.
    fs::remove_all(in("later.txt"));
  }
}

// Runs a failure, a cancel and a success one after another against a target that already exists,
// first plain and then split. The first two must leave the old bytes in place with no other file
// beside them, and only the success may replace the target.
TEST_F(CreateTest, FailuresAndCancelLeaveTheTargetAlone) {
  write_file(in("big.txt"), testing::sample_text(3 * COPY_BUFFER_SIZE, 9));
  write_file(in("later.txt"), "later");
  // The missing path comes first so that each run has a warning to its name. This shows that a
  // canceled run reports none, while a finished one does.
  const std::vector<std::string> inputs = {in("missing").string(), in("big.txt").string(), in("later.txt").string()};
  // Taken before the runs and compared at the end: each of them, failed, canceled or finished,
  // must give back the temporary files it registered.
  const std::size_t pending = pending_temp_count();

  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "plain");
    const fs::path target = out("t.zip");
    write_file(target, "old archive");
    CreateRequest request{.output = target.string(), .inputs = inputs, .level = 1};
    if (split) request.split_size = 5000;

    // The next input disappears once the first one is being written.
    write_file(in("later.txt"), "later");
    // The removal may repeat with each report, as fs::remove on a path that is already gone
    // returns false and does not throw.
    auto failed = create(request, nullptr, [&](const ProgressInfo&) { fs::remove(in("later.txt")); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "io_error");
    EXPECT_TRUE(failed.error().message.starts_with("원본을 열지 못했습니다: ")) << failed.error().message;
    EXPECT_EQ(read_file(target), "old archive");
    EXPECT_EQ(out_listing(), std::vector<std::string>{"t.zip"});

    // Cancel during the long entry: no further read, no warnings reported.
    write_file(in("later.txt"), "later");
    std::vector<ProgressInfo> reports;
    CancelFlag cancel = make_cancel_flag();
    auto canceled = create(request, &reports, [&](const ProgressInfo&) { cancel->store(true); }, cancel);
    ASSERT_TRUE(canceled) << canceled.error().message;
    EXPECT_EQ(canceled->status, "canceled");
    EXPECT_EQ(canceled->warning_count, 0u);
    EXPECT_TRUE(canceled->warnings.empty());
    // The flag is raised in the first report, so the second of the three buffers must not be read.
    // A second report would mean that the cancel was noticed too late.
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(read_file(target), "old archive");
    EXPECT_EQ(out_listing(), std::vector<std::string>{"t.zip"});

    // Once every entry is written a cancel no longer stops the commit.
    cancel = make_cancel_flag();
    auto done = create(request, nullptr,
                       [&](const ProgressInfo& info) {
                         // Both conditions are needed to recognize the closing report. The one for
                         // later.txt can show 100 percent too, but it carries a name and comes
                         // before the entries are finished.
                         if (!info.name && info.percent == 100) cancel->store(true);
                       },
                       cancel);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->status, "warning");
    ASSERT_EQ(done->warnings.size(), 1u);
    EXPECT_EQ(done->warnings[0].kind, 11);
    // The plain archive can be handed to the tools as it is; volumes would have to be joined
    // first, which the split test does.
    if (!split) {
      EXPECT_EQ(testing::tool_failures(target, {{"big.txt", in("big.txt")}, {"later.txt", in("later.txt")}},
                                       std::nullopt),
                "");
    }
    // Clears the archive, so the split round starts with nothing in the folder but the old target
    // it writes itself.
    for (const std::string& name : out_listing()) fs::remove(out(name));
  }
  EXPECT_EQ(pending_temp_count(), pending);
}

// Bytes deflate cannot shrink.
std::string incompressible_bytes(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes in each run, so a failure can be repeated. Each character
  // takes the low 8 bits of a 32-bit number.
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// With a small limit standing in for 4 GiB: entries whose compressed or
// encrypted form might pass it are written as ZIP64 from the start, by
// creation and by editing, and the outside tools read every byte back.
TEST_F(CreateTest, EntriesThatMayOutgrowTheLimitAreZip64InTime) {
  constexpr std::uint64_t LIMIT = 256 * 1024;
  struct Row {
    const char* label;
    std::size_t size;
    std::uint8_t level;
    Password password;
  };
  // Each size is at the limit or just under it, and what is added decides. Stored and encrypted,
  // LIMIT - 4 grows by 12 bytes to LIMIT + 8; the deflated rows hold noise that comes out slightly
  // larger than it went in; the last row is at the limit with nothing added.
  const Row rows[] = {
      {"deflated, one byte below", LIMIT - 1, 6, std::nullopt},
      {"deflated at level 9, encrypted", LIMIT - 10, 9, std::string("pw")},
      {"stored, encrypted", LIMIT - 4, 0, std::string("pw")},
      {"stored, exactly the limit", LIMIT, 0, std::nullopt},
  };
  PoolSettings settings;
  // Lowers the limit for creation from 4 GiB to 256 KiB, so the border can be crossed with small
  // files. Editing takes its limit as an argument instead.
  settings.small_entry_limit = LIMIT;
  settings.workers = 1;
  unsigned seed = 1;
  for (const Row& row : rows) {
    // The fixture prepares the folders once for the whole test, so each row empties them itself.
    // An archive left from the row before would otherwise be in the way.
    fs::remove_all(in());
    fs::remove_all(out());
    fs::create_directories(in());
    fs::create_directories(out());
    // The seed moves on with each file, so no two hold the same noise, and entries that were mixed
    // up would be seen when the bytes are compared.
    write_file(in("noise.bin"), incompressible_bytes(row.size, seed++));
    write_file(in("small.txt"), "small");
    write_file(in("added.bin"), incompressible_bytes(row.size, seed++));
    CreateRequest request;
    request.output = out("big.zip").string();
    request.inputs = {in("noise.bin").string(), in("small.txt").string()};
    request.level = row.level;
    request.password = row.password;
    auto made = create_zip_with(request, {}, make_cancel_flag(), settings);
    ASSERT_TRUE(made) << row.label << ": " << made.error().message;
    EXPECT_EQ(testing::tool_failures(out("big.zip"), {{"noise.bin", in("noise.bin")}, {"small.txt", in("small.txt")}},
                                     row.password),
              "")
        << row.label;

    // Editing adds with deflate at its own level; the same limit holds.
    auto opened = open_zip_archive(request.output);
    // Opening gives one of several results, and only a handle can be edited. It is checked here
    // because std::get would throw on another one.
    ASSERT_TRUE(std::holds_alternative<ZipHandle>(opened)) << row.label;
    EditRequest edit;
    edit.archive = request.output;
    edit.inputs = {in("added.bin").string()};
    edit.password = row.password;
    // The handle is moved in, so the opened value must not be used after this call.
    auto edited = edit_zip(std::move(std::get<ZipHandle>(opened)), edit, {}, make_cancel_flag(), LIMIT);
    ASSERT_TRUE(edited) << row.label << ": " << edited.error().message;
    // The entries from creation are checked again beside the added one, as the edit must carry
    // them over unharmed, large and encrypted ones included.
    EXPECT_EQ(testing::tool_failures(out("big.zip"),
                                     {{"noise.bin", in("noise.bin")},
                                      {"small.txt", in("small.txt")},
                                      {"added.bin", in("added.bin")}},
                                     row.password),
              "")
        << row.label;
  }
}

}  // namespace
}  // namespace boxhaven
