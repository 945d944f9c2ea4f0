/*
 * Gives tests files and an environment of their own. A TempDir owns a folder for its lifetime, and
 * its paths feed the small read and write helpers. The private home only points environment
 * variables into that folder, so the TempDir must outlive their use.
 */
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace quillmere::testing_support {

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps parallel runs of one test apart, as in quillmere_OpenDialogs_1234.
    path_ = std::filesystem::temp_directory_path() /
            ("quillmere_" + std::string(info ? info->name() : "t") + "_" + std::to_string(::getpid()));
    // Clears what an aborted run with the same name and id may have left.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Replaces existing contents; binary mode keeps line endings as given.
inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A home of its own: registry, mimeapps.list and desktop files all land in
// the folder; the system's MIME database stays readable.
inline void use_private_home(const TempDir& dir) {
  std::filesystem::create_directories(dir / "config");
  std::filesystem::create_directories(dir / "data" / "applications");
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir / "etc").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
}

}  // namespace quillmere::testing_support
