#include "base/runtime_library.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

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

struct FrameObject {
  std::uintptr_t pc;
  const char* path = nullptr;
};

int find_frame_object(dl_phdr_info* info, std::size_t, void* data) {
  auto* frame = static_cast<FrameObject*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (frame->pc - start < ph.p_memsz) {
      frame->path = info->dlpi_name;
      return 1;
    }
  }
  return 0;
}

bool is_dynamic_loader(std::string_view path) {
  const auto slash = path.rfind('/');
  return path.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with("ld-linux");
}

// The library whose constructor or destructor called exit, when the call
// came from the dynamic loader's running of it (whoever opened it: this
// loader, or a library opening a plug-in of its own); null otherwise.
std::string library_exiting_from_loader() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string previous;
  for (int i = 0; i < n; ++i) {
    // A return address is one past its call.
    FrameObject frame{reinterpret_cast<std::uintptr_t>(frames[i]) - 1};
    ::dl_iterate_phdr(find_frame_object, &frame);
    const std::string_view path = frame.path ? frame.path : "";
    // The C library's own calls on the way (exit itself) name no library.
    if (is_dynamic_loader(path)) return previous.find("/libc.so") == std::string::npos ? previous : std::string();
    previous = path;
  }
  return {};
}

void note_exit_in_loader(int status, void*) {
  std::string library = t_in_loader ? std::string(t_in_loader) : library_exiting_from_loader();
  if (library.empty()) return;
  log::get("quillmere_base")
      .error("라이브러리를 불러오는 중에 프로그램이 끝났습니다",
             {{"status", status}, {"library", log::quoted(library)}});
}

void watch_exits_from_loader() {
  static std::once_flag once;
  std::call_once(once, [] { ::on_exit(note_exit_in_loader, nullptr); });
}

// Marks the calling thread as inside the loader for `name` while it lives.
class InLoader {
 public:
  explicit InLoader(const char* name) : previous_(t_in_loader) {
    watch_exits_from_loader();
    t_in_loader = name;
  }
  ~InLoader() { t_in_loader = previous_; }
  InLoader(const InLoader&) = delete;
  InLoader& operator=(const InLoader&) = delete;

 private:
  const char* previous_;
};

// A constructor or destructor that throws would leave the loader holding
// its lock: the exception goes no further than these calls, and the
// process ends right there, the library's frames still on the stack for
// the crash report. Called through pointers the compiler cannot see
// through, as calls that may throw.
using OpenFn = void* (*)(const char*, int);
using CloseFn = int (*)(void*);
OpenFn volatile g_dlopen = ::dlopen;
CloseFn volatile g_dlclose = ::dlclose;

void* open_object(const char* name) noexcept { return g_dlopen(name, RTLD_NOW | RTLD_LOCAL); }
int close_object(CloseFn close, void* handle) noexcept { return close(handle); }

}  // namespace

void set_library_hooks(LibraryHooks hooks) {
  // The reporter's installation, early in start-up: libraries that others
  // open from then on are watched too.
  watch_exits_from_loader();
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
    handle = open_object(name.c_str());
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
  if (auto close = g_close.load()) return close_object(close, handle);
  return close_object(g_dlclose, handle);
}

}  // namespace quillmere
