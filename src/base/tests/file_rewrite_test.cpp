/*
 * Checks rewrite_file and stage_rewrite against real files, each test in a fresh temporary folder.
 * One test follows links to the final file and compares text, permission bits and the number of
 * folder entries; the other provokes refusals and checks that the old text survives. Counting
 * entries is how a leftover temporary file would show up.
 */
#include "base/file_rewrite.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;

namespace file_rewrite_test {

class FileRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmere_rewrite_XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so pattern holds the real folder name
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // A file that cannot be examined gives 0, which matches none of the modes expected below.
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
  }
  std::size_t entries(const fs::path& folder) const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
  }
  fs::path dir;
};

}  // namespace file_rewrite_test

using file_rewrite_test::FileRewrite;

// A link, a link to a link (relative, across folders), a private file and
// a new one: the text lands at the final target, the links stay links,
// the old bits stay, and no temporary file is left behind.
TEST_F(FileRewrite, WritesAtTheTargetAndKeepsTheMode) {
  fs::create_directories(dir / "dotfiles" / "deep");
  fs::create_directories(dir / "config");
  write(dir / "dotfiles" / "deep" / "real.toml", "old");
  fs::permissions(dir / "dotfiles" / "deep" / "real.toml", fs::perms(0600), fs::perm_options::replace);
  // A relative link is resolved from the folder it lies in, dotfiles, not from the working
  // directory or from config, where the chain starts.
  fs::create_symlink("deep/real.toml", dir / "dotfiles" / "hop.toml");
  fs::create_symlink(dir / "dotfiles" / "hop.toml", dir / "config" / "app.toml");

  ASSERT_TRUE(rewrite_file(dir / "config" / "app.toml", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "config" / "app.toml"));
  EXPECT_TRUE(fs::is_symlink(dir / "dotfiles" / "hop.toml"));
  EXPECT_EQ(read(dir / "dotfiles" / "deep" / "real.toml"), "new");
  EXPECT_EQ(mode(dir / "dotfiles" / "deep" / "real.toml"), 0600u);
  EXPECT_EQ(entries(dir / "dotfiles" / "deep"), 1u);
  EXPECT_EQ(entries(dir / "config"), 1u);

  write(dir / "plain", "x");
  fs::permissions(dir / "plain", fs::perms(0640), fs::perm_options::replace);
  ASSERT_TRUE(rewrite_file(dir / "plain", "y"));
  EXPECT_EQ(mode(dir / "plain"), 0640u);

  RewriteOptions private_file;
  private_file.new_mode = 0600;
  // Neither new nor folder exists yet, so the call has to create both.
  ASSERT_TRUE(rewrite_file(dir / "new" / "folder" / "file", "z", private_file));
  EXPECT_EQ(read(dir / "new" / "folder" / "file"), "z");
  EXPECT_EQ(mode(dir / "new" / "folder" / "file"), 0600u);

  // A dangling link is filled in at its target.
  fs::create_symlink("absent.toml", dir / "dangling.toml");
  ASSERT_TRUE(rewrite_file(dir / "dangling.toml", "w"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.toml"));
  EXPECT_EQ(read(dir / "absent.toml"), "w");
}

// What may not be written stays as it is, with the system's reason.
TEST_F(FileRewrite, RefusalsLeaveTheOldText) {
  write(dir / "kept", "mine");
  // The folder stays writable, so a rename over the file would go through; the refusal has to come
  // from the file's own mode.
  fs::permissions(dir / "kept", fs::perms(0444), fs::perm_options::replace);
  auto refused = rewrite_file(dir / "kept", "theirs");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EACCES);
  EXPECT_EQ(refused.error().text(), std::string(std::strerror(EACCES)) + ": " + (dir / "kept").string());
  EXPECT_EQ(read(dir / "kept"), "mine");

  // A link to itself never resolves, which the system reports as ELOOP.
  fs::create_symlink("loop", dir / "loop");
  auto looped = rewrite_file(dir / "loop", "x");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().code, ELOOP);

  fs::create_directory(dir / "folder");
  EXPECT_FALSE(rewrite_file(dir / "folder", "x"));

  // A staged text that is dropped leaves nothing behind.
  write(dir / "staged", "before");
  {
    // The staged result is destroyed at the end of this block, with nothing done to put it in
    // place.
    auto staged = stage_rewrite(dir / "staged", "after");
    ASSERT_TRUE(staged);
  }
  EXPECT_EQ(read(dir / "staged"), "before");
  EXPECT_EQ(entries(dir), 4u);  // kept, loop, folder, staged, nothing else

  // Root is not held to folder permission bits, so the denial below would not happen.
  if (::geteuid() != 0) {
    fs::create_directory(dir / "ro");
    write(dir / "ro" / "file", "old");
    fs::permissions(dir / "ro", fs::perms(0555), fs::perm_options::replace);
    // The file itself is writable; only its folder refuses new entries. Expecting EACCES means the
    // rewrite must not fall back to writing the file in place.
    auto denied = rewrite_file(dir / "ro" / "file", "new");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().code, EACCES);
    EXPECT_EQ(read(dir / "ro" / "file"), "old");
  }
}

}  // namespace
}  // namespace quillmere
