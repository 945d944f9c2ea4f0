/*
 * Checks logging from three sides: the filter text that gives each target a level, the log file
 * with its one rotated copy, and the colour codes on the console. The filter and file tests call
 * the functions directly. The console test starts the real viewer on a pipe or a pseudo-terminal,
 * because the outcome depends on what standard output is.
 */
#include "app/log.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "test_dir.hpp"

namespace quillmere {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(LogFilter, ParseAndMatch) {
  auto d = parse_log_filter(DEFAULT_LOG_FILTER);
  ASSERT_TRUE(d);
  EXPECT_EQ(filter_level(*d, "Quillmere::config"), log::Level::info);
  EXPECT_EQ(filter_level(*d, "qt.qpa.xcb"), log::Level::warn);
  EXPECT_EQ(filter_level(*d, "vulkan"), log::Level::warn);

  // Spaces around a directive are ignored and level names fold case, as the last entry shows.
  auto custom = parse_log_filter("warn,Quillmere=debug,Quillmere::imgcache=trace, quillmere_decoder_raster=OFF");
  ASSERT_TRUE(custom);
  EXPECT_EQ(filter_level(*custom, "Quillmere::imgcache"), log::Level::trace);  // longest prefix
  EXPECT_EQ(filter_level(*custom, "Quillmere::config"), log::Level::debug);
  EXPECT_EQ(filter_level(*custom, "quillmere_decoder_raster"), log::Level::off);
  EXPECT_EQ(filter_level(*custom, "other"), log::Level::warn);
  // Without a bare level there is no default, so a target that matches no prefix is off.
  EXPECT_EQ(filter_level(*parse_log_filter("Quillmere=debug"), "other"), log::Level::off);
  // Level names fold ASCII case alone, whatever the locale: a dotless i is no i.
  auto upper = parse_log_filter("INFO,Quillmere=DEBUG");
  ASSERT_TRUE(upper);
  EXPECT_EQ(filter_level(*upper, "other"), log::Level::info);
  EXPECT_EQ(filter_level(*upper, "Quillmere::config"), log::Level::debug);
  EXPECT_FALSE(parse_log_filter("\xC4\xB1nfo"));

  // One bad directive rejects the whole text: "info,loud" fails although "info" alone is valid.
  for (std::string_view bad : {"info,loud", "=info", "a=", "a=b=c", "Quillmere=verbose"})
    EXPECT_FALSE(parse_log_filter(bad)) << bad;
}

// Each test gets its own directory for the log. TearDown closes the log file before dir_ is
// destroyed, since members go only after TearDown has run.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { override_config_dir_for_tests(dir_.path()); }
  void TearDown() override { set_log_file(false); }
  std::filesystem::path log() const { return dir_ / "Quillmere.log"; }
  std::filesystem::path rotated() const { return dir_ / "Quillmere.log.1"; }
  TempDir dir_;
};

TEST_F(LogFileTest, RotatesOnlyAboveOneMebibyte) {
  // The limit is 1024 * 1024 = 1048576 bytes and must be exceeded: one byte more rotates, the
  // exact size is appended to.
  for (std::size_t size : {std::size_t(1048577), std::size_t(1048576)}) {
    SCOPED_TRACE(size);
    std::filesystem::remove(rotated());
    write_file(rotated(), "older");
    write_file(log(), std::string(size, 'x'));
    ASSERT_TRUE(set_log_file(true));
    if (size > 1048576) {
      EXPECT_EQ(std::filesystem::file_size(rotated()), size);  // replaced the older copy
      EXPECT_EQ(std::filesystem::file_size(log()), 0u);
    } else {
      EXPECT_EQ(read_file(rotated()), "older");
      EXPECT_EQ(std::filesystem::file_size(log()), size);
    }
    // The size is looked at only when the file is opened, so it has to be closed before the next
    // round.
    ASSERT_TRUE(set_log_file(false));
  }
}

