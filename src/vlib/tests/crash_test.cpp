// Crash capture, seen from outside: the test binary starts itself as a
// child that installs the reporter, fails on purpose and uploads its report
// to a loopback server here.

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <mqueue.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>

#include <vulkan/vulkan.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
// GCC 12 reports copies of std::regex's states as maybe uninitialised (a
// false positive in libstdc++, seen under the sanitizers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "base/mapped_file.hpp"
#include "base/runtime_library.hpp"
#include "base/sonames.hpp"
#include "vlib/except.hpp"
#include "vlib/except_report.hpp"
#include "vlib/thread.hpp"
#include "command_output.hpp"

extern char** environ;

namespace vlib {
namespace {

using testing::command_output;

using testing::LoopbackOptions;
using testing::LoopbackServer;
using testing::ReceivedRequest;

constexpr const char* CHILD_FLAG = "VLIB_CRASH_CHILD";
constexpr const char* ENDPOINT_VAR = "VLIB_CRASH_ENDPOINT";

bool in_child() { return std::getenv(CHILD_FLAG) != nullptr; }

ExceptConfig child_config() {
  ExceptConfig c;
  c.project = "Quillmere";
  c.version = "1.0.2";
  c.language = "ko";
  c.user_agent = "quillmere-test";
  c.connect_timeout = std::chrono::seconds(2);
  c.io_timeout = std::chrono::seconds(5);
  c.crash_wait = std::chrono::seconds(5);
  c.show_message = false;
  return c;
}

constexpr const char* ROAD_VAR = "VLIB_CRASH_ROAD";

// Where the report process comes from: the helper the viewer has beside it
// (by default, or "helper"), a copy of the program when there is none
// ("copy"), or the program at the path given (one that ends without serving).
void choose_report_road() {
  const char* road = std::getenv(ROAD_VAR);
  const std::string r = road ? road : "helper";
  ::vlib::testing::set_report_helper(r == "copy" ? "" : r == "helper" ? VLIB_REPORT_HELPER : r);
}

void install_in_child(bool show_message = false) {
  choose_report_road();
  ExceptConfig config = child_config();
  config.show_message = show_message;
  auto installed = except_install(config);
  ASSERT_TRUE(installed.has_value()) << installed.error().display();
  ::vlib::testing::set_report_endpoint(std::getenv(ENDPOINT_VAR));
}

std::string bug_report_of(const std::string& body) {
  const std::string head = "filename=\"bugreport.txt\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  auto at = body.find(head);
  if (at == std::string::npos) return {};
  at += head.size();
  auto end = body.rfind("\r\n--");
  return body.substr(at, end - at);
}

struct ChildRun {
  int status = 0;
  bool hung = false;
  std::string stderr_text;
  std::vector<std::string> reports;
  std::vector<std::string> bodies;
};

// Runs one CrashChild test in a child of this binary, without a display.
// With a bound, a child (and whatever it forked) still running then is
// killed and counted as hung.
ChildRun run_child(const std::string& test, std::optional<std::chrono::seconds> bound = std::nullopt,
                   const std::vector<std::string>& extra_env = {}, int reply_status = 200) {
  // Alive for as long as a slowed child may take to report.
  LoopbackOptions options;
  options.lifetime = std::chrono::seconds(120);
  LoopbackServer server([reply_status](const ReceivedRequest&) { return LoopbackServer::reply(reply_status, "ok"); },
                        options);
  char exe[4096] = {0};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  EXPECT_GT(n, 0);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("ASAN_OPTIONS=")) continue;
    // The child runs the one test its filter names, whichever shard we are.
    if (v.starts_with("GTEST_TOTAL_SHARDS=") || v.starts_with("GTEST_SHARD_INDEX=")) continue;
    env.emplace_back(v);
  }
  // A sanitizer's own fault handlers would stand in front of the reporter's.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
  env.push_back(std::string(CHILD_FLAG) + "=1");
  env.push_back(std::string(ENDPOINT_VAR) + "=" + server.url("/except.php"));
  for (const auto& e : extra_env) env.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=CrashChild." + test;
  char* argv[] = {exe, filter.data(), nullptr};

