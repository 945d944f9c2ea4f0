/*
 * Tests the lock that makes program instances take turns at placing their windows. The fixture
 * points XDG_RUNTIME_DIR at a folder of its own, and start_holder forks a child that plays the
 * other instance. A pipe keeps the two in step: the child writes "L" once it holds the lock and,
 * if it is to release it, "R" just before doing so.
 */
#include "platform/placement_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace quillmere {
namespace {

class PlacementLock : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("quillmere-lock-{}", ::getpid());
    fs::create_directories(dir_);
    // Remembers whether the variable was set at all, so that TearDown can tell restoring a value
    // from unsetting it.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A second instance: takes the lock, tells the parent, and either lets it
  // go after a while (first saying so) or holds it until killed.
  pid_t start_holder(int fds[2], bool release) {
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      auto held = acquire_placement_mutex();
      // The child leaves through _exit in every branch, so it does not run the parent's remaining
      // tests or exit handlers.
      if (!held || !held->owned()) ::_exit(1);
      (void)!::write(fds[1], "L", 1);
      if (!release) {
        for (;;) ::pause();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      (void)!::write(fds[1], "R", 1);
      release_placement_mutex(std::move(held));
      ::_exit(0);
    }
    ::close(fds[1]);
    char c = 0;
    // Blocks until the child holds the lock. The parent's write end is already closed, so if the
    // child dies early the read returns 0 and the test fails instead of hanging.
    EXPECT_EQ(::read(fds[0], &c, 1), 1);
    EXPECT_EQ(c, 'L');
    return pid;
  }

  fs::path dir_;
  std::optional<std::string> saved_;
};

TEST_F(PlacementLock, LockFileNames) {
  EXPECT_EQ(placement_lock_path(), (dir_ / "Quillmere.Placement.lock").string());
  ::unsetenv("XDG_RUNTIME_DIR");
  // An "ends with" check: the folder used without XDG_RUNTIME_DIR is left open, but the name must
  // carry the user id.
  EXPECT_EQ(placement_lock_path().rfind(fmt::format("Quillmere.Placement.{}.lock", ::getuid())),
            placement_lock_path().size() - fmt::format("Quillmere.Placement.{}.lock", ::getuid()).size());
}

TEST_F(PlacementLock, SecondInstanceWaitsUntilTheFirstReleases) {
  int fds[2];
  const pid_t pid = start_holder(fds, true);
  // The child keeps the lock for about 300 ms, well under the two-second limit, so this call waits
  // and then owns it.
  auto mine = acquire_placement_mutex();
  ASSERT_TRUE(mine);
  EXPECT_TRUE(mine->owned());
  // The holder says "released" before it unlocks, so it must be readable now.
  char c = 0;
  EXPECT_EQ(::read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'R');
  release_placement_mutex(std::move(mine));
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(fds[0]);
}

TEST_F(PlacementLock, WaitEndsAfterTwoSecondsWithoutTheLock) {
  int fds[2];
  const pid_t pid = start_holder(fds, false);
  const auto start = std::chrono::steady_clock::now();
  auto mine = acquire_placement_mutex();
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(mine) << "placement goes ahead with the handle";
  // A timeout still yields a handle, but one that does not own the lock; callers have to ask
  // owned() to tell the two apart.
  EXPECT_FALSE(mine->owned());
  // Slightly under two seconds, to allow for timer rounding.
  EXPECT_GE(waited, std::chrono::milliseconds(1990));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]);
  // Once the holder is gone the lock is free again.
  release_placement_mutex(std::move(mine));
  // Killing the holder ran none of its release code, so this shows that the lock ends with its
  // process.
  auto again = acquire_placement_mutex();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->owned());
}

TEST_F(PlacementLock, UnopenableFileMeansNoHandleAndNoWait) {
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "missing").c_str(), 1);
  EXPECT_FALSE(acquire_placement_mutex());
  // Releasing nothing must be accepted, as a caller may pass on whatever acquire returned.
  release_placement_mutex(std::nullopt);
}

}  // namespace
}  // namespace quillmere
