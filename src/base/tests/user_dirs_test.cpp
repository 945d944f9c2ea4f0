/*
 * Runs user_dir against a table of environments and compares the config, data and state folders it
 * gives. Each row sets HOME and the three XDG variables through scoped Env objects and replaces
 * the password database's home through the override, so the result doesn't depend on the account
 * running the test. The fixture supplies real folders under a temporary root, since a home counts
 * only if it exists.
 */
#include "base/user_dirs.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;

namespace user_dirs_test {

// Sets or unsets a variable for the test's length.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, as setenv may overwrite or free what getenv
    // pointed to.
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~Env() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class UserDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmere_dirs_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // home and pw are made because a home that is not a folder is refused; xdg is never made, as
    // an XDG path need not exist.
    fs::create_directories(root / "home");
    fs::create_directories(root / "pw");
  }
  void TearDown() override {
    // The override is process-wide and would otherwise carry over into later tests.
    use_password_database_for_tests();
    fs::remove_all(root);
  }
  fs::path root;
};

}  // namespace user_dirs_test

using user_dirs_test::Env;
using user_dirs_test::UserDirs;

// Each environment against each folder: a relative or empty XDG value is
// ignored, a HOME that is unset, relative or missing gives way to the
// password database, and with neither there is no folder at all.
TEST_F(UserDirs, EveryEnvironmentGivesAnAbsoluteFolderOrNone) {
  const std::string home = (root / "home").string();
  const std::string pw = (root / "pw").string();
  const std::string xdg = (root / "xdg").string();
  struct Row {
    const char* what;
    std::optional<std::string> home;
    std::optional<std::string> xdg;
    std::optional<std::string> password;
    std::optional<fs::path> config, data, state;
  };
  // In the row "HOME relative", HOME is "pictures", which is passed over for pw, so config is
  // pw/.config; in "absolute XDG" all three answers are the xdg path itself, with nothing
  // appended.
  const Row rows[] = {
      {"HOME", home, std::nullopt, pw, fs::path(home) / ".config", fs::path(home) / ".local/share",
       fs::path(home) / ".local/state"},
      {"absolute XDG", home, xdg, pw, fs::path(xdg), fs::path(xdg), fs::path(xdg)},
      {"relative XDG", home, std::string("rel/dir"), pw, fs::path(home) / ".config", fs::path(home) / ".local/share",
       fs::path(home) / ".local/state"},
      {"empty XDG", home, std::string(""), pw, fs::path(home) / ".config", fs::path(home) / ".local/share",
       fs::path(home) / ".local/state"},
      {"HOME unset", std::nullopt, std::nullopt, pw, fs::path(pw) / ".config", fs::path(pw) / ".local/share",
       fs::path(pw) / ".local/state"},
      {"HOME relative", std::string("pictures"), std::nullopt, pw, fs::path(pw) / ".config",
       fs::path(pw) / ".local/share", fs::path(pw) / ".local/state"},
      {"HOME missing", (root / "gone").string(), std::nullopt, pw, fs::path(pw) / ".config",
       fs::path(pw) / ".local/share", fs::path(pw) / ".local/state"},
      {"no home at all", std::nullopt, std::string("rel"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"password home relative", std::nullopt, std::nullopt, std::string("pw"), std::nullopt, std::nullopt,
       std::nullopt},
      {"no home, absolute XDG", std::nullopt, xdg, std::nullopt, fs::path(xdg), fs::path(xdg), fs::path(xdg)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // These are destroyed at the end of each pass, so every row starts from the original
    // environment.
    Env h("HOME", row.home ? row.home->c_str() : nullptr);
    Env c("XDG_CONFIG_HOME", row.xdg ? row.xdg->c_str() : nullptr);
    Env d("XDG_DATA_HOME", row.xdg ? row.xdg->c_str() : nullptr);
    Env s("XDG_STATE_HOME", row.xdg ? row.xdg->c_str() : nullptr);
    // A row without a password value means an account with no home, not a return to the real
    // database.
    override_password_home_for_tests(row.password ? std::optional<fs::path>(*row.password) : std::nullopt);
    EXPECT_EQ(user_dir(UserDir::Config), row.config);
    EXPECT_EQ(user_dir(UserDir::Data), row.data);
    EXPECT_EQ(user_dir(UserDir::State), row.state);
    for (UserDir which : {UserDir::Config, UserDir::Data, UserDir::State})
      if (auto dir = user_dir(which)) {
        EXPECT_TRUE(dir->is_absolute()) << *dir;
      }
  }
}

}  // namespace
}  // namespace quillmere
