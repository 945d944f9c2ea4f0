#include "platform/registry.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace reg = quillmere::registry;
namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillmere_reg_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RegistryTest, NamesIgnoreAsciiCaseAndKeepTheirFirstSpelling) {
  ASSERT_TRUE(reg::create_key("Software\\Classes\\.JPG"));
  ASSERT_TRUE(reg::create_key("software\\classes\\.jpg\\OpenWithProgids"));
  EXPECT_EQ(reg::first_subkey("SOFTWARE\\Classes").value(), ".JPG");
  ASSERT_TRUE(reg::set_string("Software\\Classes\\.jpg", "", "First"));
  ASSERT_TRUE(reg::set_string("Software\\Classes\\.jpg", "Mixed", "a"));
  ASSERT_TRUE(reg::set_string("Software\\Classes\\.jpg", "MIXED", "b"));
  EXPECT_EQ(reg::enum_values("Software\\Classes\\.jpg").value(), (std::vector<std::string>{"", "Mixed"}));
  EXPECT_EQ(reg::get_string("software\\CLASSES\\.Jpg", "mixed").value(), "b");
  EXPECT_EQ(reg::get_string("Software\\Classes\\.jpg", "").value(), "First");
  EXPECT_EQ(reg::get_string("Software\\Classes\\.jpg", "absent").value(), std::nullopt);
  // Only ASCII folds: a Unicode name is its own.
  ASSERT_TRUE(reg::set_string("Software\\Classes\\.jpg", "Ä", "x"));
  EXPECT_EQ(reg::get_string("Software\\Classes\\.jpg", "ä").value(), std::nullopt);
}

TEST_F(RegistryTest, MissingThingsAreErrnoErrors) {
  EXPECT_EQ(reg::open_key("Software\\None").error().code, ENOENT);
  EXPECT_EQ(reg::set_string("Software\\None", "", "x").error().code, ENOENT);
  EXPECT_FALSE(reg::get_string("Software\\None", "").error().message.empty());
  ASSERT_TRUE(reg::create_key("Software\\K"));
  EXPECT_EQ(reg::delete_value("Software\\K", "v").error().code, ENOENT);
  EXPECT_EQ(reg::delete_tree("Software\\None").error().code, ENOENT);
  EXPECT_EQ(reg::open_key("Software\\\\K").error().code, EINVAL);
}

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysAndDeleteTreeTakesAll) {
  ASSERT_TRUE(reg::create_key("A\\B\\C"));
  ASSERT_TRUE(reg::set_string("A\\B", "v", "1"));
  EXPECT_EQ(reg::delete_key("A\\B").error().code, ENOTEMPTY);
  ASSERT_TRUE(reg::delete_key("A\\B\\C"));
  ASSERT_TRUE(reg::delete_key("A\\B"));  // values go with the key
  EXPECT_EQ(reg::first_subkey("A").value(), std::nullopt);
  ASSERT_TRUE(reg::create_key("A\\B\\C\\D"));
  ASSERT_TRUE(reg::delete_tree("a\\b"));
  EXPECT_FALSE(reg::open_key("A\\B\\C"));
  EXPECT_TRUE(reg::open_key("A"));
}

TEST_F(RegistryTest, AnUnreadableFileIsNeverReplaced) {
  fs::create_directories(dir_ / "quillmere");
  { std::ofstream(dir_ / "quillmere" / "registry.json") << "{not json"; }
  EXPECT_EQ(reg::create_key("Software\\X").error().code, EBADMSG);
  std::ifstream in(dir_ / "quillmere" / "registry.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{not json");
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  ASSERT_TRUE(reg::create_key("Software\\Shared"));
  constexpr int kProcesses = 4, kValues = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kValues; ++i)
        ok = ok && reg::set_string("Software\\Shared", "v" + std::to_string(p) + "_" + std::to_string(i), "x").has_value();
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(reg::enum_values("Software\\Shared").value().size(), std::size_t{kProcesses * kValues});
}

}  // namespace