  char err_path[] = "/tmp/vlib-crash-stderr-XXXXXX";
  const int err_fd = mkstemp(err_path);
  EXPECT_GE(err_fd, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe, &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  EXPECT_EQ(rc, 0);

  ChildRun run;
  if (bound) {
    const auto deadline = std::chrono::steady_clock::now() + *bound;
    while (waitpid(pid, &run.status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        run.hung = true;
        kill(-pid, SIGKILL);
        waitpid(pid, &run.status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else {
    waitpid(pid, &run.status, 0);
  }
  close(err_fd);
  std::ifstream in(err_path);
  run.stderr_text.assign(std::istreambuf_iterator<char>(in), {});
  unlink(err_path);
  // The child is gone, so every report it sent is queued at the server: wait
  // until the server has served them all, however slow its thread is today.
  EXPECT_TRUE(server.wait_until_quiet(std::chrono::seconds(60)));
  for (const ReceivedRequest& r : server.requests()) {
    run.bodies.push_back(r.body);
    run.reports.push_back(bug_report_of(r.body));
  }
  return run;
}

// Lines of a section that starts with `heading` and ends at a blank line.
std::vector<std::string> section(const std::string& report, const std::string& heading) {
  std::vector<std::string> out;
  auto at = report.find("\r\n" + heading + "\r\n");
  if (at == std::string::npos) return out;
  at += heading.size() + 4;
  while (at < report.size()) {
    auto end = report.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    out.push_back(report.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

void expect_well_formed(const std::string& report) {
  EXPECT_LE(report.size(), REPORT_LIMIT);
  for (std::size_t i = 0; i < report.size(); ++i) {
    if (report[i] == '\n') {
      ASSERT_TRUE(i > 0 && report[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  const char* home = std::getenv("HOME");
  if (home && std::strlen(home) >= 4) {
    EXPECT_EQ(report.find(home), std::string::npos);
  }
}

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// ---- children -------------------------------------------------------------

// The faulting read, hidden from a sanitizer build's null check so that the
// fault reaches the handler under test.
__attribute__((noinline, no_sanitize("undefined"))) int read_int(volatile int* at) { return *at; }

TEST(CrashChild, WriteToInaccessiblePage) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  except_note("before the fault");
  *static_cast<volatile int*>(page) = 1;
}

// A file page mapped by the viewer's reader, cut short under it: its pages
// read as zeros and nothing is reported. Then a fault of the same signal in
// another mapping of a cut file: the reader's handler, installed over the
// reporter's, passes it on, and it is reported.
TEST(CrashChild, BusErrorBesideAMappedFile) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  const auto dir = std::filesystem::temp_directory_path();
  const std::string tag = std::to_string(::getpid());
  const auto ours = dir / ("vlib_bus_ours_" + tag), foreign = dir / ("vlib_bus_foreign_" + tag);
  for (const auto& path : {ours, foreign}) std::ofstream(path, std::ios::binary) << std::string(3 * 4096, 'x');
  auto mapped = quillmere::MappedFile::open(ours, UINT64_MAX);
  ASSERT_TRUE(mapped.has_value());
  const int fd = ::open(foreign.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* other = ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(other, MAP_FAILED);
  ::close(fd);
  ASSERT_EQ(::truncate(ours.c_str(), 0), 0);
  ASSERT_EQ(::truncate(foreign.c_str(), 0), 0);
  std::filesystem::remove(ours);
  std::filesystem::remove(foreign);
  ASSERT_EQ(read_int(reinterpret_cast<volatile int*>(const_cast<std::uint8_t*>(mapped->bytes().data()) + 4096)), 0);
  ASSERT_TRUE(mapped->changed());
  except_note("the reader's file read as zeros");
  [[maybe_unused]] int v = read_int(static_cast<volatile int*>(other) + 1024);
}

TEST(CrashChild, NullRead) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child(true);  // without a display the message goes to stderr
  [[maybe_unused]] int v = read_int(nullptr);
}

// The program's children as the kernel lists them, zombies too, without
// reaping any.
std::string children_of_this_thread() {
  std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/children");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The report process is nobody's child: the program is never sent a SIGCHLD
// for it, nor holds it as a zombie; a fault still reaches it. The middle
// process it is forked through is reaped by the reporter itself, off the
// start's road: the program waits here until the kernel lists no child.
TEST(CrashChild, NullReadWithNoChildren) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (children_of_this_thread().find_first_not_of(" \n") != std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) ::_exit(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int status = 0;
  errno = 0;
  if (::waitpid(-1, &status, WNOHANG | __WALL) != -1 || errno != ECHILD) ::_exit(4);
  [[maybe_unused]] int v = read_int(nullptr);
}

TEST(CrashChild, JumpToZero) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  void (*volatile nowhere)() = nullptr;
  nowhere();
}

// Loaded, called and unloaded without the reporter's own loading code: the
// table's refresh is what notices the library has gone.
TEST(CrashChild, JumpIntoAnUnloadedLibrary) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  void* library = dlopen(VLIB_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  int (*volatile answer)() = reinterpret_cast<int (*)()>(dlsym(library, "unload_probe_answer"));
  ASSERT_NE(answer, nullptr);
  refresh_module_table();
  ASSERT_EQ(answer(), 42);
  ASSERT_EQ(dlclose(library), 0);
  refresh_module_table();
  answer();
}

// The three ways into code that has gone, none of them on a thread of the
// program's own thread helper, so no stack bounds are known.
TEST(CrashChild, ForeignThreadCallsAStalePointer) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child(true);
  auto library = quillmere::RuntimeLibrary::open(VLIB_UNLOAD_PROBE);
  ASSERT_TRUE(library.has_value()) << library.error();
  void* answer = library->find("unload_probe_answer");
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(library->close(), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void* stale) -> void* {
                  int (*volatile call)() = reinterpret_cast<int (*)()>(stale);
                  return reinterpret_cast<void*>(static_cast<std::intptr_t>(call()));
                },
                answer),
            0);
  pthread_join(thread, nullptr);
}

quillmere::RuntimeLibrary g_callback_library;

TEST(CrashChild, CallbackUnloadsItsLibraryAndReturnsIntoIt) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  auto library = quillmere::RuntimeLibrary::open(VLIB_UNLOAD_PROBE);
  ASSERT_TRUE(library.has_value()) << library.error();
  g_callback_library = *library;
  auto call_back =
      reinterpret_cast<int (*)(void (*)(void*), void*)>(g_callback_library.find("unload_probe_call_back"));
  ASSERT_NE(call_back, nullptr);
  std::thread([call_back] { call_back([](void*) { g_callback_library.close(); }, nullptr); }).join();
}

TEST(CrashChild, LibrarysOwnThreadWakesInUnloadedCode) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  auto library = quillmere::RuntimeLibrary::open(VLIB_UNLOAD_PROBE);
  ASSERT_TRUE(library.has_value()) << library.error();
  auto start = reinterpret_cast<int (*)(int*)>(library->find("unload_probe_start_sleeper"));
  ASSERT_NE(start, nullptr);
  static int running = 0;
  ASSERT_EQ(start(&running), 0);
  while (__atomic_load_n(&running, __ATOMIC_ACQUIRE) == 0) sched_yield();
  ASSERT_EQ(library->close(), 0);
  for (;;) pause();
}

TEST(CrashChild, FaultInsideARunTimeLoadedLibrary) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  auto library = quillmere::RuntimeLibrary::open(VLIB_UNLOAD_PROBE);
  ASSERT_TRUE(library.has_value()) << library.error();
  auto write = reinterpret_cast<void (*)(int*)>(library->find("unload_probe_write"));
  ASSERT_NE(write, nullptr);
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  write(static_cast<int*>(page));
}

// A fault where the unwind information leads into unmapped memory.
TEST(CrashChild, FaultOnAWildFrame) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  auto library = quillmere::RuntimeLibrary::open(VLIB_UNLOAD_PROBE);
  ASSERT_TRUE(library.has_value()) << library.error();
  auto write = reinterpret_cast<void (*)(int*)>(library->find("unload_probe_write_on_a_wild_frame"));
  ASSERT_NE(write, nullptr);
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  write(static_cast<int*>(page));
}

// More images unloaded than the trace holds, then a fault in none of them.
TEST(CrashChild, JumpAfterTheUnloadTraceWrapped) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  for (std::uint64_t i = 0; i <= UNLOAD_TRACE_CAPACITY; ++i) {
    ASSERT_TRUE(unload_trace().record(u"libfiller.so", 0x7E0000000000 + i * 0x10000, 0x10000, 1, 0));
  }
  void (*volatile nowhere)() = nullptr;
  nowhere();
}

TEST(CrashChild, UncaughtException) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
}

// One bad row on several workers: all of them fault at the same moment,
// on threads of the program's helper and on plain ones.
TEST(CrashChild, FourThreadsFaultTogether) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  std::atomic<int> ready{0};
  auto fault = [&] {
    ready.fetch_add(1);
    while (ready.load() < 4) {
    }
    *static_cast<volatile int*>(page) = 1;
  };
  std::vector<ThreadHandle> helpers;
  for (const char* name : {"faulty-a", "faulty-b"}) helpers.push_back(*spawn_thread(name, 0, fault));
  std::vector<std::thread> plain;
  for (int i = 0; i < 2; ++i) plain.emplace_back(fault);
  for (auto& t : helpers) t.join();
  for (auto& t : plain) t.join();
}

// Deep enough to pass any stack; the volatile buffer keeps each frame real.
int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (frame[0] == 0 && depth > 0 && depth % 256 == 0 && std::getenv("VLIB_NEVER_SET_THIS")) return 0;
  return recurse(depth + 1) + frame[0];
}

// Frames larger than a guard page: the stack pointer steps over it.
int recurse_wide(int depth) {
  volatile char frame[64 * 1024];
  frame[0] = static_cast<char>(depth);
  if (frame[0] == 0 && depth > 0 && depth % 256 == 0 && std::getenv("VLIB_NEVER_SET_THIS")) return 0;
  return recurse_wide(depth + 1) + frame[0];
}

void* recurse_from(void*) {
  recurse(0);
  return nullptr;
}

