#pragma once

// A stand-in for the desktop's opener: an "xdg-open" put first on PATH that
// writes down what it was asked to open and ends with a chosen status.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vlib::testing {

class StandInOpener {
 public:
  explicit StandInOpener(int status) {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("quillmere-opener-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    const std::filesystem::path script = dir_ / "xdg-open";
    // Written whole, then renamed: the test never reads half a line.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "calls.part").string() << "'\n"
                          << "cp '" << (dir_ / "calls.part").string() << "' '" << (dir_ / "calls.new").string()
                          << "'\nmv '" << (dir_ / "calls.new").string() << "' '" << (dir_ / "calls").string()
                          << "'\nexit " << status << "\n";
    ::chmod(script.c_str(), 0755);
    if (const char* old = std::getenv("PATH")) saved_path_ = old;
    ::setenv("PATH", (dir_.string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1);
  }
  ~StandInOpener() {
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
    else ::unsetenv("PATH");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StandInOpener(const StandInOpener&) = delete;
  StandInOpener& operator=(const StandInOpener&) = delete;

  // The argument of every run so far.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "calls");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> saved_path_;
};

// Polls until the condition holds; the bound only keeps a broken test from hanging.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vlib::testing