TEST_F(LogFileTest, OffAndOnReopensAndAppliesTheSizeTestAgain) {
  ASSERT_TRUE(set_log_file(true));
  write_file(log(), std::string(1048577, 'y'));  // grows past the limit while open
  EXPECT_TRUE(set_log_file(true));                 // already open: nothing moves
  EXPECT_FALSE(std::filesystem::exists(rotated()));
  EXPECT_TRUE(set_log_file(false));
  EXPECT_TRUE(set_log_file(true));
  EXPECT_TRUE(std::filesystem::exists(rotated()));
}

TEST_F(LogFileTest, UnopenableFileFails) {
  std::filesystem::create_directory(log());  // cannot be opened for appending, even as root
  EXPECT_FALSE(set_log_file(true));
}


namespace log_colour_test {

// Starts the viewer with its standard output on `out` until the start line
// has come, and returns what it wrote.
std::string first_output(int out_read, int out_write, const std::vector<std::string>& extra_env, const TempDir& home) {
  // The child gets this environment alone, so a NO_COLOR or a config directory of the caller
  // cannot change the result.
  std::vector<std::string> env_text = {"HOME=" + home.path().string(), "QT_QPA_PLATFORM=offscreen",
                                       "XDG_CONFIG_HOME=" + (home / "config").string(),
                                       "XDG_STATE_HOME=" + (home / "state").string(), "PATH=/usr/bin:/bin"};
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  // envp points into the strings of env_text, which must not be changed or resized from here until
  // the spawn.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = QUILLMERE_EXE;
  std::string missing = (home / "no such picture.png").string();
  char* argv[] = {exe.data(), missing.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The descriptors are close-on-exec; the copy that dup2 makes as descriptor 1 is not, so it
  // alone survives into the viewer.
  posix_spawn_file_actions_adddup2(&actions, out_write, 1);
  posix_spawn_file_actions_addclose(&actions, out_read);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_write);
  std::string text;
  if (rc == 0) {
    char buf[4096];
    // The start line is the first thing logged; then the viewer may go.
    while (text.find("Quillmere \xEC\x8B\x9C\xEC\x9E\x91") == std::string::npos || text.find('\n') == std::string::npos) {
      const ssize_t n = ::read(out_read, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A pipe gives 0 once the viewer has gone, a pseudo-terminal gives an error on Linux. Both
      // end the loop, which works only because the parent's write end was closed above.
      if (n <= 0) break;
      text.append(buf, std::size_t(n));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    // The killed child is reaped here; a signal may interrupt the wait, so it is tried again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(out_read);
  return text;
}

}  // namespace log_colour_test

// Colour codes reach a terminal only, and not with NO_COLOR: a pipe or a
// file gets the plain line.
TEST(ConsoleLog, ColoursOnlyForATerminalWithoutNoColor) {
  TempDir home;
  struct Case {
    const char* what;
    bool terminal;
    std::vector<std::string> env;
    bool coloured;
  };
  // An empty NO_COLOR counts as not set, so the last case is coloured.
  const Case cases[] = {
      {"pipe", false, {}, false},
      {"terminal", true, {}, true},
      {"terminal, NO_COLOR", true, {"NO_COLOR=1"}, false},
      {"terminal, empty NO_COLOR", true, {"NO_COLOR="}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int out[2] = {-1, -1};
    if (c.terminal) {
      // O_NOCTTY keeps the new terminal from becoming the controlling one of the test process. The
      // slave side can be opened only after grantpt and unlockpt.
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(master, 0);
      ASSERT_EQ(::grantpt(master), 0);
      ASSERT_EQ(::unlockpt(master), 0);
      const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(slave, 0);
      // Same order as pipe2 gives: read end first, write end second.
      out[0] = master;
      out[1] = slave;
    } else {
      ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    }
    // first_output closes both descriptors, so each case needs a fresh pair.
    const std::string text = log_colour_test::first_output(out[0], out[1], c.env, home);
    ASSERT_NE(text.find("Quillmere \xEC\x8B\x9C\xEC\x9E\x91"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b') != std::string::npos, c.coloured) << text;
  }
}

}  // namespace
}  // namespace quillmere