// A stack overflow on each kind of thread: the program's helper, the main
// thread, a bare pthread_create, std::thread and a run-time-loaded
// library's own thread.
TEST(CrashChild, StackOverflowOnAProgramThread) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  auto t = spawn_thread("deep-worker", 256 * 1024, [] { recurse(0); });
  ASSERT_TRUE(t.has_value());
  t->join();
}

TEST(CrashChild, StackOverflowOnMain) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  recurse(0);
}

TEST(CrashChild, StackOverflowWithWideFramesOnMain) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  recurse_wide(0);
}

TEST(CrashChild, StackOverflowOnAPthread) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, recurse_from, nullptr), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

TEST(CrashChild, StackOverflowOnAStdThread) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  std::thread([] { recurse(0); }).join();
}

TEST(CrashChild, StackOverflowOnALibrarysThread) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  auto library = quillmere::RuntimeLibrary::open(VLIB_THREAD_PROBE);
  ASSERT_TRUE(library.has_value()) << library.error();
  auto overflow = reinterpret_cast<int (*)()>(library->find("thread_probe_overflow"));
  ASSERT_NE(overflow, nullptr);
  overflow();
}

// Reports that have no sender to take them: the fault is on the sender
// thread itself, or in a forked copy of the process. Neither may wait for
// the upload (crash_wait is an hour here).
__attribute__((noinline, no_sanitize("undefined"))) void fault_on_this_thread() { (void)read_int(nullptr); }

void install_with_long_wait() {
  choose_report_road();
  ExceptConfig config = child_config();
  config.crash_wait = std::chrono::hours(1);
  config.show_message = true;  // without a display the message goes to stderr
  ASSERT_TRUE(except_install(config).has_value());
  ::vlib::testing::set_report_endpoint(std::getenv(ENDPOINT_VAR));
}

TEST(CrashChild, FaultOnTheSenderThread) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_with_long_wait();
  ::vlib::testing::set_before_upload(fault_on_this_thread);
  except_report_handled("the sender takes this and faults");
}

TEST(CrashChild, FaultInAForkedChild) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_with_long_wait();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) fault_on_this_thread();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
}

// ---- faults in broken libraries and other hard places ----------------------

// Reports from these places say in the message whether they were sent.
void install_for_a_fault_place() { install_in_child(true); }

TEST(CrashChild, ConstructorFaults) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  auto library = quillmere::RuntimeLibrary::open(VLIB_CTOR_FAULT);
  FAIL() << "the constructor did not fault";
}

TEST(CrashChild, ConstructorOfANeededLibraryFaults) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  auto library = quillmere::RuntimeLibrary::open(VLIB_CTOR_NEEDS_FAULT);
  FAIL() << "the constructor did not fault";
}

TEST(CrashChild, ConstructorThrows) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  auto library = quillmere::RuntimeLibrary::open(VLIB_CTOR_THROW);
  FAIL() << "the constructor did not throw";
}

TEST(CrashChild, ConstructorExits) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  auto library = quillmere::RuntimeLibrary::open(VLIB_CTOR_EXIT);
  FAIL() << "the constructor did not exit";
}

// A plug-in that a library opens itself ends the process from its constructor.
TEST(CrashChild, PluginConstructorExits) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  auto host = quillmere::RuntimeLibrary::open(VLIB_PLUGIN_HOST);
  ASSERT_TRUE(host.has_value()) << host.error();
  auto run = reinterpret_cast<int (*)(const char*)>(host->find("plugin_host_run"));
  ASSERT_NE(run, nullptr);
  run(VLIB_CTOR_EXIT);
  FAIL() << "the constructor did not exit";
}

TEST(CrashChild, DestructorFaultsOnClose) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  auto library = quillmere::RuntimeLibrary::open(VLIB_DTOR_FAULT);
  ASSERT_TRUE(library.has_value()) << library.error();
  library->close();
  FAIL() << "the destructor did not fault";
}

// Left open: its destructor runs as the process ends.
TEST(CrashChild, DestructorFaultsAtExit) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  auto library = quillmere::RuntimeLibrary::open(VLIB_DTOR_FAULT);
  ASSERT_TRUE(library.has_value()) << library.error();
}

// With the stand-in allocator preloaded: the fault holds its lock.
TEST(CrashChild, FaultInsideMalloc) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  auto arm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "vlib_malloc_probe_arm"));
  ASSERT_NE(arm, nullptr) << "needs the stand-in allocator preloaded";
  void* (*volatile allocate)(std::size_t) = std::malloc;
  arm();
  std::free(allocate(64));
}

// The sender thread is waiting for the answer to another report's upload
// when it faults.
TEST(CrashChild, SenderThreadFaultsMidUpload) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  LoopbackOptions held;
  held.never_answer = true;
  held.lifetime = std::chrono::seconds(60);
  LoopbackServer stalling([](const ReceivedRequest&) { return std::string(); }, held);
  ::vlib::testing::set_report_endpoint(stalling.url("/except.php"));
  std::thread([] { except_report_handled("held up in its upload"); }).detach();
  ASSERT_TRUE(stalling.wait_for_requests(1, std::chrono::seconds(60)));
  ::vlib::testing::set_report_endpoint(std::getenv(ENDPOINT_VAR));
  ASSERT_EQ(pthread_kill(::vlib::testing::sender_thread(), SIGSEGV), 0);
  for (;;) pause();
}

struct OverflowsWhenDestroyed {
  ~OverflowsWhenDestroyed() { recurse(0); }
};

TEST(CrashChild, ThreadLocalDestructorOverflows) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  std::thread([] {
    static thread_local OverflowsWhenDestroyed last_words;
    (void)&last_words;
  }).join();
}

// The C library's thread keys are destroyed after every C++ thread-local.
TEST(CrashChild, ThreadKeyDestructorOverflows) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  static pthread_key_t key;
  ASSERT_EQ(pthread_key_create(&key, [](void*) { recurse(0); }), 0);
  std::thread([] { pthread_setspecific(key, &key); }).join();
}

TEST(CrashChild, StackOverflowOnAC11Thread) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  thrd_t thread;
  ASSERT_EQ(thrd_create(&thread, [](void*) -> int { return recurse(0); }, nullptr), thrd_success);
  thrd_join(thread, nullptr);
}

TEST(CrashChild, StackOverflowOnATimersThread) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD;
  event.sigev_notify_function = [](sigval) { recurse(0); };
  timer_t timer;
  ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
  itimerspec when{};
  when.it_value.tv_nsec = 1000000;
  ASSERT_EQ(timer_settime(timer, 0, &when, nullptr), 0);
  for (;;) pause();
}

TEST(CrashChild, StackOverflowOnAMessageQueuesThread) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  const std::string name = "/vlib-crash-" + std::to_string(::getpid());
  const mqd_t queue = mq_open(name.c_str(), O_CREAT | O_RDWR, 0600, nullptr);
  ASSERT_NE(queue, static_cast<mqd_t>(-1)) << std::strerror(errno);
  mq_unlink(name.c_str());
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD;
  event.sigev_notify_function = [](sigval) { recurse(0); };
  ASSERT_EQ(mq_notify(queue, &event), 0) << std::strerror(errno);
  ASSERT_EQ(mq_send(queue, "x", 1, 0), 0) << std::strerror(errno);
  for (;;) pause();
}

