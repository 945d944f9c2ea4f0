/*
 * Checks how input paths become archive items and warnings, and how file times turn into DOS
 * stamps and 100 ns ticks. A fixture builds a small tree of files, folders, links and FIFOs before
 * each gathering test; the tests hand paths of it to gather_inputs and compare the result either
 * as a sorted set of lines or in listing order. Cases that change process-wide state, such as
 * dropped capabilities or the time zone, run in a death-test child that answers through its exit
 * code, so the parent process stays as it was.
 */
#include "backend/unzip/create_inputs.hpp"

#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include <gtest/gtest.h>

#include "zip_fixtures.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Items and warnings as short lines ("D name", "F name size", "W kind subject"),
// sorted, so a table row reads as a set.
std::vector<std::string> summary(const InputSet& set) {
  std::vector<std::string> lines;
  for (const InputItem& item : set.items) {
    lines.push_back(item.is_dir ? "D " + item.name : "F " + item.name + " " + std::to_string(item.size));
  }
  for (const OperationWarning& w : set.warnings) {
    lines.push_back("W " + std::to_string(w.kind) + " " + w.subject);
  }
  // The order is bytewise, so "W 11" comes before "W 7"; a list compared with this one must be
  // sorted the same way.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Names in the raw order of the directory stream, unsorted on purpose: the order test takes this
// as the order gather_inputs has to follow. The folder must be one that can be opened and must not
// change between the two reads.
std::vector<std::string> readdir_order(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

class GatherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path in = root();
    fs::create_directories(in);
    write_file(in / "file.txt", "hello");
    fs::create_directories(in / "folder" / "sub");
    write_file(in / "folder" / "x.txt", "abc");
    write_file(in / "folder" / "sub" / "y.txt", "yy");
    // A relative target resolves from the folder that holds the link, so this one reaches
    // in/file.txt. The warning it gets therefore comes from being a link inside a walked folder,
    // not from a broken target.
    fs::create_symlink("../file.txt", in / "folder" / "link");
    ASSERT_EQ(::mkfifo((in / "folder" / "pipe").c_str(), 0644), 0);
    fs::create_directories(in / "empty");
    fs::create_directory_symlink("folder", in / "linked");
    ASSERT_EQ(::mkfifo((in / "top_pipe").c_str(), 0644), 0);
  }
  fs::path root() const { return dir_.path() / "in"; }
  // The path is joined but not normalized: "folder/", "folder/./" and "folder/.." reach
  // gather_inputs with their endings intact, which the table below depends on.
  std::string at(const std::string& rel) const { return (root() / rel).string(); }

  testing::TempDir dir_;
};

