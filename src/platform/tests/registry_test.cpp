/*
 * Tests a registry of keys and values kept in a JSON file under XDG_CONFIG_HOME, which the fixture
 * points at a fresh folder. Calls return either a value or an error with an errno code. The first
 * tests cover naming, errors and deletion; the later ones cover what protects the file: an
 * unparsable one is left as it is, writers in several processes take turns, and a batch holds its
 * changes back until its end.
 */
#include "platform/registry.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace reg = quillmere::registry;
namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillmere_reg_" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, since the tests expect an
    // empty registry.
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
  // The second create_key spelled the key in lower case but found the existing one, so the first
  // spelling remains.
  EXPECT_EQ(reg::first_subkey("SOFTWARE\\Classes").value(), ".JPG");
  ASSERT_TRUE(reg::set_string("Software\\Classes\\.jpg", "", "First"));
  ASSERT_TRUE(reg::set_string("Software\\Classes\\.jpg", "Mixed", "a"));
  ASSERT_TRUE(reg::set_string("Software\\Classes\\.jpg", "MIXED", "b"));
  // Setting "MIXED" changed the value of "Mixed" without adding an entry. The empty name is a
  // value like the others and appears in the list.
  EXPECT_EQ(reg::enum_values("Software\\Classes\\.jpg").value(), (std::vector<std::string>{"", "Mixed"}));
  EXPECT_EQ(reg::get_string("software\\CLASSES\\.Jpg", "mixed").value(), "b");
  EXPECT_EQ(reg::get_string("Software\\Classes\\.jpg", "").value(), "First");
  // A missing value in an existing key is a success holding nullopt; a missing key is an error, as
  // the next test shows.
  EXPECT_EQ(reg::get_string("Software\\Classes\\.jpg", "absent").value(), std::nullopt);
  // Only ASCII folds: a Unicode name is its own.
  ASSERT_TRUE(reg::set_string("Software\\Classes\\.jpg", "Ä", "x"));
  EXPECT_EQ(reg::get_string("Software\\Classes\\.jpg", "ä").value(), std::nullopt);
}

TEST_F(RegistryTest, MissingThingsAreErrnoErrors) {
  EXPECT_EQ(reg::open_key("Software\\None").error().code, ENOENT);
  // Setting a value does not create its key, so create_key has to come first.
  EXPECT_EQ(reg::set_string("Software\\None", "", "x").error().code, ENOENT);
  EXPECT_FALSE(reg::get_string("Software\\None", "").error().message.empty());
  ASSERT_TRUE(reg::create_key("Software\\K"));
  EXPECT_EQ(reg::delete_value("Software\\K", "v").error().code, ENOENT);
  EXPECT_EQ(reg::delete_tree("Software\\None").error().code, ENOENT);
  // The path has two backslashes in a row and so an empty component: it is malformed, which is
  // reported as EINVAL rather than as not found.
  EXPECT_EQ(reg::open_key("Software\\\\K").error().code, EINVAL);
}

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysAndDeleteTreeTakesAll) {
  ASSERT_TRUE(reg::create_key("A\\B\\C"));
  ASSERT_TRUE(reg::set_string("A\\B", "v", "1"));
  // The refusal is caused by the subkey C, not by the value; once C is gone, B can be deleted with
  // its value still in it.
  EXPECT_EQ(reg::delete_key("A\\B").error().code, ENOTEMPTY);
  ASSERT_TRUE(reg::delete_key("A\\B\\C"));
  ASSERT_TRUE(reg::delete_key("A\\B"));  // values go with the key
  EXPECT_EQ(reg::first_subkey("A").value(), std::nullopt);
  ASSERT_TRUE(reg::create_key("A\\B\\C\\D"));
  // Deletion ignores case as well, and stops at the named key: the parent A survives.
  ASSERT_TRUE(reg::delete_tree("a\\b"));
  EXPECT_FALSE(reg::open_key("A\\B\\C"));
  EXPECT_TRUE(reg::open_key("A"));
}

TEST_F(RegistryTest, AnUnreadableFileIsNeverReplaced) {
  fs::create_directories(dir_ / "quillmere");
  { std::ofstream(dir_ / "quillmere" / "registry.json") << "{not json"; }
  // Creating a key has to read the file first, so the parse error surfaces before anything is
  // written.
  EXPECT_EQ(reg::create_key("Software\\X").error().code, EBADMSG);
  std::ifstream in(dir_ / "quillmere" / "registry.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{not json");
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  ASSERT_TRUE(reg::create_key("Software\\Shared"));
  constexpr int kProcesses = 4, kValues = 25;
  std::vector<pid_t> children;
  // Each child adds 25 values under names of its own, v0_0 to v3_24. If two processes read the
  // same state and both wrote it back, one's additions would vanish and the final count would fall
  // below 100.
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

// A file that can't be opened reads as an empty string.
std::string file_text_of(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A batch reads once, writes once, and keeps other writers out meanwhile.
TEST_F(RegistryTest, BatchWritesOnceAndHoldsOthersOff) {
  ASSERT_TRUE(reg::create_key("Software\\Shared"));
  const fs::path file = dir_ / "quillmere" / "registry.json";
  const std::string before = file_text_of(file);
  // Declared outside the batch's block because it must be joined after it: joining inside would
  // wait for a thread that is itself waiting for the batch to end.
  std::thread other;
  bool other_ok = false;
  {
    reg::Batch batch;
    ASSERT_TRUE(reg::set_string("Software\\Shared", "a", "1"));
    {
      reg::Batch inner;
      ASSERT_TRUE(reg::create_key("Software\\Shared\\Sub"));
      ASSERT_TRUE(inner.commit());  // joins the outer one: nothing written yet
    }
    // Reads inside the batch see its pending changes, although the file on disk is still the old
    // one.
    EXPECT_EQ(reg::get_string("Software\\Shared", "a").value(), "1");
    EXPECT_TRUE(reg::open_key("Software\\Shared\\Sub"));
    EXPECT_EQ(file_text_of(file), before);
    // Another writer (a thread outside the batch takes the file lock like
    // another process) waits for the batch, and its change is kept after it.
    other = std::thread([&] { other_ok = reg::set_string("Software\\Shared", "b", "2").has_value(); });
    // Stays absent whether or not the other thread has got as far as asking for the lock, so no
    // delay is needed.
    EXPECT_EQ(reg::get_string("Software\\Shared", "b").value(), std::nullopt);
  }
  other.join();
  EXPECT_TRUE(other_ok);
  // The outer batch has no commit call here; leaving its block wrote the changes. The other thread
  // then read that state and added "b" to it.
  EXPECT_EQ(reg::enum_values("Software\\Shared").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(reg::open_key("Software\\Shared\\Sub"));
}

TEST_F(RegistryTest, BatchOverAnUnreadableFileFailsEveryCall) {
  fs::create_directories(dir_ / "quillmere");
  { std::ofstream(dir_ / "quillmere" / "registry.json") << "{not json"; }
  {
    reg::Batch batch;
    EXPECT_EQ(reg::create_key("Software\\X").error().code, EBADMSG);
    EXPECT_EQ(reg::enum_values("Software").error().code, EBADMSG);
    // The calls before it failed and left nothing to write, so the commit succeeds and the file
    // keeps its text.
    EXPECT_TRUE(batch.commit());
  }
  EXPECT_EQ(file_text_of(dir_ / "quillmere" / "registry.json"), "{not json");
}

}  // namespace