TEST(CrashChild, PluginOpenedByALibraryFaults) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  auto host = quillmere::RuntimeLibrary::open(VLIB_PLUGIN_HOST);
  ASSERT_TRUE(host.has_value()) << host.error();
  auto run = reinterpret_cast<int (*)(const char*)>(host->find("plugin_host_run"));
  ASSERT_NE(run, nullptr);
  ASSERT_GE(run(VLIB_PLUGIN_FAULT), 0) << "the plug-in did not open";
  FAIL() << "the plug-in did not fault";
}

// The Vulkan loader opens the driver its environment names: the stand-in
// whose constructor faults.
TEST(CrashChild, VulkanDriverConstructorFaults) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_for_a_fault_place();
  auto vulkan = quillmere::RuntimeLibrary::open(quillmere::soname::LIBVULKAN);
  ASSERT_TRUE(vulkan.has_value()) << vulkan.error();
  auto create = reinterpret_cast<PFN_vkCreateInstance>(vulkan->find("vkCreateInstance"));
  ASSERT_NE(create, nullptr);
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "crash", 1, "crash", 1, VK_API_VERSION_1_0};
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  create(&info, nullptr, &instance);
  FAIL() << "the driver's constructor did not fault";
}

// The native report is out (written, not yet sent) when main panics.
std::atomic<bool> g_native_out{false};

void hold_native_report_until_main_waits() {
  g_native_out.store(true);
  // Bounded, so that a main that does not wait still lets the test end.
  for (int i = 0; i < 20000 && ::vlib::testing::native_report_waiters() == 0; ++i) {
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
  }
}

TEST(CrashChild, PanicOnMainWhileANativeReportIsOut) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child(true);
  ::vlib::testing::set_before_native_send(hold_native_report_until_main_waits);
  std::thread([] { (void)read_int(nullptr); }).detach();
  while (!g_native_out.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  run_main([] {
    panic("main gives up");
    return 0;
  });
}

TEST(CrashChild, ExitWhileANativeReportIsOut) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child(true);
  ::vlib::testing::set_before_native_send(hold_native_report_until_main_waits);
  std::thread([] { (void)read_int(nullptr); }).detach();
  while (!g_native_out.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::exit(0);
}

TEST(CrashChild, WorkerPanicWithItsMessage) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child(true);  // without a display the message goes to stderr
  auto worker = spawn_thread("page-worker", 0, [] { panic("worker broke a rule"); });
  ASSERT_TRUE(worker.has_value());
  worker->join();
}

TEST(CrashChild, MainThreadPanic) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  install_in_child();
  run_main([] {
    panic("main broke a rule");
    return 0;
  });
}

TEST(CrashChild, PanicsAndGuardedCalls) {
  if (!in_child()) {
    GTEST_SKIP() << "runs as a child of CrashCapture";
  }
  // Refused without letters; nothing is installed and a later call may still install.
  ExceptConfig digits = child_config();
  digits.project = "1234";
  auto refused = except_install(digits);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "[config] 앱 이름에 영문자가 있어야 합니다(서버가 project 를 그 이름으로 찾습니다).");
  EXPECT_EQ(report_context(), nullptr);
  install_in_child();
  // A second install changes nothing: the first configuration stays.
  ExceptConfig other = child_config();
  other.project = "Other";
  other.version = "9.9";
  EXPECT_TRUE(except_install(other).has_value());
  EXPECT_EQ(report_context()->config.project, "Quillmere");

  // Guarded panics give the text and where it was raised, and no report.
  const unsigned line = __LINE__ + 1;
  auto failed = except_guarded([]() -> int { panic("broken rule"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().panic_text, "broken rule");
  EXPECT_TRUE(matches(failed.error().location, "crash_test\\.cpp:" + std::to_string(line) + ":[0-9]+$"))
      << failed.error().location;

  // After an inner guarded call returns, the outer one still guards.
  auto outer = except_guarded([] {
    auto inner = except_guarded([] { panic("inner"); });
    EXPECT_EQ(inner.error().panic_text, "inner");
    panic("outer");
  });
  ASSERT_FALSE(outer.has_value());
  EXPECT_EQ(outer.error().panic_text, "outer");

  auto thrown = except_guarded([] { throw std::runtime_error("plain exception"); });
  EXPECT_EQ(thrown.error().panic_text, "plain exception");
  EXPECT_EQ(thrown.error().location, "");
  auto unknown = except_guarded([] { throw 42; });
  EXPECT_EQ(unknown.error().panic_text, std::nullopt);
  EXPECT_THROW((void)except_guarded([] { throw std::bad_alloc(); }), std::bad_alloc);
  auto fine = except_guarded([] { return 7; });
  EXPECT_EQ(fine.value(), 7);
  EXPECT_EQ(::vlib::testing::reports_submitted(), 0u);

  // An unguarded panic on a helper thread ends that thread with a report.
  auto worker = spawn_thread("page-worker", 0, [] { panic("worker broke a rule"); });
  ASSERT_TRUE(worker.has_value());
  worker->join();
  except_report_handled("second report (crash_test.cpp:1:1)");
  except_report_handled("third report");
  except_report_handled("fourth report is not made");
  EXPECT_EQ(::vlib::testing::reports_submitted(), 3u);
}

// ---- the parent's side ----------------------------------------------------

class CrashCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (in_child()) GTEST_SKIP() << "the parent's side";
  }
};

TEST_F(CrashCapture, WriteToAnInaccessiblePage) {
  const ChildRun run = run_child("WriteToInaccessiblePage");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.stderr_text;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  ASSERT_EQ(run.reports.size(), 1u);
  const std::string& r = run.reports[0];
  expect_well_formed(r);
  EXPECT_NE(run.bodies[0].find("Quillmere 1.0.2.0"), std::string::npos);
  EXPECT_TRUE(matches(r, "exception message : Access Violation in vlib_crash_tests \\+ [0-9A-F]{8} \\(write\\)\r\n"))
      << r;
  EXPECT_NE(r.find("exception type    : native\r\n"), std::string::npos);
  EXPECT_NE(r.find("exception code    : C0000005\r\n"), std::string::npos);
  EXPECT_TRUE(matches(r, "fault region      : private [0-9A-F]{16} n\r\n")) << r;
  EXPECT_TRUE(matches(r, "registers         : rip=[0-9A-F]{16} rsp=[0-9A-F]{16} rbp=[0-9A-F]{16}\r\n"));
  EXPECT_TRUE(matches(r, "stack read        : [0-9]+\r\n"));
  EXPECT_TRUE(matches(r, "main thread \\(\\$[0-9a-f]{4,}\\):\r\n")) << r;

  const auto callstack = section(r, "callstack:");
  ASSERT_GE(callstack.size(), 3u) << r;
  EXPECT_EQ(callstack[0], "Quillmere.exe    quillmere    initialization");
  EXPECT_TRUE(matches(callstack[2], "^[0-9A-F]{16} \\+[0-9A-F]{8} vlib_crash_tests$")) << callstack[2];
  const auto notes = section(r, "notes:");
  EXPECT_NE(std::find(notes.begin(), notes.end(), "before the fault"), notes.end());
  const auto modules = section(r, "modules:");
  bool binary = false, libc = false;
  for (const auto& m : modules) {
    binary = binary || matches(m, "^[0-9A-F]{16}  vlib_crash_tests$");
    libc = libc || matches(m, "^[0-9A-F]{16}  libc\\.so\\.6$");
  }
  EXPECT_TRUE(binary && libc) << r;
  EXPECT_TRUE(section(r, "stack:").size() >= 1u);
}

