#include "platform/shell.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "base/log.hpp"
#include "qt_app.hpp"
#include "stand_in_opener.hpp"

namespace fs = std::filesystem;

namespace quillmere {
namespace {

TEST(SystemLocaleName, FromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  // A name missing from the map is an unset variable, while a name with an empty value is a set
  // but empty one; the cases need both.
  struct Case {
    Env env;
    std::string want;
  };
  const Case cases[] = {
      {{{"LANG", "en_US.UTF-8"}}, "en-US"},
      {{{"LANG", "ko_KR@x"}}, "ko-KR"},
      {{{"LANG", "de_DE.ISO-8859-15@euro"}}, "de-DE"},
      {{{"LANG", "C"}}, ""},
      {{{"LANG", "C.UTF-8"}}, ""},
      {{{"LANG", "POSIX"}}, ""},
      {{}, ""},
      {{{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "en_US"}}, "ja-JP"},
      {{{"LC_MESSAGES", "fr_FR"}, {"LANG", "en_US"}}, "fr-FR"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "pt_BR.UTF-8"}}, "pt-BR"},  // empty counts as unset
      {{{"LC_ALL", "C"}, {"LANG", "en_US"}}, ""},  // the first set variable decides
  };
  for (const Case& c : cases) {
    // The lookup is passed in, so the cases leave the process environment alone. The pointer it
    // returns refers into c.env, which outlives the call.
    const std::string got = system_locale_name([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got, c.want);
  }
}

// The desktop's opener is run on the address itself (no shell between), and
// an opener that fails after it started is logged with its status.
TEST(ShellOpen, RunsTheDesktopsOpenerAndLogsItsFailure) {
  log::CaptureSink capture;
  // The query mark, ampersand, quotes and spaces would each mean something to a shell, so arriving
  // as one unchanged argument proves the point.
  const std::string url = "https://quillmere.invalid/home/?ver=1.2&x='a b'";
  {
    vlib::testing::StandInOpener working(0);
    shell_open(url);
    ASSERT_TRUE(vlib::testing::eventually([&] { return !working.calls().empty(); }));
    EXPECT_EQ(working.calls(), std::vector<std::string>{url});
  }
  {
    vlib::testing::StandInOpener failing(3);
    shell_open(url);
    EXPECT_TRUE(vlib::testing::eventually(
        [&] { return capture.contains("quillmere_platform", {"주소 열기 실패", "url=" + url, "code=3"}); }));
    EXPECT_EQ(failing.calls(), std::vector<std::string>{url});
  }
  // The sink has been listening since before the first launch, so this also shows that the opener
  // that exited with 0 caused no failure line.
  EXPECT_FALSE(capture.contains("quillmere_platform", {"주소 열기 실패", "code=0"}));

  // Checked without polling: the empty address has to be logged before shell_open returns.
  shell_open("");
  EXPECT_TRUE(capture.contains("quillmere_platform", {"주소 열기 실패", "url=", "code=-1"}));
}

TEST(RevealInExplorer, WithoutAFileManagerServiceOpensTheParentFolder) {
  // No session bus: the file manager cannot be asked to select the file.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-test-bus");
  test::qt_app();
  log::CaptureSink capture;
  {
    vlib::testing::StandInOpener working(0);
    // Neither the folder nor the file is created here, as only the path handed on matters. The
    // space must not split it into two arguments.
    reveal_in_explorer("/tmp/some folder/page 01.png");
    ASSERT_TRUE(vlib::testing::eventually([&] { return !working.calls().empty(); }));
    EXPECT_EQ(working.calls(), std::vector<std::string>{"/tmp/some folder"});
  }
  // A file manager that cannot start is logged.
  vlib::testing::StandInOpener failing(2);
  reveal_in_explorer("/tmp/some folder/page 01.png");
  EXPECT_TRUE(vlib::testing::eventually(
      [&] { return capture.contains("quillmere_platform", {"탐색기 열기 실패", "path=/tmp/some folder", "status 2"}); }));
}

// A private data home (and so a private trash) for each test.
class Trash : public ::testing::Test {
 protected:
  // Process id and counter keep the folder apart from other runs and from other tests in this
  // process. Only work is created, so the first move has to make the data folder and the trash
  // itself.
  void SetUp() override {
    root_ = fs::temp_directory_path() / fmt::format("quillmere-trash-{}-{}", ::getpid(), counter_++);
    fs::create_directories(root_ / "work");
    // Stays empty when the variable was unset, which lets TearDown tell unset from set but empty.
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    // With an error code the removal does not throw, so a leftover folder cannot fail the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The temporary stream closes at the end of its statement, so the content is written out before
  // the path is returned.
  fs::path make_file(const std::string& name, const std::string& content) {
    const fs::path p = root_ / "work" / name;
    std::ofstream(p) << content;
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path trash() const { return root_ / "data" / "Trash"; }

  fs::path root_;
  std::optional<std::string> saved_;
  // Static because the framework builds a new fixture object for each test; a plain member would
  // start at 0 every time.
  static inline int counter_ = 0;
};

// The stored file keeps its plain name, while the Path line in its record is percent-encoded: the
// space becomes %20 and the slashes stay.
TEST_F(Trash, MovesTheFileAndRecordsWhereItCameFrom) {
  const fs::path file = make_file("page 01.png", "pixels");
  ASSERT_TRUE(move_to_recycle_bin(file.string()));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read(trash() / "files" / "page 01.png"), "pixels");
  const std::string info = read(trash() / "info" / "page 01.png.trashinfo");
  const std::string path_line = "Path=" + (root_ / "work").string() + "/page%2001.png\n";
  EXPECT_EQ(info.rfind("[Trash Info]\n" + path_line + "DeletionDate=", 0), 0u) << info;
  // The date changes from run to run, so its length stands in for it: 13 characters of key, 19 of
  // timestamp and a newline make 33.
  EXPECT_EQ(info.size(), std::string("[Trash Info]\n").size() + path_line.size() +
                             std::string("DeletionDate=2026-01-01T00:00:00\n").size());
  struct stat st{};
  ASSERT_EQ(::stat(trash().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The second a.txt finds its name taken, then finds a.2.txt in files/ though no record claims it,
// and ends up as a.3.txt. The number goes before the extension.
TEST_F(Trash, NameTakenByAnEarlierFileOrAStaleEntryGetsANumber) {
  ASSERT_TRUE(move_to_recycle_bin(make_file("a.txt", "first").string()));
  // A file in files/ without its info record must not be overwritten either.
  std::ofstream(trash() / "files" / "a.2.txt") << "stale";
  ASSERT_TRUE(move_to_recycle_bin(make_file("a.txt", "second").string()));
  EXPECT_EQ(read(trash() / "files" / "a.txt"), "first");
  EXPECT_EQ(read(trash() / "files" / "a.2.txt"), "stale");
  EXPECT_EQ(read(trash() / "files" / "a.3.txt"), "second");
  EXPECT_TRUE(fs::exists(trash() / "info" / "a.3.txt.trashinfo"));
  EXPECT_FALSE(fs::exists(trash() / "info" / "a.2.txt.trashinfo")) << "the failed try leaves no record";
}

// On Linux 2 is ENOENT and 20 is ENOTDIR, which fit a missing file and a regular file standing in
// the way of a folder.
TEST_F(Trash, FailuresAreReportedAndLeaveTheFile) {
  log::CaptureSink capture;
  EXPECT_FALSE(move_to_recycle_bin((root_ / "work" / "missing.png").string()));
  EXPECT_TRUE(capture.contains("quillmere_platform", {"휴지통으로 보내지 못했습니다", "rc=2", "missing.png"}));

  // A regular file where the trash folder belongs (holds for root too).
  fs::create_directories(root_ / "data");
  std::ofstream(trash()) << "not a folder";
  const fs::path file = make_file("keep.png", "pixels");
  capture.clear();
  EXPECT_FALSE(move_to_recycle_bin(file.string()));
  EXPECT_EQ(read(file), "pixels");
  EXPECT_TRUE(capture.contains("quillmere_platform", {"휴지통으로 보내지 못했습니다", "rc=20", "keep.png"}));
}

TEST_F(Trash, FileOnAnotherDeviceGoesToThatMountsTrash) {
  const fs::path shm = "/dev/shm";
  struct stat a{}, b{};
  // Equal device numbers would make this an ordinary move to the home trash, so the test needs two
  // file systems.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(root_.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system to try";
  }
  // /dev/shm is a mount of its own, so it is that mount's top.
  const fs::path top_trash = shm / fmt::format(".Trash-{}", ::getuid());
  // Noted before the move, because a trash already there belongs to the user: then just the two
  // test files are removed, otherwise the whole folder.
  const bool existed = fs::exists(top_trash);
  const std::string name = fmt::format("quillmere-test-{}.png", ::getpid());
  std::ofstream(shm / name) << "far";
  ASSERT_TRUE(move_to_recycle_bin((shm / name).string()));
  EXPECT_EQ(read(top_trash / "files" / name), "far");
  // The record is relative to the top of the mount, so a file lying directly there is listed by
  // its bare name.
  EXPECT_NE(read(top_trash / "info" / (name + ".trashinfo")).find("Path=" + name + "\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(trash())) << "the home trash is not used";
  std::error_code ec;
  if (existed) {
    fs::remove(top_trash / "files" / name, ec);
    fs::remove(top_trash / "info" / (name + ".trashinfo"), ec);
  } else {
    fs::remove_all(top_trash, ec);
  }
}

}  // namespace
}  // namespace quillmere

