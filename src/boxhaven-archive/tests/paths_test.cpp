#include "boxhaven-archive/paths.hpp"
#include "boxhaven-archive/extraction.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "test_dir.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;

TEST(SanitizeEntryPath, OnlyWhatLinuxCannotStoreChanges) {
  const struct {
    std::string_view name, path;
  } cases[] = {
      {"a/./b//c", "a/b/c"},
      {"/abs/x", "abs/x"},
      {"a\\b\\c.jpg", "a/b/c.jpg"},
      // Names Windows refuses are plain names here.
      {"C:/Windows/x.dll", "C:/Windows/x.dll"},
      {"C:foo", "C:foo"},
      {"what?.jpg", "what?.jpg"},
      {"a<b>|c", "a<b>|c"},
      {"q\"u*o:te", "q\"u*o:te"},
      {"con.txt", "con.txt"},
      {"Com3", "Com3"},
      {"nul ", "nul "},
      {"note.", "note."},
      {"name. .", "name. ."},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
      {"..a/b..", "..a/b.."},
      {"  spaced  ", "  spaced  "},
      {"\xE3\x80\x80wide\xE3\x80\x80/x", "\xE3\x80\x80wide\xE3\x80\x80/x"},
      {"a\tb", "a\tb"},
      {"x/\x1B[31m", "x/\x1B[31m"},
      {"\xFF\xFE.txt", "\xFF\xFE.txt"},  // not UTF-8: the bytes as they are
      {"caf\xC3\xA9/\xEA\xB0\x80.jpg", "caf\xC3\xA9/\xEA\xB0\x80.jpg"},
      {"del\x7F", "del\x7F"},
  };
  for (const auto& c : cases) {
    auto result = sanitize_entry_path(c.name);
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_EQ(*result, c.path) << c.name;
  }
  // Where the backslash is part of the name.
  auto kept = sanitize_entry_path("back\\slash.txt", false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "back\\slash.txt");
}

TEST(SanitizeEntryPath, Rejected) {
  using namespace std::string_literals;
  const struct {
    std::string name, message;
  } cases[] = {
      {"../a.txt", "상위 경로로 탈출하는 이름: ../a.txt"},
      {"a/../../b", "상위 경로로 탈출하는 이름: a/../../b"},
      {"a\\..\\..\\b", "상위 경로로 탈출하는 이름: a\\..\\..\\b"},
      {"/", "빈 경로가 되었습니다: /"},
      {"", "빈 경로가 되었습니다: "},
      {"././/.", "빈 경로가 되었습니다: ././/."},
      {"a\0b"s, "NUL 문자가 포함된 이름: a\0b"s},
  };
  for (const auto& c : cases) {
    auto result = sanitize_entry_path(c.name);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, "unsafe_path");
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(ResolveUnderRoot, SymlinkPointingOutsideIsRefused) {
  testing::TempDir dir;
  const fs::path out = dir.path() / "out", outside = dir.path() / "outside";
  fs::create_directories(out / "inner");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, out / "link");
  fs::create_directory_symlink(out / "inner", out / "inlink");
  fs::create_symlink(outside / "missing.txt", out / "dangling");

  auto escaped = resolve_under_root(out.string(), "link/new.txt");
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error(), ArchiveError("unsafe_path", "출력 루트를 벗어납니다: link/new.txt"));
  EXPECT_FALSE(resolve_under_root(out.string(), "link"));
  EXPECT_FALSE(resolve_under_root(out.string(), "dangling"));

  // Links that stay inside are fine; the answer is the lexical join.
  auto inside = resolve_under_root(out.string(), "inlink/a/b.txt");
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, fs::canonical(out) / "inlink/a/b.txt");
  // A trailing separator on the root must not disable the check.
  EXPECT_FALSE(resolve_under_root(out.string() + "/", "link/new.txt"));
}

TEST(ResolveUnderRoot, MissingOutputFolderIsUsedLexically) {
  testing::TempDir dir;
  const fs::path out = dir.path() / "not" / "yet";
  for (std::string_view rel : {"a.jpg", "x/y/z.jpg", "_con.txt"}) {
    auto target = resolve_under_root(out.string(), rel);
    ASSERT_TRUE(target) << rel;
    EXPECT_EQ(*target, out / rel);
  }
  // A relative folder is placed under the current folder, ".." folded away.
  auto relative = resolve_under_root("no-such-dir-xyz/../other-missing", "a.jpg");
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, fs::current_path() / "other-missing" / "a.jpg");
}

