#include "vlib/thread.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dlfcn.h>
#include <signal.h>
#include <mqueue.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "base/log_flush.hpp"
#include "base/os_error.hpp"
#include "vlib/panic.hpp"

// The sanitizers' leak check, where the program is built with them.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace vlib {

namespace {

constexpr std::size_t ALT_STACK_SIZE = 64 * 1024;

thread_local char t_name[64] = {0};
thread_local bool t_prepared = false;
thread_local StackBounds t_bounds;

// Alternate stacks are never unmapped under a thread: its thread-local
// destructors, the C library's key destructors and whatever runs after
// them may still overflow. A thread that leaves marks its stack; the stack
// is taken again only once the kernel no longer knows the thread.
enum SlotState : int { EMPTY = 0, IN_USE = 1, LEAVING = 2 };
struct StackSlot {
  std::atomic<int> state{EMPTY};
  std::atomic<pid_t> owner{0};
  void* mem = nullptr;
};
constexpr std::size_t SLOTS_PER_CHUNK = 255;
struct StackChunk {
  StackSlot slots[SLOTS_PER_CHUNK];
  std::atomic<StackChunk*> next{nullptr};
};
StackChunk g_stacks;

bool thread_gone(pid_t tid) { return tid <= 0 || (syscall(SYS_tgkill, getpid(), tid, 0) != 0 && errno == ESRCH); }

// A slot for the calling thread with its stack mapped, or null.
StackSlot* take_stack_slot() {
  const pid_t self = gettid();
  for (StackChunk* chunk = &g_stacks; chunk;) {
    for (StackSlot& slot : chunk->slots) {
      int state = slot.state.load(std::memory_order_acquire);
      // An owner with this thread's id has gone: the kernel gave the id again.
      if (state == LEAVING && (slot.owner.load() == self || thread_gone(slot.owner.load())) &&
          slot.state.compare_exchange_strong(state, IN_USE, std::memory_order_acq_rel)) {
        slot.owner.store(self);
        return &slot;
      }
      state = EMPTY;
      if (slot.state.load(std::memory_order_relaxed) == EMPTY &&
          slot.state.compare_exchange_strong(state, IN_USE, std::memory_order_acq_rel)) {
        void* mem =
            mmap(nullptr, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mem == MAP_FAILED) {
          slot.state.store(EMPTY, std::memory_order_release);
          return nullptr;
        }
        slot.mem = mem;
        slot.owner.store(self);
        return &slot;
      }
    }
    StackChunk* next = chunk->next.load(std::memory_order_acquire);
    if (!next) {
      void* raw = mmap(nullptr, sizeof(StackChunk), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (raw == MAP_FAILED) return nullptr;
      auto* fresh = new (raw) StackChunk();
      if (chunk->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel)) {
        next = fresh;
      } else {
        munmap(raw, sizeof(StackChunk));
      }
    }
    chunk = next;
  }
  return nullptr;
}

// In a forked copy of the process only the forking thread goes on.
void release_other_threads_stacks() {
  const pid_t self = gettid();
  for (StackChunk* chunk = &g_stacks; chunk; chunk = chunk->next.load()) {
    for (StackSlot& slot : chunk->slots) {
      if (slot.state.load() == IN_USE && slot.owner.load() != self) slot.state.store(LEAVING);
    }
  }
}

struct AltStack {
  StackSlot* slot = nullptr;
  ~AltStack() {
    // The stack stays this thread's, and stays on, until the thread is gone.
    if (slot && gettid() != getpid()) slot->state.store(LEAVING, std::memory_order_release);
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

// A thread's life as its handle and its own end see it.
enum Life : std::uint8_t { HELD, LET_GO, ENDED };
// Threads let go of that have not ended.
std::atomic<std::size_t> g_let_go{0};

struct Start {
  std::string name;
  std::function<void()> fn;
  std::shared_ptr<std::atomic<std::uint8_t>> life;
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
  // Ended once what the work holds is gone too.
  start->fn = nullptr;
  if (start->life->exchange(ENDED) == LET_GO) g_let_go.fetch_sub(1, std::memory_order_acq_rel);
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

// The other creators of threads that do not come through pthread_create
// (the C library starts those threads itself): C11 threads and the threads
// that timers and message queues run their notifications on.
using ThrdCreateFn = int (*)(thrd_t*, thrd_start_t, void*);
using TimerCreateFn = int (*)(clockid_t, struct sigevent*, timer_t*);
using MqNotifyFn = int (*)(mqd_t, const struct sigevent*);

template <class Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

struct ForwardedThrd {
  thrd_start_t start;
  void* arg;
};

int forwarded_thrd_start(void* raw) {
  const ForwardedThrd start = *static_cast<ForwardedThrd*>(raw);
  std::free(raw);
  prepare_current_thread_for_signals();
  return start.start(start.arg);
}

// Lives as long as its timer may fire: a timer's notification has no end
// the creator tells of.
struct ForwardedNotify {
  void (*notify)(sigval);
  sigval value;
};

void forwarded_notify(sigval value) {
  const auto* start = static_cast<const ForwardedNotify*>(value.sival_ptr);
  prepare_current_thread_for_signals();
  start->notify(start->value);
}

// A queue's notification comes once per registration.
void forwarded_notify_once(sigval value) {
  const ForwardedNotify start = *static_cast<const ForwardedNotify*>(value.sival_ptr);
  std::free(value.sival_ptr);
  prepare_current_thread_for_signals();
  start.notify(start.value);
}

// The event with its notification started through `trampoline`, or null
// (errno set) when there is no room for the record.
const struct sigevent* forwarded_event(const struct sigevent* event, struct sigevent& wrapped,
                                       void (*trampoline)(sigval)) {
  if (!event || event->sigev_notify != SIGEV_THREAD || !event->sigev_notify_function) return event;
  auto* forwarded = static_cast<ForwardedNotify*>(std::malloc(sizeof(ForwardedNotify)));
  if (!forwarded) {
    errno = EAGAIN;
    return nullptr;
  }
  *forwarded = {event->sigev_notify_function, event->sigev_value};
  wrapped = *event;
  wrapped.sigev_notify_function = trampoline;
  wrapped.sigev_value.sival_ptr = forwarded;
  return &wrapped;
}

void drop_forwarded(const struct sigevent* original, const struct sigevent* used) {
  if (used != original) std::free(used->sigev_value.sival_ptr);
}

}  // namespace

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& o) noexcept {
  if (this != &o) {
    detach();
    thread_ = o.thread_;
    joinable_ = o.joinable_;
    life_ = std::move(o.life_);
    o.joinable_ = false;
  }
  return *this;
}

ThreadHandle::~ThreadHandle() { detach(); }

void ThreadHandle::join() {
  if (joinable_) pthread_join(thread_, nullptr);
  joinable_ = false;
  life_.reset();
}

void ThreadHandle::detach() {
  if (!joinable_) return;
  pthread_detach(thread_);
  joinable_ = false;
  if (!life_) return;
  // Counted first: a thread that ends right after the exchange uncounts it.
  g_let_go.fetch_add(1, std::memory_order_acq_rel);
  std::uint8_t held = HELD;
  if (!life_->compare_exchange_strong(held, LET_GO)) g_let_go.fetch_sub(1, std::memory_order_acq_rel);
  life_.reset();
}

void ThreadHandle::detach_for_life() {
  if (joinable_) pthread_detach(thread_);
  joinable_ = false;
  life_.reset();
}

std::size_t detached_threads_running() { return g_let_go.load(std::memory_order_acquire); }

int leave_process(int code) {
  if (detached_threads_running() == 0) return code;
  quillmere::log::flush_all();
  std::fflush(nullptr);
  // The check exit would have made, with the threads still running seen as
  // the roots they are; it ends the process itself when something leaked.
  if (__lsan_do_leak_check) __lsan_do_leak_check();
  detail::pass_process_end_gate();
  _exit(code);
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
  auto life = std::make_shared<std::atomic<std::uint8_t>>(HELD);
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(fn), life});
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(VLibError("spawn_failed", quillmere::os_error_text(rc)));
  start.release();
  return ThreadHandle(thread, std::move(life));
}