TEST_F(CrashCapture, BusErrorBesideAMappedFileIsReportedOnce) {
  const ChildRun run = run_child("BusErrorBesideAMappedFile");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.stderr_text;
  EXPECT_EQ(WTERMSIG(run.status), SIGBUS);
  ASSERT_EQ(run.reports.size(), 1u) << run.stderr_text;
  const std::string& r = run.reports[0];
  expect_well_formed(r);
  EXPECT_NE(r.find("exception type    : native\r\n"), std::string::npos) << r;
  const auto notes = section(r, "notes:");
  EXPECT_NE(std::find(notes.begin(), notes.end(), "the reader's file read as zeros"), notes.end()) << r;
}

TEST_F(CrashCapture, NullReadIsAReadOfFreeMemory) {
  const ChildRun run = run_child("NullRead");
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  ASSERT_EQ(run.reports.size(), 1u);
  const std::string& r = run.reports[0];
  EXPECT_TRUE(matches(r, "exception message : Access Violation in vlib_crash_tests \\+ [0-9A-F]{8} \\(read\\)"));
  EXPECT_NE(r.find("fault operand     : 0000000000000000\r\n"), std::string::npos);
  EXPECT_NE(r.find("fault region      : free\r\n"), std::string::npos);
  EXPECT_TRUE(matches(run.stderr_text, "Quillmere: Access Violation at [0-9A-F]{16}\n")) << run.stderr_text;
}

TEST_F(CrashCapture, TheReportProcessIsNoChildOfTheProgram) {
  const ChildRun run = run_child("NullReadWithNoChildren");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << ": " << run.stderr_text;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_NE(run.reports[0].find("fault region      : free\r\n"), std::string::npos);
}

// However the report process came to be, a fault right after installation,
// while the process may not have read a byte yet, gives one sent report:
// through the helper, through a copy of the program, or, when the helper
// ends without serving (at once, or once the report is in the socket),
// through the sender thread. A fault that holds the allocator's lock needs
// a process of its own.
TEST_F(CrashCapture, EveryRoadToTheReportProcessSendsAFaultRightAfterInstallation) {
  // Reads what the program writes until a report's head is in (its magic,
  // "VLNR" as the little-endian number it is), then ends unserved.
  const std::filesystem::path late = std::filesystem::temp_directory_path() /
                                     ("vlib-late-helper-" + std::to_string(::getpid()) + ".py");
  std::ofstream(late) << "#!/usr/bin/env python3\n"
                         "import os\n"
                         "seen = b''\n"
                         "while b'RNLV' not in seen:\n"
                         "    chunk = os.read(3, 65536)\n"
                         "    if not chunk: break\n"
                         "    seen = seen[-3:] + chunk\n"
                         "os._exit(1)\n";
  std::filesystem::permissions(late, std::filesystem::perms::owner_all);
  struct Case {
    std::string road;
    const char* child;
    std::vector<std::string> env;
  };
  std::vector<Case> cases;
  for (const char* road : {"helper", "copy", "/bin/false"}) {
    cases.push_back({road, "NullRead", {}});
    cases.push_back({road, "NullReadWithNoChildren", {}});
  }
  cases.push_back({late.string(), "NullRead", {}});
#ifndef __SANITIZE_ADDRESS__
  for (const char* road : {"helper", "copy"})
    cases.push_back({road, "FaultInsideMalloc", {std::string("LD_PRELOAD=") + VLIB_MALLOC_PROBE}});
#endif
  for (Case& c : cases) {
    SCOPED_TRACE(c.road + " " + c.child);
    c.env.push_back(std::string(ROAD_VAR) + "=" + c.road);
    const ChildRun run = run_child(c.child, std::chrono::seconds(120), c.env);
    ASSERT_FALSE(run.hung) << run.stderr_text;
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status << "\n" << run.stderr_text;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    ASSERT_EQ(run.reports.size(), 1u) << run.stderr_text;
    EXPECT_NE(run.reports[0].find("exception code    : C0000005\r\n"), std::string::npos) << run.reports[0];
    EXPECT_EQ(run.stderr_text.find("could not be sent"), std::string::npos) << run.stderr_text;
  }
  std::filesystem::remove(late);
}

TEST_F(CrashCapture, JumpToZeroStillHasItsCaller) {
  const ChildRun run = run_child("JumpToZero");
  ASSERT_TRUE(WIFSIGNALED(run.status));
  ASSERT_EQ(run.reports.size(), 1u);
  const std::string& r = run.reports[0];
  if (std::getenv("VLIB_SHOW_REPORT")) std::fputs(r.c_str(), stderr);
  EXPECT_NE(r.find("Access Violation in (unknown module) (execute)"), std::string::npos) << r;
  const auto callstack = section(r, "callstack:");
  ASSERT_GE(callstack.size(), 4u) << r;
  EXPECT_EQ(callstack[2], "0000000000000000 +???????? (unknown module)");
  EXPECT_TRUE(matches(callstack[3], "^[0-9A-F]{16} \\+[0-9A-F]{8} vlib_crash_tests$")) << callstack[3];
  const auto notes = section(r, "notes:");
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "vlib: frame 2+ assumes [rsp] is the return address (execute fault, no unwind info)"),
            notes.end())
      << r;
}

TEST_F(CrashCapture, JumpIntoAnUnloadedLibraryNamesIt) {
  // The library's own tools say where the function lies and what its build id is.
  const std::string library = VLIB_UNLOAD_PROBE;
  const std::string symbol =
      command_output("nm -D --defined-only '" + library + "' | awk '$3 == \"unload_probe_answer\" {print $1}'");
  const std::string build_id = command_output("readelf -n '" + library + "' | sed -n 's/.*Build ID: //p'");
  ASSERT_FALSE(symbol.empty());
  ASSERT_GE(build_id.size(), 8u);
  const std::uint64_t before = static_cast<std::uint64_t>(::time(nullptr));
  const ChildRun run = run_child("JumpIntoAnUnloadedLibrary");
  const std::uint64_t after = static_cast<std::uint64_t>(::time(nullptr));
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.stderr_text;
  ASSERT_EQ(run.reports.size(), 1u) << run.stderr_text;
  const std::string& r = run.reports[0];
  EXPECT_NE(r.find("Access Violation in (unknown module) (execute)"), std::string::npos) << r;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r, m,
                                std::regex(R"re(fault region      : [^\r]*\(unloaded libvlib_unload_probe\.so \+([0-9A-F]{8}) ts=([0-9A-F]{8}) sum=([0-9A-F]{8})\)\r\n)re")))
      << r;
  EXPECT_EQ(std::stoull(m[1].str(), nullptr, 16), std::stoull(symbol, nullptr, 16)) << r;
  const std::uint64_t stamp = std::stoull(m[2].str(), nullptr, 16);
  EXPECT_GE(stamp, before & 0xFFFFFFFFu);
  EXPECT_LE(stamp, after & 0xFFFFFFFFu);
  std::string sum = m[3].str();
  for (char& c : sum) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(sum, build_id.substr(0, 8));
  const auto notes = section(r, "notes:");
  EXPECT_EQ(std::find_if(notes.begin(), notes.end(),
                         [](const std::string& n) { return n.starts_with("vlib: unload trace full"); }),
            notes.end());
}