TEST(CollectConflicts, SelectionIsByFolderNotPrefix) {
  testing::TempDir dir;
  const fs::path out = dir.path();
  fs::create_directories(out / "dir/sub");
  fs::create_directories(out / "dir2");
  for (const char* f : {"dir/a.jpg", "dir/sub/b.jpg", "dir2/c.jpg", "b.jpg"}) std::ofstream(out / f) << "x";

  const std::vector<ArchiveEntry> entries = {
      {"dir", "", std::nullopt, 0, 0, true},   {"dir/a.jpg", "", "0", 1, 1, false},
      {"dir/sub/b.jpg", "", "0", 1, 1, false}, {"dir2/c.jpg", "", "0", 1, 1, false},
      {"dir/new.jpg", "", "0", 1, 1, false},   {"../evil.jpg", "", "0", 1, 1, false},
  };
  EXPECT_EQ(collect_conflicts(entries, out.string(), true, {"dir"}),
            (std::vector<std::string>{"dir/a.jpg", "dir/sub/b.jpg"}));
  EXPECT_EQ(collect_conflicts(entries, out.string(), true, {"dir\\sub"}),
            (std::vector<std::string>{"dir/sub/b.jpg"}));
  EXPECT_EQ(collect_conflicts(entries, out.string(), true, {}),
            (std::vector<std::string>{"dir/a.jpg", "dir/sub/b.jpg", "dir2/c.jpg"}));
  // Without paths every file lands in the folder itself under its last component.
  EXPECT_EQ(collect_conflicts(entries, out.string(), false, {"dir"}),
            (std::vector<std::string>{"dir/sub/b.jpg"}));
}

}  // namespace
}  // namespace boxhaven

namespace boxhaven {
namespace {

namespace fs = std::filesystem;

// One run's placements: a target another entry of the run took is never
// handed out again; what was there before meets the policy.
TEST(ExtractTargets, TwoEntriesNeverLandOnOneFile) {
  testing::TempDir dir;
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  std::ofstream(out / "old.txt") << "x";
  ExtractTargets flat(out.string(), false, false);
  const struct {
    std::string name;
    bool is_dir;
    ConflictPolicy policy;
    std::string path;  // relative to out; empty when skipped
    std::optional<std::string> clash;
  } steps[] = {
      {"a/c.txt", false, ConflictPolicy::Overwrite, "c.txt", std::nullopt},
      {"b/c.txt", false, ConflictPolicy::Overwrite, "c (2).txt", "c (2).txt"},
      {"a/c.txt", false, ConflictPolicy::Overwrite, "c.txt", std::nullopt},  // listed twice: the policy's
      {"d/c", true, ConflictPolicy::Overwrite, "c", std::nullopt},
      {"e/c", false, ConflictPolicy::Overwrite, "c (2)", "c (2)"},  // a folder of the run is there
      {"old.txt", false, ConflictPolicy::Skip, "", std::nullopt},
      {"x/old.txt", false, ConflictPolicy::Rename, "old (2).txt", std::nullopt},
      {"y/old.txt", false, ConflictPolicy::Overwrite, "old.txt", std::nullopt},  // there before the run
      {"z/old.txt", false, ConflictPolicy::Overwrite, "old (3).txt", "old (3).txt"},
      {"back\\slash.txt", false, ConflictPolicy::Overwrite, "back\\slash.txt", std::nullopt},
  };
  for (const auto& s : steps) {
    auto placed = flat.place(s.name, s.is_dir, s.policy);
    ASSERT_TRUE(placed) << s.name << ": " << placed.error().message;
    EXPECT_EQ(placed->skip, s.path.empty()) << s.name;
    if (!s.path.empty()) {
      EXPECT_EQ(placed->path.filename().string(), s.path) << s.name;
    }
    ASSERT_EQ(placed->clash.has_value(), s.clash.has_value()) << s.name;
    if (s.clash) {
      EXPECT_EQ(*placed->clash, (OperationWarning{*s.clash, s.name, static_cast<std::uint8_t>(WarningKind::NameClash)}));
    }
  }
  ExtractTargets kept(out.string(), true, false);
  EXPECT_FALSE(kept.place("../up.txt", false));
  auto deep = kept.place("sub/c.txt", false);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->path, fs::canonical(out) / "sub/c.txt");
}

}  // namespace
}  // namespace boxhaven
