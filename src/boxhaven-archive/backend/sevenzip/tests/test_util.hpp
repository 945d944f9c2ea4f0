/*
 * Gives the tests a throwaway folder, whole-file reads and writes, and shell commands run for
 * their exit status or output. Paths made from a TempDir are passed to the other helpers, so it
 * has to outlive their use.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace sztest {

namespace fs = std::filesystem;

inline constexpr const char* ENGINE_PATH = "/usr/lib/p7zip/7z.so";

inline bool engine_present() { return fs::exists(ENGINE_PATH); }

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "sztest-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own writable storage.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overloads keep the destructor from throwing.
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs a shell command in a folder; true when it exits with 0.
inline bool run_in(const fs::path& dir, const std::string& command) {
  // `cd` happens in the child shell, so the test process keeps its own working folder.
  const std::string full = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Output of a shell command.
inline std::string capture(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

}  // namespace sztest