// Start and size of a function of the probe library, from its own symbols.
struct ProbeSymbol {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
};

ProbeSymbol probe_symbol(const std::string& name) {
  const std::string line = command_output("nm -S -D --defined-only '" + std::string(VLIB_UNLOAD_PROBE) +
                                          "' | awk '$4 == \"" + name + "\" {print $1, $2}'");
  ProbeSymbol out;
  std::istringstream in(line);
  std::string start, size;
  in >> start >> size;
  if (!start.empty() && !size.empty()) out = {std::stoull(start, nullptr, 16), std::stoull(size, nullptr, 16)};
  return out;
}

TEST_F(CrashCapture, EveryWayIntoUnloadedCodeIsReportedAndNamesTheLibrary) {
  struct Case {
    const char* child;
    const char* function;  // where in the library the fault lies
    bool exact;            // at the function's first byte
  };
  const Case cases[] = {
      {"ForeignThreadCallsAStalePointer", "unload_probe_answer", true},
      {"CallbackUnloadsItsLibraryAndReturnsIntoIt", "unload_probe_call_back", false},
      {"LibrarysOwnThreadWakesInUnloadedCode", "unload_probe_sleeper", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    const ProbeSymbol symbol = probe_symbol(c.function);
    ASSERT_NE(symbol.size, 0u);
    const ChildRun run = run_child(c.child);
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.stderr_text;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV) << run.stderr_text;
    ASSERT_EQ(run.reports.size(), 1u) << run.stderr_text;
    const std::string& r = run.reports[0];
    expect_well_formed(r);
    EXPECT_NE(r.find("Access Violation in (unknown module) (execute)"), std::string::npos) << r;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r, m, std::regex(R"re(fault region      : [^\r]*\(unloaded libvlib_unload_probe\.so \+([0-9A-F]{8}) ts=)re")))
        << r;
    const std::uint64_t offset = std::stoull(m[1].str(), nullptr, 16);
    if (c.exact) {
      EXPECT_EQ(offset, symbol.start) << r;
    } else {
      EXPECT_GT(offset, symbol.start) << r;
      EXPECT_LT(offset, symbol.start + symbol.size) << r;
    }
    EXPECT_FALSE(section(r, "callstack:").empty()) << r;
    EXPECT_FALSE(section(r, "modules:").empty()) << r;
  }
}

TEST_F(CrashCapture, AFaultInsideARunTimeLoadedLibraryNamesIt) {
  const ProbeSymbol symbol = probe_symbol("unload_probe_write");
  ASSERT_NE(symbol.size, 0u);
  const ChildRun run = run_child("FaultInsideARunTimeLoadedLibrary");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.stderr_text;
  ASSERT_EQ(run.reports.size(), 1u) << run.stderr_text;
  const std::string& r = run.reports[0];
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r, m, std::regex("exception message : Access Violation in libvlib_unload_probe\\.so \\+ ([0-9A-F]{8}) \\(write\\)")))
      << r;
  const std::uint64_t offset = std::stoull(m[1].str(), nullptr, 16);
  EXPECT_GE(offset, symbol.start) << r;
  EXPECT_LT(offset, symbol.start + symbol.size) << r;
  const auto callstack = section(r, "callstack:");
  ASSERT_GE(callstack.size(), 4u) << r;
  EXPECT_TRUE(matches(callstack[2], " libvlib_unload_probe\\.so$")) << r;
  EXPECT_TRUE(matches(callstack[3], " vlib_crash_tests$")) << r;
}

// The unwinder faults on the way to the caller: the report still goes out,
// with the frames found until then.
TEST_F(CrashCapture, AWildFrameEndsTheCallStackNotTheReport) {
  const ChildRun run = run_child("FaultOnAWildFrame");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.stderr_text;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  ASSERT_EQ(run.reports.size(), 1u) << run.stderr_text;
  const std::string& r = run.reports[0];
  expect_well_formed(r);
  EXPECT_TRUE(matches(r, "exception message : Access Violation in libvlib_unload_probe\\.so \\+ [0-9A-F]{8} \\(write\\)"))
      << r;
  const auto callstack = section(r, "callstack:");
  ASSERT_EQ(callstack.size(), 3u) << r;
  EXPECT_TRUE(matches(callstack[2], " libvlib_unload_probe\\.so$")) << r;
  EXPECT_FALSE(section(r, "modules:").empty()) << r;
}

TEST_F(CrashCapture, AStalePointerOnAForeignThreadStillHasItsCallerAndTheMessage) {
  const ChildRun run = run_child("ForeignThreadCallsAStalePointer");
  ASSERT_EQ(run.reports.size(), 1u) << run.stderr_text;
  const std::string& r = run.reports[0];
  const auto callstack = section(r, "callstack:");
  ASSERT_GE(callstack.size(), 4u) << r;
  EXPECT_TRUE(matches(callstack[1], "^thread \\(\\$[0-9a-f]{4,}\\):$")) << r;
  EXPECT_TRUE(matches(callstack[2], "^[0-9A-F]{16} \\+\\?{8} \\(unknown module\\)$")) << r;
  EXPECT_TRUE(matches(callstack[3], "^[0-9A-F]{16} \\+[0-9A-F]{8} vlib_crash_tests$")) << r;
  EXPECT_TRUE(matches(run.stderr_text, "Quillmere: Access Violation at [0-9A-F]{16}\n")) << run.stderr_text;
}

TEST_F(CrashCapture, AFaultOutsideAWrappedUnloadTraceSaysSo) {
  const ChildRun run = run_child("JumpAfterTheUnloadTraceWrapped");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.stderr_text;
  ASSERT_EQ(run.reports.size(), 1u) << run.stderr_text;
  const std::string& r = run.reports[0];
  EXPECT_NE(r.find("fault region      : free\r\n"), std::string::npos) << r;
  const auto notes = section(r, "notes:");
  EXPECT_NE(std::find(notes.begin(), notes.end(), "vlib: unload trace full (64 entries, oldest discarded)"),
            notes.end())
      << r;
}

TEST_F(CrashCapture, UncaughtExceptionOnAForeignThread) {
  const ChildRun run = run_child("UncaughtException");
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
  ASSERT_EQ(run.reports.size(), 1u);
  const std::string& r = run.reports[0];
  EXPECT_NE(r.find("exception message : C++ Exception in "), std::string::npos) << r;
  EXPECT_NE(r.find("exception code    : E06D7363\r\n"), std::string::npos);
  EXPECT_TRUE(matches(r, "\r\nthread \\(\\$[0-9a-f]{4,}\\):\r\n"));
  // Threads the program did not start through its helper have a known stack too.
  const auto notes = section(r, "notes:");
  EXPECT_EQ(std::find(notes.begin(), notes.end(), "vlib: stack section skipped (rsp outside thread stack)"),
            notes.end());
  EXPECT_FALSE(section(r, "stack:").empty()) << r;
  EXPECT_NE(run.stderr_text.find("nobody catches this"), std::string::npos) << "the runtime still says why";
}

