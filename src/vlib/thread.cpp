#include "vlib/thread.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/os_error.hpp"
#include "vlib/panic.hpp"

namespace vlib {

namespace {

constexpr std::size_t ALT_STACK_SIZE = 64 * 1024;

thread_local char t_name[64] = {0};
thread_local bool t_prepared = false;
thread_local StackBounds t_bounds;

// The alternate stack a thread was given here, unmapped when the thread
// ends, however it ends (return, pthread_exit, cancellation). The main
// thread keeps its own to the end: static destructors run after this.
struct AltStack {
  void* mem = nullptr;
  ~AltStack() {
    if (!mem || gettid() == getpid()) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(mem, ALT_STACK_SIZE);
    mem = nullptr;
  }
};
thread_local AltStack t_alt_stack;

void set_name(const std::string& name) {
  std::size_t n = std::min(name.size(), sizeof t_name - 1);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  std::memcpy(t_name, name.data(), n);
  t_name[n] = 0;
  std::size_t k = std::min<std::size_t>(n, 15);
  while (k > 0 && k < n && (static_cast<unsigned char>(t_name[k]) & 0xC0) == 0x80) --k;
  char kernel_name[16] = {0};
  std::memcpy(kernel_name, t_name, k);
  pthread_setname_np(pthread_self(), kernel_name);
}

struct Start {
  std::string name;
  std::function<void()> fn;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  set_name(start->name);
  prepare_current_thread_for_signals();
  {
    detail::PanicCatchScope scope;
    try {
      start->fn();
    } catch (const Panic&) {
      // The hook has reported it; a panic ends only its own thread.
    }
  }
  return nullptr;
}

using PthreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

PthreadCreateFn next_pthread_create() {
  static const PthreadCreateFn next = reinterpret_cast<PthreadCreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

struct ForwardedStart {
  void* (*start)(void*);
  void* arg;
};

void* forwarded_start(void* raw) {
  const ForwardedStart start = *static_cast<ForwardedStart*>(raw);
  std::free(raw);
  prepare_current_thread_for_signals();
  return start.start(start.arg);
}

}  // namespace

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& o) noexcept {
  if (this != &o) {
    if (joinable_) pthread_detach(thread_);
    thread_ = o.thread_;
    joinable_ = o.joinable_;
    o.joinable_ = false;
  }
  return *this;
}

ThreadHandle::~ThreadHandle() {
  if (joinable_) pthread_detach(thread_);
}

void ThreadHandle::join() {
  if (joinable_) pthread_join(thread_, nullptr);
  joinable_ = false;
}

void ThreadHandle::detach() {
  if (joinable_) pthread_detach(thread_);
  joinable_ = false;
}

std::expected<ThreadHandle, VLibError> spawn_thread(std::string name, std::size_t stack_size,
                                                    std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size > 0) {
    long page = sysconf(_SC_PAGESIZE);
    std::size_t size = std::max<std::size_t>(stack_size, static_cast<std::size_t>(PTHREAD_STACK_MIN));
    size = (size + page - 1) / page * page;
    if (int rc = pthread_attr_setstacksize(&attr, size); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(VLibError("spawn_failed", quillmere::os_error_text(rc)));
    }
  }
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(fn)});
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(VLibError("spawn_failed", quillmere::os_error_text(rc)));
  start.release();
  return ThreadHandle(thread);
}

int run_main(const std::function<int()>& fn) {
  set_name("main");
  prepare_current_thread_for_signals();
  // No catching scope here: main spends its life inside Qt's event
  // dispatch, and a panic must not unwind through Qt's frames. An unguarded
  // panic on main therefore ends the process with 101 where it is raised.
  try {
    return fn();
  } catch (const Panic&) {
    std::fflush(nullptr);
    detail::pass_process_end_gate();
    _exit(101);
  }
}

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(gettid()); }

const char* current_thread_name() {
  if (t_name[0]) return t_name;
  if (gettid() == getpid()) return "main";
  return "";
}

StackBounds current_stack_bounds() { return t_bounds; }

void prepare_current_thread_for_signals() {
  if (t_prepared) return;
  t_prepared = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0, guard = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
      t_bounds.limit = reinterpret_cast<std::uintptr_t>(addr);
      t_bounds.base = t_bounds.limit + size;
      pthread_attr_getguardsize(&attr, &guard);
      if (guard == 0) guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
      t_bounds.guard_high = t_bounds.limit;
      t_bounds.guard_low = t_bounds.limit - guard;
    }
    pthread_attr_destroy(&attr);
  }
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // someone set one
  void* mem = mmap(nullptr, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = ALT_STACK_SIZE;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(mem, ALT_STACK_SIZE);
    return;
  }
  t_alt_stack.mem = mem;
}

}  // namespace vlib

// Every thread of the process starts here, whoever starts it (std::thread,
// Qt, GLib, the libraries opened at run time): it gets its alternate signal
// stack and known stack bounds before its own code runs, so that a stack
// overflow on it can be reported. The next definition is the C library's,
// or in a sanitizer build the sanitizer's, which then starts this one's
// start routine on a thread it knows.
extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*start)(void*), void* __restrict arg) noexcept {
  const vlib::PthreadCreateFn next = vlib::next_pthread_create();
  if (!next) return EAGAIN;
  auto* forwarded = static_cast<vlib::ForwardedStart*>(std::malloc(sizeof(vlib::ForwardedStart)));
  if (!forwarded) return EAGAIN;
  *forwarded = {start, arg};
  const int rc = next(thread, attr, vlib::forwarded_start, forwarded);
  if (rc != 0) std::free(forwarded);
  return rc;
}