int run_main(const std::function<int()>& fn) {
  set_name("main");
  prepare_current_thread_for_signals();
  // No catching scope here: main spends its life inside Qt's event
  // dispatch, and a panic must not unwind through Qt's frames. An unguarded
  // panic on main therefore ends the process with 101 where it is raised.
  try {
    return leave_process(fn());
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
  // A fault whose signal is blocked ends the process at once, past every
  // handler; some creators start their threads with all signals blocked
  // (the C library's timer threads).
  sigset_t faults;
  sigemptyset(&faults);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaddset(&faults, sig);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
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
  static const int forks = pthread_atfork(nullptr, nullptr, release_other_threads_stacks);
  (void)forks;
  StackSlot* slot = take_stack_slot();
  if (!slot) return;
  stack_t ss{};
  ss.ss_sp = slot->mem;
  ss.ss_size = ALT_STACK_SIZE;
  if (sigaltstack(&ss, nullptr) != 0) {
    slot->state.store(LEAVING, std::memory_order_release);
    return;
  }
  t_alt_stack.slot = slot;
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

// Declared by the C library without the exception specification
// pthread_create has: it must match.
extern "C" int thrd_create(thrd_t* thread, thrd_start_t start, void* arg) {
  static const vlib::ThrdCreateFn next = vlib::next_symbol<vlib::ThrdCreateFn>("thrd_create");
  if (!next) return thrd_error;
  auto* forwarded = static_cast<vlib::ForwardedThrd*>(std::malloc(sizeof(vlib::ForwardedThrd)));
  if (!forwarded) return thrd_nomem;
  *forwarded = {start, arg};
  const int rc = next(thread, vlib::forwarded_thrd_start, forwarded);
  if (rc != thrd_success) std::free(forwarded);
  return rc;
}

extern "C" int timer_create(clockid_t clock, struct sigevent* __restrict event, timer_t* __restrict timer) noexcept {
  static const vlib::TimerCreateFn next = vlib::next_symbol<vlib::TimerCreateFn>("timer_create");
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  struct sigevent wrapped {};
  const struct sigevent* used = vlib::forwarded_event(event, wrapped, vlib::forwarded_notify);
  if (event && !used) return -1;
  const int rc = next(clock, const_cast<struct sigevent*>(used), timer);
  if (rc != 0) vlib::drop_forwarded(event, used);
  return rc;
}

extern "C" int mq_notify(mqd_t queue, const struct sigevent* event) noexcept {
  static const vlib::MqNotifyFn next = vlib::next_symbol<vlib::MqNotifyFn>("mq_notify");
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  struct sigevent wrapped {};
  const struct sigevent* used = vlib::forwarded_event(event, wrapped, vlib::forwarded_notify_once);
  if (event && !used) return -1;
  const int rc = next(queue, used);
  if (rc != 0) vlib::drop_forwarded(event, used);
  return rc;
}