TEST_F(CrashCapture, StackOverflowOnEveryKindOfThreadIsReported) {
  struct Case {
    const char* child;
    const char* thread;  // the callstack's thread header
    const char* module;  // where the recursion runs
  };
  const Case cases[] = {
      {"StackOverflowOnAProgramThread", "thread", "vlib_crash_tests"},
      {"StackOverflowOnMain", "main thread", "vlib_crash_tests"},
      {"StackOverflowWithWideFramesOnMain", "main thread", "vlib_crash_tests"},
      {"StackOverflowOnAPthread", "thread", "vlib_crash_tests"},
      {"StackOverflowOnAStdThread", "thread", "vlib_crash_tests"},
      {"StackOverflowOnALibrarysThread", "thread", "libvlib_thread_probe\\.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    const ChildRun run = run_child(c.child);
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.stderr_text;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    ASSERT_EQ(run.reports.size(), 1u) << run.stderr_text;
    const std::string& r = run.reports[0];
    expect_well_formed(r);
    EXPECT_TRUE(matches(r, std::string("exception message : Stack Overflow in ") + c.module + " \\+ [0-9A-F]{8}\r\n"))
        << r;
    EXPECT_NE(r.find("exception code    : C00000FD\r\n"), std::string::npos);
    const auto callstack = section(r, "callstack:");
    ASSERT_EQ(callstack.size(), 2u + 48u) << "at most 48 frames\n" << r;
    EXPECT_TRUE(matches(callstack[1], std::string("^") + c.thread + " \\(\\$[0-9a-f]{4,}\\):$")) << r;
    for (std::size_t i = 2; i < callstack.size(); ++i) {
      EXPECT_TRUE(matches(callstack[i], std::string("^[0-9A-F]{16} \\+[0-9A-F]{8} ") + c.module + "$")) << r;
    }
  }
}

// Every thread that faults while the first writes its report waits behind
// it; the first report always goes out. Run a few times: the faults race.
TEST_F(CrashCapture, ThreadsFaultingTogetherMakeExactlyOneReport) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const ChildRun run = run_child("FourThreadsFaultTogether");
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.stderr_text;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    ASSERT_EQ(run.reports.size(), 1u) << run.stderr_text;
    EXPECT_TRUE(matches(run.reports[0],
                        "exception message : Access Violation in vlib_crash_tests \\+ [0-9A-F]{8} \\(write\\)\r\n"))
        << run.reports[0];
  }
}

// No sender for the report in a forked copy of the process: it is written,
// nothing waits for an upload, and the message says the report could not
// be sent; none arrives.
TEST_F(CrashCapture, AReportWithoutASenderIsNotWaitedForAndSaysSo) {
  const ChildRun run = run_child("FaultInAForkedChild", std::chrono::seconds(120));
  ASSERT_FALSE(run.hung) << "waited for an upload nobody could make\n" << run.stderr_text;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.stderr_text;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.stderr_text;
  EXPECT_TRUE(matches(run.stderr_text,
                      "Quillmere: Access Violation at [0-9A-F]{16}\nThe crash report could not be sent\\.\n"))
      << run.stderr_text;
  EXPECT_TRUE(run.reports.empty());
}

// The service refuses the report: the message says it was not sent.
TEST_F(CrashCapture, AReportTheServiceRefusesIsToldAsNotSent) {
  const ChildRun run = run_child("NullRead", std::chrono::seconds(120), {}, 503);
  ASSERT_FALSE(run.hung) << run.stderr_text;
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.stderr_text;
  EXPECT_EQ(run.reports.size(), 1u) << run.stderr_text;
  EXPECT_TRUE(matches(run.stderr_text,
                      "Quillmere: Access Violation at [0-9A-F]{16}\nThe crash report could not be sent\\.\n"))
      << run.stderr_text;
}

// A panic's message says whether its report went out.
TEST_F(CrashCapture, APanicsMessageSaysWhetherItsReportWasSent) {
  for (const int status : {200, 503}) {
    SCOPED_TRACE(status);
    const ChildRun run = run_child("WorkerPanicWithItsMessage", std::chrono::seconds(120), {}, status);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.stderr_text;
    EXPECT_EQ(run.reports.size(), 1u) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("Quillmere: panic: worker broke a rule"), std::string::npos) << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find("panic: worker broke a rule\nThe crash report could not be sent.\n") != std::string::npos,
              status != 200)
        << run.stderr_text;
  }
}

// A driver description for the Vulkan loader that names the stand-in whose
// constructor faults.
std::string faulting_vulkan_driver() {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("vlib-crash-driver-" + std::to_string(::getpid()) + ".json"))
                               .string();
  std::ofstream(path) << R"({"file_format_version": "1.0.0", "ICD": {"library_path": ")" << VLIB_CTOR_FAULT
                      << R"(", "api_version": "1.0.0"}})";
  return path;
}

