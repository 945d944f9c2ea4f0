#include "base/runtime_library.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>

#include <fmt/format.h>

#include "base/log.hpp"

namespace quillmere {

namespace {

std::atomic<void (*)()> g_opened{nullptr};
std::atomic<int (*)(void*)> g_close{nullptr};

// The library this thread is opening or closing, while it is: a constructor
// or destructor that calls exit ends the program from inside the loader,
// and would leave no word of why.
thread_local const char* t_in_loader = nullptr;

void note_exit_in_loader(int status, void*) {
  if (const char* name = t_in_loader) {
    log::get("quillmere_base").error("라이브러리를 불러오는 중에 프로그램이 끝났습니다",
                                     {{"status", status}, {"library", log::quoted(name)}});
  }
}

// Marks the calling thread as inside the loader for `name` while it lives.
class InLoader {
 public:
  explicit InLoader(const char* name) : previous_(t_in_loader) {
    static std::once_flag once;
    std::call_once(once, [] { ::on_exit(note_exit_in_loader, nullptr); });
    t_in_loader = name;
  }
  ~InLoader() { t_in_loader = previous_; }
  InLoader(const InLoader&) = delete;
  InLoader& operator=(const InLoader&) = delete;

 private:
  const char* previous_;
};

}  // namespace

void set_library_hooks(LibraryHooks hooks) {
  g_opened.store(hooks.opened);
  g_close.store(hooks.close);
}

std::filesystem::path bundled_library_folder(const char* variable, std::string_view subfolder) {
  if (const char* dir = std::getenv(variable)) return std::filesystem::path(dir);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) return exe.parent_path() / "vendor" / subfolder;
  return std::filesystem::path("vendor") / subfolder;
}

std::filesystem::path bundled_library_path(const std::filesystem::path& folder, std::string_view file) {
  std::filesystem::path path = folder / file;
  if (path.native().find('/') == std::string::npos) path = std::filesystem::path(".") / path;
  return path;
}

std::expected<RuntimeLibrary, std::string> RuntimeLibrary::open(std::string name) {
  ::dlerror();
  void* handle = nullptr;
  {
    const InLoader in_loader(name.c_str());
    handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!handle) {
    const char* why = ::dlerror();
    if (why) return std::unexpected(fmt::format("{}: dlopen failed ({})", name, why));
    return std::unexpected(fmt::format("{}: dlopen failed, but system did not report the error", name));
  }
  if (auto opened = g_opened.load()) opened();
  RuntimeLibrary library;
  library.handle_ = handle;
  library.name_ = std::move(name);
  return library;
}

void* RuntimeLibrary::find(const char* symbol) const {
  if (!handle_) return nullptr;
  return ::dlsym(handle_, symbol);
}

std::string RuntimeLibrary::missing_text(std::string_view symbol) const {
  return fmt::format("{}: \"{}\\0\": dlsym failed", name_, symbol);
}

std::expected<void, std::string> RuntimeLibrary::bound() const {
  if (missing_.empty()) return {};
  return std::unexpected(missing_text(missing_));
}

int RuntimeLibrary::close() {
  if (!handle_) return 0;
  void* handle = handle_;
  handle_ = nullptr;
  const InLoader in_loader(name_.c_str());
  if (auto close = g_close.load()) return close(handle);
  return ::dlclose(handle);
}

}  // namespace quillmere
