#pragma once

// Every library the program opens at run time (the Vulkan loader, the
// codecs' libraries, ImageMagick, the PDF library, librsvg, libcurl, the
// 7-Zip engine ...) is opened, bound and closed here only, so that the crash
// reporter hears of every one that comes or goes.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere {

// Installed by the crash reporter. `opened` runs after every successful open;
// `close` does every close, so that it can see which images leave with it.
struct LibraryHooks {
  void (*opened)() = nullptr;
  int (*close)(void* handle) = nullptr;
};
void set_library_hooks(LibraryHooks hooks);

// The folder of a library that ships with the program: the one the
// environment variable names, else <folder of the executable>/vendor/<subfolder>.
std::filesystem::path bundled_library_folder(const char* variable, std::string_view subfolder);
// A file in that folder, as a path even when the folder is empty (a bare
// name would send the loader to the system's library path).
std::filesystem::path bundled_library_path(const std::filesystem::path& folder, std::string_view file);

class RuntimeLibrary {
 public:
  RuntimeLibrary() = default;

  // A name with a slash is a path; one without is a soname looked for on the
  // system's library path. Opened with RTLD_NOW | RTLD_LOCAL. The error is
  // "<name>: dlopen failed (<the loader's text>)".
  static std::expected<RuntimeLibrary, std::string> open(std::string name);

  // The address of an exported symbol, or null. The handle also finds what
  // the libraries the library needs export.
  void* find(const char* symbol) const;

  // Binds one function of a table; the first symbol that is missing is kept
  // for `bound`.
  template <class Fn>
  bool bind(const char* symbol, Fn& slot) {
    slot = reinterpret_cast<Fn>(find(symbol));
    if (!slot && missing_.empty()) missing_ = symbol;
    return slot != nullptr;
  }
  // Whether every `bind` found its symbol; else
  // "<name>: \"<symbol>\0\": dlsym failed" for the first one missing.
  std::expected<void, std::string> bound() const;
  std::string missing_text(std::string_view symbol) const;

  // Not on destruction: most libraries stay for the process.
  int close();

  void* handle() const { return handle_; }
  const std::string& name() const { return name_; }

 private:
  void* handle_ = nullptr;
  std::string name_;
  std::string missing_;
};

}  // namespace quillmere