// Every place a fault can come from, the broken-library kind above all:
// one report, sent within crash_wait, that names the module at fault.
TEST_F(CrashCapture, EveryFaultPlaceGivesOneSentReportNamingItsModule) {
  struct Place {
    const char* child;
    const char* kind;      // the exception's name
    const char* module;    // the module the fault is in
    const char* on_stack;  // a module the call stack passes through, or null
    std::vector<std::string> env;
  };
  const std::string driver = faulting_vulkan_driver();
  std::vector<Place> places = {
      {"ConstructorFaults", "Access Violation", "libvlib_ctor_fault\\.so", "vlib_crash_tests", {}},
      {"ConstructorOfANeededLibraryFaults", "Access Violation", "libvlib_ctor_fault\\.so", "vlib_crash_tests", {}},
      {"ConstructorThrows", "C\\+\\+ Exception", "[^ (][^ ]*", "libvlib_ctor_throw\\.so", {}},
      {"DestructorFaultsOnClose", "Access Violation", "libvlib_dtor_fault\\.so", "vlib_crash_tests", {}},
      {"DestructorFaultsAtExit", "Access Violation", "libvlib_dtor_fault\\.so", nullptr, {}},
      {"FaultOnTheSenderThread", "Access Violation", "vlib_crash_tests", nullptr, {}},
      {"SenderThreadFaultsMidUpload", "Access Violation", "[^ (][^ ]*", "libcurl\\.so\\.4", {}},
      {"ThreadLocalDestructorOverflows", "Stack Overflow", "vlib_crash_tests", nullptr, {}},
      {"ThreadKeyDestructorOverflows", "Stack Overflow", "vlib_crash_tests", nullptr, {}},
      {"StackOverflowOnAC11Thread", "Stack Overflow", "vlib_crash_tests", nullptr, {}},
      {"StackOverflowOnATimersThread", "Stack Overflow", "vlib_crash_tests", nullptr, {}},
      {"StackOverflowOnAMessageQueuesThread", "Stack Overflow", "vlib_crash_tests", nullptr, {}},
      {"PluginOpenedByALibraryFaults", "Access Violation", "libvlib_plugin_fault\\.so", "libvlib_plugin_host\\.so", {}},
      {"VulkanDriverConstructorFaults", "Access Violation", "libvlib_ctor_fault\\.so", "libvulkan\\.so\\.1",
       {"VK_ICD_FILENAMES=" + driver, "VK_DRIVER_FILES=" + driver}},
  };
#ifndef __SANITIZE_ADDRESS__
  // The sanitizer's allocator takes the C library's place, and so the stand-in's.
  places.push_back({"FaultInsideMalloc", "Access Violation", "libvlib_malloc_probe\\.so", nullptr,
                    {std::string("LD_PRELOAD=") + VLIB_MALLOC_PROBE}});
#endif
  // Each row on its own: a failed one does not hide the rows after it.
  const auto check = [](const Place& place) {
    SCOPED_TRACE(place.child);
    const ChildRun run = run_child(place.child, std::chrono::seconds(120), place.env);
    ASSERT_FALSE(run.hung) << run.stderr_text;
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status << "\n" << run.stderr_text;
    ASSERT_EQ(run.reports.size(), 1u) << run.stderr_text;
    const std::string& r = run.reports[0];
    expect_well_formed(r);
    const std::string module = place.module;
    EXPECT_TRUE(matches(r, std::string("exception message : ") + place.kind + " in " + module + " \\+ [0-9A-F]{8}"))
        << r;
    EXPECT_TRUE(matches(r, "fault module      : " + module + " \\+ [0-9A-F]{8}\r\n")) << r;
    const auto modules = section(r, "modules:");
    EXPECT_TRUE(std::any_of(modules.begin(), modules.end(),
                            [&](const std::string& m) { return matches(m, "^[0-9A-F]{16}  " + module + "$"); }))
        << r;
    if (place.on_stack) {
      const auto callstack = section(r, "callstack:");
      EXPECT_TRUE(std::any_of(callstack.begin(), callstack.end(), [&](const std::string& line) {
        return matches(line, std::string("^[0-9A-F]{16} \\+[0-9A-F]{8} ") + place.on_stack + "$");
      })) << r;
    }
    // Sent, and within crash_wait: the message does not say otherwise.
    EXPECT_TRUE(matches(run.stderr_text, std::string("Quillmere: ") + place.kind + " at [0-9A-F]{16}\n"))
        << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find("could not be sent"), std::string::npos) << run.stderr_text;
  };
  for (const Place& place : places) check(place);
  std::filesystem::remove(driver);
}

// Opened by the program's loader or by a library of its own accord.
TEST_F(CrashCapture, ALibraryConstructorThatExitsIsLoggedWithItsStatus) {
  for (const char* child : {"ConstructorExits", "PluginConstructorExits"}) {
    SCOPED_TRACE(child);
    const ChildRun run = run_child(child, std::chrono::seconds(120));
    ASSERT_TRUE(WIFEXITED(run.status)) << run.stderr_text;
    EXPECT_EQ(WEXITSTATUS(run.status), 3);
    EXPECT_TRUE(matches(run.stderr_text,
                        "라이브러리를 불러오는 중에 프로그램이 끝났습니다 status=3 library=\"[^\"]*libvlib_ctor_exit\\.so\""))
        << run.stderr_text;
    EXPECT_TRUE(run.reports.empty());
  }
}

// The panic does not end the process under the native report: the report
// goes out and its message is shown first.
// Neither a panic on main nor an exit ends the process under another
// thread's native report: the report goes out and its message is shown first.
TEST_F(CrashCapture, AProcessEndWaitsForANativeReportThatIsOut) {
  struct End {
    const char* child;
    int status;  // the exit status when the end comes before the fault's signal
  };
  for (const End end : {End{"PanicOnMainWhileANativeReportIsOut", 101}, End{"ExitWhileANativeReportIsOut", 0}}) {
    SCOPED_TRACE(end.child);
    const ChildRun run = run_child(end.child, std::chrono::seconds(120));
    ASSERT_FALSE(run.hung) << run.stderr_text;
    const bool native_end = WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV;
    const bool own_end = WIFEXITED(run.status) && WEXITSTATUS(run.status) == end.status;
    EXPECT_TRUE(native_end || own_end) << run.status;
    ASSERT_TRUE(std::any_of(run.reports.begin(), run.reports.end(), [](const std::string& r) {
      return r.find("exception type    : native\r\n") != std::string::npos;
    })) << run.stderr_text;
    EXPECT_TRUE(matches(run.stderr_text, "Quillmere: Access Violation at [0-9A-F]{16}\n")) << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find("could not be sent"), std::string::npos) << run.stderr_text;
  }
}

TEST_F(CrashCapture, PanicOnMainEndsTheProcessWithStatus101AndAReport) {
  const ChildRun run = run_child("MainThreadPanic");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.stderr_text;
  EXPECT_EQ(WEXITSTATUS(run.status), 101);
  ASSERT_EQ(run.reports.size(), 1u) << "a panic, and no second native report";
  const std::string& r = run.reports[0];
  expect_well_formed(r);
  EXPECT_NE(r.find("exception message : panic: main broke a rule\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("exception type    : panic\r\n"), std::string::npos);
  EXPECT_TRUE(matches(r, "fault location    : [^\r]*crash_test\\.cpp:[0-9]+:[0-9]+\r\n")) << r;
  EXPECT_TRUE(matches(run.stderr_text, "thread 'main' panicked at [^\n]*crash_test\\.cpp:[0-9]+:[0-9]+:\nmain broke a rule"))
      << run.stderr_text;
  const auto callstack = section(r, "callstack:");
  ASSERT_GE(callstack.size(), 3u);
  bool in_binary = false;
  for (const auto& line : callstack) in_binary = in_binary || matches(line, " vlib_crash_tests$");
  EXPECT_TRUE(in_binary) << r;
}

TEST_F(CrashCapture, PanicsGuardedCallsAndTheReportLimit) {
  const ChildRun run = run_child("PanicsAndGuardedCalls");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.stderr_text;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.stderr_text;
  ASSERT_EQ(run.reports.size(), 3u);
  EXPECT_NE(run.reports[0].find("exception message : panic: worker broke a rule\r\n"), std::string::npos);
  EXPECT_TRUE(matches(run.reports[0], "thread id         : [0-9]+ \\(page-worker\\)\r\n")) << run.reports[0];
  EXPECT_NE(run.reports[1].find("exception message : second report (crash_test.cpp:1:1)\r\n"), std::string::npos);
  EXPECT_NE(run.reports[1].find("exception type    : handled\r\n"), std::string::npos);
  EXPECT_NE(run.reports[2].find("exception message : third report\r\n"), std::string::npos);
  for (const auto& body : run.bodies) EXPECT_NE(body.find("Quillmere 1.0.2.0"), std::string::npos);
  // The guarded panics still went through the previous hook.
  EXPECT_NE(run.stderr_text.find("broken rule"), std::string::npos);
  EXPECT_NE(run.stderr_text.find("thread 'page-worker' panicked at"), std::string::npos);
}

}  // namespace
}  // namespace vlib