TEST_F(GatherTest, InputsBecomeItemsAndWarnings) {
  const std::vector<std::string> folder = {"D folder",         "D folder/sub",    "F folder/sub/y.txt 2",
                                           "F folder/x.txt 3", "W 7 folder/link", "W 7 folder/pipe"};
  struct Row {
    const char* label;
    std::vector<std::string> inputs;
    std::vector<std::string> expected;
  };
  // The kind depends on where a thing is met: a FIFO below a folder gives 7 with its item name,
  // one named as an input gives 11 with the path as passed. Likewise a link is skipped inside a
  // folder but followed when it is the input itself, and its contents then go under the link's
  // name. In the last row the third input finds file.txt taken, so the number goes before the
  // extension and the warning carries the new name.
  const std::vector<Row> rows = {
      {"a file under its bare name", {at("file.txt")}, {"F file.txt 5"}},
      {"a folder with a trailing slash", {at("folder/")}, folder},
      {"trailing dot components", {at("folder/./")}, folder},
      {"an empty folder", {at("empty")}, {"D empty"}},
      {"root and a trailing ..", {"/", at("folder/.."), ""}, {"W 12 ", "W 12 /", "W 12 " + at("folder/..")}},
      {"a missing path and a top-level FIFO",
       {at("missing"), at("top_pipe")},
       {"W 11 " + at("missing"), "W 11 " + at("top_pipe")}},
      {"a link named directly is walked",
       {at("linked")},
       {"D linked", "D linked/sub", "F linked/sub/y.txt 2", "F linked/x.txt 3", "W 7 linked/link", "W 7 linked/pipe"}},
      {"the same file twice",
       {at("file.txt"), at("folder/x.txt"), at("file.txt")},
       {"F file (2).txt 5", "F file.txt 5", "F x.txt 3", "W 13 file (2).txt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<std::string> expected = row.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(summary(gather_inputs(row.inputs)), expected);
  }
}

TEST_F(GatherTest, ItemsFollowListingOrderWithTheirSources) {
  const InputSet set = gather_inputs({at("folder"), at("file.txt")});
  std::vector<std::string> names;
  for (const InputItem& item : set.items) names.push_back(item.name);

  // The folder first, then its listing as readdir gives it, each subfolder
  // followed at once by its contents; the later input last.
  std::vector<std::string> expected = {"folder"};
  // The names "link" and "pipe" match neither test, since they produce no item; they are compared
  // with the warnings further down.
  for (const std::string& child : readdir_order(root() / "folder")) {
    if (child == "x.txt") expected.push_back("folder/x.txt");
    if (child == "sub") {
      expected.push_back("folder/sub");
      expected.push_back("folder/sub/y.txt");
    }
  }
  expected.push_back("file.txt");
  EXPECT_EQ(names, expected);

  std::vector<std::string> warned;
  for (const OperationWarning& w : set.warnings) {
    EXPECT_FALSE(w.detail.has_value());
    warned.push_back(w.subject);
  }
  std::vector<std::string> skipped;
  // Warnings keep the listing order too, so this compares sequences and not sets.
  for (const std::string& child : readdir_order(root() / "folder")) {
    if (child == "link" || child == "pipe") skipped.push_back("folder/" + child);
  }
  EXPECT_EQ(warned, skipped);

  const InputItem& file = set.items.back();
  EXPECT_EQ(file.source, fs::path(at("file.txt")));
  EXPECT_TRUE(file.modified.has_value());
  // A folder item has no source, as there are no bytes to read for it.
  EXPECT_FALSE(set.items.front().source.has_value());
  const auto x =
      std::find_if(set.items.begin(), set.items.end(), [](const InputItem& i) { return i.name == "folder/x.txt"; });
  ASSERT_NE(x, set.items.end());
  EXPECT_EQ(x->source, root() / "folder" / "x.txt");
}

TEST_F(GatherTest, NonUtf8NamesAreReplacedButSourcesKeepTheirBytes) {
  // The byte 0xFF cannot occur in UTF-8, so the item name gets U+FFFD (EF BF BD) in its place. The
  // source must keep the raw byte, or the file could no longer be opened.
  const std::string raw = "bad\xff.txt";
  write_file(root() / "empty" / raw, "z");
  const InputSet set = gather_inputs({at("empty")});
  ASSERT_EQ(set.items.size(), 2u);
  EXPECT_EQ(set.items[1].name, "empty/bad\xEF\xBF\xBD.txt");
  EXPECT_EQ(set.items[1].source, root() / "empty" / raw);
}

// No two items share a name: a later one moves to the first free name, a
// folder with everything below it, and says so.
TEST_F(GatherTest, ItemsThatWouldShareANameGetFreeOnes) {
  // Whichever the folder lists first keeps the name.
  write_file(root() / "empty" / "bad\xff.txt", "one");
  // Both names turn into the same text once their bad byte is replaced. Both files hold three
  // bytes, so the expected lines are the same whichever the folder lists first.
  write_file(root() / "empty" / "bad\xfe.txt", "two");
  fs::create_directories(root() / "other" / "folder" / "deep");
  write_file(root() / "other" / "folder" / "deep" / "z.txt", "z");
  write_file(root() / "other" / "folder (2)", "a file already called so");
  // The third input wants "folder", which is taken, and "folder (2)" belongs to the input after
  // it. The result is "folder (3)", so names of later inputs count as taken too.
  const InputSet set = gather_inputs({at("empty"), at("folder"), at("other/folder"), at("other/folder (2)")});
  const std::string R = "\xEF\xBF\xBD";
  EXPECT_EQ(summary(set),
            (std::vector<std::string>{"D empty", "D folder", "D folder (3)", "D folder (3)/deep", "D folder/sub",
                                      "F empty/bad" + R + " (2).txt 3", "F empty/bad" + R + ".txt 3", "F folder (2) 24",
                                      "F folder (3)/deep/z.txt 1", "F folder/sub/y.txt 2", "F folder/x.txt 3",
                                      "W 13 empty/bad" + R + " (2).txt", "W 13 folder (3)", "W 7 folder/link",
                                      "W 7 folder/pipe"}));
  std::set<std::string> names;
  for (const InputItem& item : set.items) EXPECT_TRUE(names.insert(item.name).second) << item.name;
  for (const OperationWarning& w : set.warnings) {
    if (w.kind == static_cast<std::uint8_t>(WarningKind::NameClash)) { EXPECT_TRUE(w.detail.has_value()) << w.subject; }
  }
}

// Root reads every folder, so the child process gives up that right first.
void drop_read_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the capability interface carries 64 bits in two 32-bit elements, hence the array.
  // The 0 in the header means the calling thread.
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  // Only the effective set is lowered. CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so both
  // fall in data[0], with masks 0x2 and 0x4.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
  ::syscall(SYS_capset, &header, data);
}

TEST_F(GatherTest, UnreadableFolderKeepsItsItem) {
  const fs::path locked = root() / "locked";
  fs::create_directory(locked);
  write_file(locked / "hidden.txt", "secret");
  ::chmod(locked.c_str(), 0);
  // The folder stays as an item and warning 9 explains why nothing from inside it follows. The
  // empty pattern matches whatever the child prints, so only the exit code decides.
  EXPECT_EXIT(
      {
        drop_read_override();
        const InputSet set = gather_inputs({locked.string()});
        const bool ok = set.items.size() == 1 && set.items[0].is_dir && set.items[0].name == "locked" &&
                        set.warnings.size() == 1 && set.warnings[0].kind == 9 &&
                        set.warnings[0].subject == "locked" && set.warnings[0].detail &&
                        !set.warnings[0].detail->empty();
        std::fprintf(stderr, "%zu items, %zu warnings\n", set.items.size(), set.warnings.size());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::chmod(locked.c_str(), 0755);
}

// The UTC offset is taken once per process, so every zone runs in a child
// started afresh (a forked one would inherit an offset an earlier test took).
TEST(LocalDosDatetime, StampsLocalTimeWithinDosYears) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // With this style googletest runs the binary again for each death test instead of only forking.
  // The flag is global, so the earlier style is put back at the end.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* tz;
    std::int64_t utc;  // seconds since 1970
    std::optional<std::pair<std::uint16_t, std::uint16_t>> expected;
  };
  // A POSIX zone counts west as positive, so KST-9 is nine hours ahead of UTC. 0x58C1 holds year
  // 44 after 1980, month 6, day 1; 0x6DBD holds 13 h, 45 min and 29 two-second units, so :59 is
  // stored as :58.
  const std::vector<Row> rows = {
      {"KST-9", 1717217159, std::pair<std::uint16_t, std::uint16_t>{0x58C1, 0x6DBD}},  // 2024-06-01 13:45:59
      {"EST5", 1717267559, std::pair<std::uint16_t, std::uint16_t>{0x58C1, 0x6DBD}},
      {"UTC0", 315532799, std::nullopt},                                                 // 1979-12-31 23:59:59
      {"KST-9", 315500400, std::pair<std::uint16_t, std::uint16_t>{0x0021, 0}},         // 1980-01-01 local
      {"KST-9", 315500399, std::nullopt},
      {"UTC0", 4354819199, std::pair<std::uint16_t, std::uint16_t>{0xFF9F, 0xBF7D}},    // 2107-12-31 23:59:59, stored as :58
      {"UTC0", 4354819200, std::nullopt},                                                // 2108-01-01
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.tz) + " " + std::to_string(row.utc));
    // The nanoseconds sit just below a full second, so rounding up would show: 315532799 would
    // slip into 1980 and 4354819199 into 2108.
    EXPECT_EXIT(
        {
          ::setenv("TZ", row.tz, 1);
          ::tzset();
          const auto got = local_dos_datetime(*FileTime::from_unix(row.utc, 999999999));
          if (got) std::fprintf(stderr, "got %04x %04x\n", got->first, got->second);
          std::_Exit(got == row.expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  GTEST_FLAG_SET(death_test_style, style);
}

// Ticks are 100 ns long. 1970 lies 11644473600 s after 1601, which gives 116444736000000000; one
// second and 500 ns add 10000000 and 5. One second before 1601 has no value.
TEST(FileTimeTest, CountsFrom1601) {
  EXPECT_EQ(FileTime::from_unix(0, 0)->ticks(), 116444736000000000u);
  EXPECT_EQ(FileTime::from_unix(1, 500)->ticks(), 116444736010000005u);
  EXPECT_FALSE(FileTime::from_unix(-11644473601, 0).has_value());
}

}  // namespace
}  // namespace boxhaven
