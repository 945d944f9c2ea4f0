// Native faults: a signal handler on the alternate stack writes one report
// into static storage (no heap, no lock another thread could hold), hands
// it to the report process (report_process.cpp), waits a bounded time for
// its answer, tells the user and lets the signal go on to what was there
// before. It reads memory only through
// the kernel, so no pc or stack pointer, however wild, faults it again.

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include "base/signal_chain.hpp"
#include "crash_internal.hpp"
#include "vlib/except_report.hpp"
#include "vlib/thread.hpp"

namespace vlib::detail {
namespace {

constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t MAX_FRAMES = 48;

struct sigaction g_previous[NSIG];
std::atomic<bool> g_terminating{false};
std::terminate_handler g_previous_terminate = nullptr;

// ---- the report buffer ----------------------------------------------------

char g_buffer[REPORT_LIMIT];
std::size_t g_length = 0;
std::size_t g_reserve = 0;

void put(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (g_length >= REPORT_LIMIT - g_reserve) return;
    g_buffer[g_length++] = p[i];
  }
}
void put(std::string_view s) { put(s.data(), s.size()); }
void crlf() { put("\r\n", 2); }

void put_hex(std::uint64_t v, int width, bool lower = false) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  char tmp[16];
  int n = 0;
  do {
    tmp[n++] = digits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  for (int i = n; i < width; ++i) put("0", 1);
  while (n > 0) put(&tmp[--n], 1);
}

void put_dec(std::uint64_t v) {
  char tmp[20];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) put(&tmp[--n], 1);
}

void put_dec2(std::uint64_t v) {
  if (v < 10) put("0", 1);
  put_dec(v);
}

// A module name in ASCII: other units as "?", at most 48 units.
void put_name(const ModuleEntry& m) {
  for (std::size_t i = 0; i < 48 && m.name[i] != 0; ++i) {
    const char c = m.name[i] < 128 ? static_cast<char>(m.name[i]) : '?';
    put(&c, 1);
  }
}

std::size_t name_length(const ModuleEntry& m) {
  std::size_t n = 0;
  while (n < 48 && m.name[n] != 0) ++n;
  return n;
}

// An image a close has unmapped while the table and the unload trace are
// still being brought up to date: it counts as unloaded already.
ModuleEntry g_departed{};
bool g_has_departed = false;

// ---- every image mapped, as the maps tell at the fault --------------------

// Objects that no table entry knows (a library whose constructor is
// running, plug-ins a library opened itself, code mapped by hand) are named
// from /proc/self/maps, read once when the fault is handled.
struct MappedImage {
  std::uint64_t base;  // where the file's first page is mapped
  std::uint64_t end;
  ModuleEntry entry;  // its name and base as the report prints them
};
constexpr std::size_t MAX_MAPPED_IMAGES = 512;
constexpr std::size_t MAX_CODE_REGIONS = 1024;
MappedImage g_images[MAX_MAPPED_IMAGES];
std::size_t g_image_count = 0;
struct CodeRegion {
  std::uint64_t start;
  std::uint64_t end;
};
CodeRegion g_code[MAX_CODE_REGIONS];
std::size_t g_code_count = 0;

std::optional<ModuleEntry> mapped_image(std::uint64_t address) {
  for (std::size_t i = 0; i < g_image_count; ++i) {
    if (address >= g_images[i].base && address < g_images[i].end) return g_images[i].entry;
  }
  return std::nullopt;
}

bool in_code(std::uint64_t address) {
  for (std::size_t i = 0; i < g_code_count; ++i) {
    if (address >= g_code[i].start && address < g_code[i].end) return true;
  }
  return false;
}

std::optional<ModuleEntry> loaded_module(std::uint64_t address) {
  auto m = find_module(address);
  if (m && g_has_departed && m->base == g_departed.base) m.reset();
  if (!m) m = mapped_image(address);
  return m;
}

void put_module_location(std::uint64_t address) {
  if (auto m = loaded_module(address)) {
    put_name(*m);
    put(" + ");
    put_hex(address - m->base, 8);
  } else {
    put("(unknown module)");
  }
}

void put_frame(std::uint64_t address) {
  put_hex(address, 16);
  if (auto m = loaded_module(address)) {
    put(" +");
    put_hex(address - m->base, 8);
    put(" ");
    put_name(*m);
  } else {
    put(" +???????? (unknown module)");
  }
  crlf();
}

// ---- the small message text ---------------------------------------------

struct Message {
  char text[256];
  std::size_t length = 0;
  void add(std::string_view s) {
    for (char c : s) {
      if (length < sizeof text) text[length++] = c;
    }
  }
  void add_hex16(std::uint64_t v) {
    for (int shift = 60; shift >= 0; shift -= 4) add(std::string_view(&"0123456789ABCDEF"[(v >> shift) & 0xF], 1));
  }
};

// ---- names and codes ------------------------------------------------------

struct Kind {
  const char* name;
  std::uint32_t code;
};

// How far below its stack a stack pointer still counts as run off its end
// rather than wild: a frame larger than the guard steps over it.
constexpr std::uint64_t OVERFLOW_REACH = 16 * 1024 * 1024;

Kind classify(int sig, const siginfo_t* info, std::uint64_t fault_address, std::uint64_t rsp) {
  const StackBounds bounds = current_stack_bounds();
  switch (sig) {
    case SIGSEGV:
      if (bounds.guard_high > bounds.guard_low && fault_address >= bounds.guard_low &&
          fault_address < bounds.guard_high) {
        return {"Stack Overflow", 0xC00000FD};
      }
      if (bounds.base != 0 && rsp != 0 && rsp < bounds.limit && bounds.limit - rsp <= OVERFLOW_REACH &&
          fault_address < bounds.limit && fault_address + OVERFLOW_REACH >= bounds.limit) {
        return {"Stack Overflow", 0xC00000FD};
      }
      return {"Access Violation", 0xC0000005};
    case SIGILL:
      return {"Illegal Instruction", 0xC000001D};
    case SIGFPE:
      if (info->si_code == FPE_INTDIV) return {"Integer Divide by Zero", 0xC0000094};
      if (info->si_code == FPE_FLTDIV) return {"Float Divide by Zero", 0xC000008E};
      if (info->si_code == FPE_FLTINV) return {"Float Invalid Operation", 0xC0000090};
      break;
    case SIGABRT:
      if (g_terminating.load()) return {"C++ Exception", 0xE06D7363};
      break;
    default:
      break;
  }
  return {"Native Exception", 0xE0000000u + static_cast<std::uint32_t>(sig)};
}

// ---- local time without the time zone database ---------------------------

void put_local_time(long utc_offset) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t t = static_cast<std::int64_t>(now.tv_sec) + utc_offset;
  std::int64_t days = t / 86400;
  std::int64_t secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  put_dec(static_cast<std::uint64_t>(y));
  put("-");
  put_dec2(static_cast<std::uint64_t>(m));
  put("-");
  put_dec2(static_cast<std::uint64_t>(d));
  put(" ");
  put_dec2(static_cast<std::uint64_t>(secs / 3600));
  put(":");
  put_dec2(static_cast<std::uint64_t>(secs / 60 % 60));
  put(":");
  put_dec2(static_cast<std::uint64_t>(secs % 60));
}

// ---- the fault region from /proc/self/maps -------------------------------

char g_maps_chunk[4096];

struct Region {
  bool found = false;
  std::uint64_t start = 0;
  char perms[4] = {'-', '-', '-', 'p'};
  bool file_backed = false;
};

std::uint64_t parse_hex(const char*& p, const char* end) {
  std::uint64_t v = 0;
  while (p < end) {
    const char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) break;
    v = v * 16 + static_cast<std::uint64_t>(d);
    ++p;
  }
  return v;
}

void skip_field(const char*& p, const char* end) {
  while (p < end && *p == ' ') ++p;
  while (p < end && *p != ' ') ++p;
  while (p < end && *p == ' ') ++p;
}

// One maps line: "start-end perms offset dev inode   path".
bool region_line(const char* p, const char* end, std::uint64_t address, Region& out) {
  const std::uint64_t start = parse_hex(p, end);
  if (p >= end || *p != '-') return false;
  ++p;
  const std::uint64_t stop = parse_hex(p, end);
  if (address < start || address >= stop) return false;
  while (p < end && *p == ' ') ++p;
  for (int i = 0; i < 4 && p < end; ++i) out.perms[i] = *p++;
  skip_field(p, end);  // offset
  skip_field(p, end);  // device
  std::uint64_t inode = 0;
  while (p < end && *p >= '0' && *p <= '9') inode = inode * 10 + static_cast<std::uint64_t>(*p++ - '0');
  out.file_backed = inode != 0;
  out.start = start;
  out.found = true;
  return true;
}

// False when the file cannot be read.
bool find_region(std::uint64_t address, Region& out) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[512];
  std::size_t line_len = 0;
  bool skipping = false;  // a line longer than the buffer: its head was kept
  for (;;) {
    const ssize_t n = ::read(fd, g_maps_chunk, sizeof g_maps_chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = g_maps_chunk[i];
      if (c == '\n') {
        if (region_line(line, line + line_len, address, out)) {
          ::close(fd);
          return true;
        }
        line_len = 0;
        skipping = false;
      } else if (!skipping) {
        if (line_len < sizeof line) line[line_len++] = c;
        else skipping = true;
      }
    }
  }
  ::close(fd);
  return true;
}

struct MapsLine {
  std::uint64_t start = 0, stop = 0, offset = 0, inode = 0;
  char perms[4] = {'-', '-', '-', 'p'};
  const char* dev = nullptr;
  std::size_t dev_length = 0;
  const char* path = nullptr;
  std::size_t path_length = 0;
};

bool parse_maps_line(const char* p, const char* end, MapsLine& out) {
  out.start = parse_hex(p, end);
  if (p >= end || *p != '-') return false;
  ++p;
  out.stop = parse_hex(p, end);
  while (p < end && *p == ' ') ++p;
  for (int i = 0; i < 4 && p < end; ++i) out.perms[i] = *p++;
  while (p < end && *p == ' ') ++p;
  out.offset = parse_hex(p, end);
  while (p < end && *p == ' ') ++p;
  out.dev = p;
  while (p < end && *p != ' ') ++p;
  out.dev_length = static_cast<std::size_t>(p - out.dev);
  while (p < end && *p == ' ') ++p;
  while (p < end && *p >= '0' && *p <= '9') out.inode = out.inode * 10 + static_cast<std::uint64_t>(*p++ - '0');
  while (p < end && *p == ' ') ++p;
  out.path = p;
  out.path_length = static_cast<std::size_t>(end - p);
  constexpr std::string_view deleted = " (deleted)";
  if (out.path_length >= deleted.size() &&
      std::memcmp(out.path + out.path_length - deleted.size(), deleted.data(), deleted.size()) == 0) {
    out.path_length -= deleted.size();
  }
  return out.stop > out.start;
}

void set_entry_name(ModuleEntry& entry, const char* path, std::size_t length) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (path[i] == '/') from = i + 1;
  }
  std::memset(entry.name, 0, sizeof entry.name);
  for (std::size_t i = 0; from + i < length && i < 47; ++i) entry.name[i] = static_cast<unsigned char>(path[from + i]);
}

// The file images that have code, and every code region, file or not.
void snapshot_maps() {
  g_image_count = 0;
  g_code_count = 0;
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char line[768];
  std::size_t line_len = 0;
  bool skipping = false;
  // The run of lines of one file being read: its first page and identity.
  MappedImage run{};
  bool run_open = false, run_code = false;
  char run_dev[32];
  std::size_t run_dev_length = 0;
  std::uint64_t run_inode = 0;
  const auto close_run = [&] {
    if (run_open && run_code && g_image_count < MAX_MAPPED_IMAGES) g_images[g_image_count++] = run;
    run_open = false;
  };
  const auto take = [&](const char* p, const char* end) {
    MapsLine m;
    if (!parse_maps_line(p, end, m)) return;
    const bool code = m.perms[2] == 'x';
    if (code) {
      if (g_code_count > 0 && g_code[g_code_count - 1].end == m.start) g_code[g_code_count - 1].end = m.stop;
      else if (g_code_count < MAX_CODE_REGIONS) g_code[g_code_count++] = {m.start, m.stop};
    }
    const bool named = m.path_length > 0 && (m.inode != 0 || m.path[0] == '[');
    if (!named) return;
    const bool same = run_open && m.inode == run_inode && m.dev_length == run_dev_length &&
                      std::memcmp(m.dev, run_dev, m.dev_length) == 0 && m.start >= run.end &&
                      (m.inode != 0 || m.offset != 0);
    if (!same) {
      close_run();
      run = MappedImage{};
      run.base = m.start >= m.offset ? m.start - m.offset : m.start;
      if (m.offset == 0 || m.inode == 0) run.base = m.start;
      run.entry.base = run.base;
      set_entry_name(run.entry, m.path, m.path_length);
      run_dev_length = m.dev_length < sizeof run_dev ? m.dev_length : sizeof run_dev;
      std::memcpy(run_dev, m.dev, run_dev_length);
      run_inode = m.inode;
      run_open = true;
      run_code = false;
    }
    run.end = m.stop;
    run.entry.size = run.end - run.base;
    run_code = run_code || code;
  };
  for (;;) {
    const ssize_t n = ::read(fd, g_maps_chunk, sizeof g_maps_chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = g_maps_chunk[i];
      if (c == '\n') {
        take(line, line + line_len);
        line_len = 0;
        skipping = false;
      } else if (!skipping) {
        if (line_len < sizeof line) line[line_len++] = c;
        else skipping = true;
      }
    }
  }
  close_run();
  ::close(fd);
}

// Mapped images no table entry covers, for the modules section.
bool listed_in_table(const MappedImage& image, const ModuleEntry* table, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (image.base >= table[i].base && image.base - table[i].base < table[i].size) return true;
  }
  return false;
}

void put_region_letters(const char* perms) {
  const bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
  if (!r && !w && !x) put("n");
  else if (r && !w && !x) put("r");
  else if (r && w && !x) put("rw");
  else if (!r && !w && x) put("x");
  else if (r && !w && x) put("rx");
  else if (r && w && x) put("rwx");
  else put("?");
}

// An unloaded image's name: other units as "?", at most 32 units.
void put_unloaded_name(const UnloadedImage& image) {
  for (std::size_t i = 0; i < UNLOADED_NAME_UNITS && image.name[i] != 0; ++i) {
    const char c = image.name[i] < 128 ? static_cast<char>(image.name[i]) : '?';
    put(&c, 1);
  }
}

// False when no image holds the address and older ones were discarded.
bool put_region(std::uint64_t address, std::uint64_t& trace_count) {
  put("fault region      : ");
  Region region;
  if (!find_region(address, region)) {
    put("unknown");
  } else if (!region.found) {
    put("free");
  } else {
    if (region.perms[3] == 's') put("mapped ");
    else if (!region.file_backed) put("private ");
    else if (loaded_module(address)) put("image ");
    else put("mapped ");
    put_hex(region.start, 16);
    put(" ");
    put_region_letters(region.perms);
  }
  UnloadedLookup unloaded = find_unloaded_module(address);
  if (!unloaded.image && g_has_departed && address - g_departed.base < g_departed.size) {
    UnloadedImage image{};
    image.base = g_departed.base;
    image.size = g_departed.size;
    image.checksum = g_departed.checksum;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    image.time_stamp = static_cast<std::uint32_t>(now.tv_sec);
    for (std::size_t i = 0; i + 1 < UNLOADED_NAME_UNITS && i < 48; ++i) image.name[i] = g_departed.name[i];
    unloaded.image = image;
  }
  if (unloaded.image) {
    put(" (unloaded ");
    put_unloaded_name(*unloaded.image);
    put(" +");
    put_hex(address - unloaded.image->base, 8);
    put(" ts=");
    put_hex(unloaded.image->time_stamp, 8);
    put(" sum=");
    put_hex(unloaded.image->checksum, 8);
    put(")");
  }
  crlf();
  trace_count = unloaded.count;
  return unloaded.image || !unloaded.wrapped;
}

// ---- reading memory that may not be there -------------------------------

// The kernel copies for us and answers EFAULT instead of faulting; where
// process_vm_readv is refused, a write into a pipe does the same check.
int g_probe_pipe[2] = {-1, -1};

bool probe_through_pipe(std::uint64_t address, void* out, std::size_t bytes) {
  if (g_probe_pipe[1] < 0) return false;
  const ssize_t w = ::write(g_probe_pipe[1], reinterpret_cast<const void*>(address), bytes);
  if (w <= 0) return false;
  const ssize_t r = ::read(g_probe_pipe[0], out, static_cast<std::size_t>(w));
  return w == static_cast<ssize_t>(bytes) && r == w;
}

bool probe(std::uint64_t address, void* out, std::size_t bytes) {
  iovec local{out, bytes};
  iovec remote{reinterpret_cast<void*>(address), bytes};
  const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(bytes)) return true;
  if (n < 0 && errno == EFAULT) return false;
  return probe_through_pipe(address, out, bytes);
}

bool probe_word(std::uint64_t address, std::uint64_t& out) { return probe(address, &out, sizeof out); }

// A pc the unwinder may be handed: inside a loaded image or any mapped code
// and readable (the unwinder reads the code there when it finds no unwind
// entry).
bool walkable_pc(std::uint64_t pc) {
  unsigned char code[16];
  return pc != 0 && (find_module(pc).has_value() || in_code(pc)) && probe(pc, code, sizeof code);
}

// ---- the call stack -------------------------------------------------------

struct Walk {
  std::uint64_t interrupted_ip;
  bool started = false;
  std::size_t count = 0;
  std::size_t max = MAX_FRAMES;
  std::uint64_t frames[MAX_FRAMES];
  int sink = -1;  // where the copy of the process sends each frame
};

_Unwind_Reason_Code walk_frame(_Unwind_Context* context, void* arg) {
  auto* walk = static_cast<Walk*>(arg);
  int before = 0;
  const auto ip = static_cast<std::uint64_t>(_Unwind_GetIPInfo(context, &before));
  // Frames before the interrupted one are the handler's own and the signal trampoline.
  if (!walk->started) {
    if (ip != walk->interrupted_ip) return _URC_NO_REASON;
    walk->started = true;
  }
  if (!walkable_pc(ip)) return _URC_END_OF_STACK;
  walk->frames[walk->count++] = ip;
  if (walk->sink >= 0 && ::write(walk->sink, &ip, sizeof ip) != static_cast<ssize_t>(sizeof ip)) {
    return _URC_END_OF_STACK;
  }
  return walk->count >= walk->max ? _URC_END_OF_STACK : _URC_NO_REASON;
}

constexpr long WALK_WAIT_MS = 2000;

// The unwinder reads the stack and, where it finds no unwind entry, the code
// at the pc, without asking whether either is there. It runs in a copy of
// the process made for the purpose, which sends each frame through a pipe:
// when it faults or hangs only the copy ends, and the frames found until
// then stay. Without a copy the walk keeps the frames already known.
void walk_in_copy(Walk& walk) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // A bare clone: no fork handlers run, and no SIGCHLD reaches the program.
  const long pid = ::syscall(SYS_clone, 0UL, nullptr, nullptr, nullptr, 0UL);
  if (pid == 0) {
    ::close(fds[0]);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : SIGNALS) sigaction(sig, &dfl, nullptr);
    walk.sink = fds[1];
    _Unwind_Backtrace(walk_frame, &walk);
    ::syscall(SYS_exit_group, 0);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  walk.count = 0;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool ended = false;
  while (walk.count < walk.max) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= WALK_WAIT_MS) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(WALK_WAIT_MS - spent));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    std::uint64_t ip = 0;
    const ssize_t n = ::read(fds[0], &ip, sizeof ip);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof ip)) {
      ended = n == 0;
      break;
    }
    walk.frames[walk.count++] = ip;
  }
  ::close(fds[0]);
  if (!ended) ::kill(static_cast<pid_t>(pid), SIGKILL);
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid), &status, __WCLONE) < 0 && errno == EINTR) {
  }
}

// One word of the interrupted stack; 0 when it cannot be read.
std::uint64_t stack_word(std::uint64_t address) {
  std::uint64_t v = 0;
  return probe_word(address, v) ? v : 0;
}

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

bool looks_like_text(std::uint64_t v) {
  unsigned char b[8];
  std::memcpy(b, &v, 8);
  int count = 0;
  for (unsigned char c : b) count += printable(c) ? 1 : 0;
  if (count >= 5) return true;
  int even = 0;
  for (int i = 0; i < 8; i += 2) even += printable(b[i]) ? 1 : 0;
  return b[1] == 0 && b[3] == 0 && b[5] == 0 && b[7] == 0 && even >= 3;
}

ModuleEntry g_modules[MODULE_TABLE_CAPACITY];

// ---- the report -----------------------------------------------------------

enum Diagnostic : unsigned {
  FRAME_GUESS = 1,
  RSP_OUTSIDE = 2,
  STACK_DROPPED = 4,
  UNLOAD_TRACE_FULL = 8,
};

void write_report(int sig, siginfo_t* info, ucontext_t* uc, const ReportContext& ctx, Message& message) {
  g_length = 0;
  g_reserve = 0;
  unsigned diagnostics = 0;
  g_has_departed = false;
  snapshot_maps();
  greg_t* regs = uc ? uc->uc_mcontext.gregs : nullptr;
  const auto address = regs ? static_cast<std::uint64_t>(regs[REG_RIP])
                            : reinterpret_cast<std::uint64_t>(info->si_addr);
  const bool fault_signal = sig == SIGSEGV || sig == SIGBUS;
  const std::uint64_t fault_address = fault_signal ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
  const Kind kind = classify(sig, info, fault_address, regs ? static_cast<std::uint64_t>(regs[REG_RSP]) : 0);
  const bool access_violation = kind.code == 0xC0000005;
  std::uint64_t info0 = 0;
  if (access_violation && regs) {
    const auto err = static_cast<std::uint64_t>(regs[REG_ERR]);
    info0 = (err & 16) ? 8 : (err & 2) ? 1 : 0;
  }
  const std::uint64_t info1 = fault_address;
  const std::uint64_t region_address = access_violation ? info1 : address;
  for (const std::uint64_t at : {address, region_address}) {
    Region region;
    if (g_has_departed) break;
    if (auto m = find_module(at); m && find_region(at, region) && !region.found) {
      g_departed = *m;
      g_has_departed = true;
    }
  }

  message.add(kind.name);
  message.add(" at ");
  message.add_hex16(address);

  put(ctx.header_head);
  put(kind.name);
  put(" in ");
  put_module_location(address);
  if (access_violation) put(info0 == 1 ? " (write)" : info0 == 8 ? " (execute)" : " (read)");
  put(ctx.header_tail);

  put("date/time         : ");
  put_local_time(ctx.utc_offset_seconds);
  crlf();
  const std::uint64_t now = tick_ms();
  const std::uint64_t ms = now > ctx.start_tick ? now - ctx.start_tick : 0;
  put("up time           : ");
  put_dec2(ms / 3600000);
  put(":");
  put_dec2(ms / 60000 % 60);
  put(":");
  put_dec2(ms / 1000 % 60);
  crlf();
  const std::uint32_t tid = current_thread_id();
  put("thread id         : ");
  put_dec(tid);
  crlf();
  put("exception type    : native\r\n");
  put("exception code    : ");
  put_hex(kind.code, 8);
  crlf();
  put("fault address     : ");
  put_hex(address, 16);
  crlf();
  put("fault module      : ");
  put_module_location(address);
  crlf();
  std::uint64_t trace_count = 0;
  if (!put_region(region_address, trace_count)) diagnostics |= UNLOAD_TRACE_FULL;
  if (access_violation) {
    put("fault operand     : ");
    put_hex(info1, 16);
    crlf();
  }

  std::uint64_t rsp = 0;
  if (regs) {
    rsp = static_cast<std::uint64_t>(regs[REG_RSP]);
    put("registers         : rip=");
    put_hex(static_cast<std::uint64_t>(regs[REG_RIP]), 16);
    put(" rsp=");
    put_hex(rsp, 16);
    put(" rbp=");
    put_hex(static_cast<std::uint64_t>(regs[REG_RBP]), 16);
    crlf();
    put("                    rax=");
    put_hex(static_cast<std::uint64_t>(regs[REG_RAX]), 16);
    put(" rcx=");
    put_hex(static_cast<std::uint64_t>(regs[REG_RCX]), 16);
    put(" rdx=");
    put_hex(static_cast<std::uint64_t>(regs[REG_RDX]), 16);
    crlf();
    put("                    rbx=");
    put_hex(static_cast<std::uint64_t>(regs[REG_RBX]), 16);
    put(" rsi=");
    put_hex(static_cast<std::uint64_t>(regs[REG_RSI]), 16);
    put(" rdi=");
    put_hex(static_cast<std::uint64_t>(regs[REG_RDI]), 16);
    crlf();
  }

  const StackBounds bounds = current_stack_bounds();
  const bool window = regs && rsp % 8 == 0 && bounds.base != 0 && rsp >= bounds.limit && rsp < bounds.base;
  std::size_t window_bytes = 0;
  if (window) {
    window_bytes = bounds.base - rsp < 4096 ? bounds.base - rsp : 4096;
    put("stack start       : ");
    put_hex(rsp, 16);
    crlf();
    put("stack read        : ");
    put_dec(window_bytes);
    crlf();
  } else {
    diagnostics |= RSP_OUTSIDE;
  }

  put(ctx.callstack_head);
  put(tid == ctx.main_thread_id ? "main thread ($" : "thread ($");
  put_hex(tid, 4, true);
  put("):\r\n");
  if (!regs) {
    put_frame(address);
  } else {
    Walk walk;
    walk.interrupted_ip = address;
    std::size_t lines = 0;
    // A jump to no code: the word at rsp is the caller's return address.
    // Taken on any thread, whether its stack is known or not.
    const bool execute_fault = access_violation && info0 == 8 && address == fault_address;
    greg_t saved_rip = regs[REG_RIP];
    greg_t saved_rsp = regs[REG_RSP];
    std::uint64_t start_pc = address;
    if (execute_fault && rsp % 8 == 0) {
      std::uint64_t ret = 0;
      if (probe_word(rsp, ret) && walkable_pc(ret)) {
        put_frame(address);
        lines = 1;
        regs[REG_RIP] = static_cast<greg_t>(ret);
        regs[REG_RSP] = static_cast<greg_t>(rsp + 8);
        walk.interrupted_ip = ret;
        walk.max = MAX_FRAMES - 1;
        start_pc = ret;
        diagnostics |= FRAME_GUESS;
      }
    }
    // A pc outside every image has nothing to unwind by: the walk ends there.
    if (walkable_pc(start_pc)) walk_in_copy(walk);
    regs[REG_RIP] = saved_rip;
    regs[REG_RSP] = saved_rsp;
    for (std::size_t i = 0; i < walk.count; ++i) put_frame(walk.frames[i]);
    if (walk.count == 0 && lines == 0) put_frame(address);
  }

  // Room kept for the notes and modules while the stack words are written.
  const std::size_t module_count = module_table().list(g_modules, MODULE_TABLE_CAPACITY);
  std::size_t modules_size = 12;
  for (std::size_t i = 0; i < module_count; ++i) modules_size += name_length(g_modules[i]) + 20;
  for (std::size_t i = 0; i < g_image_count; ++i) {
    if (!listed_in_table(g_images[i], g_modules, module_count)) modules_size += name_length(g_images[i].entry) + 20;
  }
  std::size_t notes_size = 522;
  note_ring().read([&](const char*, std::size_t len) { notes_size += (len < NOTE_BYTES ? len : NOTE_BYTES) + 2; });

  if (window) {
    const std::size_t remembered = g_length;
    g_reserve = notes_size + modules_size < REPORT_LIMIT ? notes_size + modules_size : REPORT_LIMIT;
    put("\r\nstack:\r\n");
    for (std::size_t i = 0; i * 8 + 8 <= window_bytes; ++i) {
      const std::uint64_t v = stack_word(rsp + i * 8);
      const bool module_hit = loaded_module(v).has_value();
      if (!module_hit && i > 7) continue;
      put("rsp+");
      put_hex(i * 8, 4);
      put("  ");
      if (module_hit) {
        put_frame(v);
      } else if (looks_like_text(v)) {
        put("(text)\r\n");
      } else {
        put_hex(v, 16);
        crlf();
      }
    }
    if (g_length >= REPORT_LIMIT - g_reserve) {
      g_length = remembered;
      diagnostics |= STACK_DROPPED;
    }
  }

  g_reserve = modules_size < REPORT_LIMIT ? modules_size : REPORT_LIMIT;
  bool heading = false;
  auto open_notes = [&] {
    if (!heading) put("\r\nnotes:\r\n");
    heading = true;
  };
  note_ring().read([&](const char* bytes, std::size_t len) {
    open_notes();
    put(bytes, len);
    crlf();
  });
  const ModuleTotals totals = module_table_totals();
  const std::uint64_t missed = module_table().missed();
  if (diagnostics != 0 || totals.truncated || missed != 0) open_notes();
  if (diagnostics & FRAME_GUESS) put("vlib: frame 2+ assumes [rsp] is the return address (execute fault, no unwind info)\r\n");
  if (diagnostics & RSP_OUTSIDE) put("vlib: stack section skipped (rsp outside thread stack)\r\n");
  if (diagnostics & STACK_DROPPED) put("vlib: stack section dropped (report size limit)\r\n");
  if (diagnostics & UNLOAD_TRACE_FULL) {
    put("vlib: unload trace full (");
    put_dec(trace_count);
    put(" entries, oldest discarded)\r\n");
  }
  if (totals.truncated) {
    put("vlib: module table full (");
    put_dec(totals.loaded);
    put(" loaded, list truncated)\r\n");
  }
  if (missed != 0) {
    put("vlib: module table update missed (");
    put_dec(missed);
    put(")\r\n");
  }

  g_reserve = 0;
  bool modules_heading = false;
  const auto put_module = [&](const ModuleEntry& m) {
    if (!modules_heading) put("\r\nmodules:\r\n");
    modules_heading = true;
    put_hex(m.base, 16);
    put("  ");
    put_name(m);
    crlf();
  };
  for (std::size_t i = 0; i < module_count; ++i) put_module(g_modules[i]);
  for (std::size_t i = 0; i < g_image_count; ++i) {
    if (!listed_in_table(g_images[i], g_modules, module_count)) put_module(g_images[i].entry);
  }
}


// Where the one report of the process is: a thread that faults meanwhile
// waits behind it instead of ending the process before it is out.
enum ReportPhase : int { NOT_STARTED = 0, WRITING = 1, TELLING = 2, FINISHED = 3 };
std::atomic<int> g_phase{NOT_STARTED};
std::atomic<std::uint32_t> g_reporting_thread{0};
// Beyond crash_wait: the walk in the copy of the process and the rest of the writing.
constexpr std::uint64_t PARK_SLACK_MS = WALK_WAIT_MS + 3000;

void nap_5ms() {
  timespec ts{0, 5 * 1000 * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Waits while the report is written and sent (at most crash_wait and the
// time to write it) and while the user reads the message (as long as that
// takes); then this fault goes on like any other.
void park_behind_report(const ReportContext& ctx) {
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.config.crash_wait).count();
  const std::uint64_t budget = static_cast<std::uint64_t>(wait > 0 ? wait : 0) + PARK_SLACK_MS;
  const std::uint64_t start = tick_ms();
  for (;;) {
    const int phase = g_phase.load();
    if (phase == FINISHED) return;
    if (phase != TELLING && tick_ms() - start >= budget) return;
    nap_5ms();
  }
}

constexpr std::string_view NOT_SENT = NOT_SENT_TEXT;

std::atomic<void (*)()> g_before_native_send{nullptr};
std::atomic<int> g_end_waiters{0};

void on_fault(int sig, siginfo_t* info, void* uc_void) {
  const int saved_errno = errno;
  ReportContext* ctx = report_context_mut();
  if (ctx && info) {
    const std::uint32_t tid = current_thread_id();
    if (!ctx->native_taken.exchange(true)) {
      g_reporting_thread.store(tid);
      g_phase.store(WRITING);
      Message message;
      write_report(sig, info, static_cast<ucontext_t*>(uc_void), *ctx, message);
      if (auto hook = g_before_native_send.load()) hook();
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(ctx->config.crash_wait).count();
      NativeSend sent = NativeSend::NoSender;
      if (g_length != 0) sent = send_through_report_process(g_buffer, g_length, static_cast<std::uint64_t>(wait > 0 ? wait : 0));
      // Without the report process the sender thread is asked, and waited
      // for no longer than crash_wait: it may need a lock this thread holds.
      // It cannot take it in a forked copy of the process, nor from itself.
      if (sent == NativeSend::NoSender && g_length != 0 && native_handoff(g_buffer, g_length, ctx->config.crash_wait)) {
        sent = NativeSend::Sent;
      }
      if (sent != NativeSend::Sent) message.add(NOT_SENT);
      g_phase.store(TELLING);
      if (ctx->config.show_message) show_crash_message(message.text, message.length);
      g_phase.store(FINISHED);
    } else if (g_reporting_thread.load() != tid) {
      park_behind_report(*ctx);
    }
    // A fault while this thread writes the report goes straight on.
  }
  errno = saved_errno;
  quillmere::chain_signal(g_previous[sig], sig, info, uc_void);
}

void on_terminate() {
  g_terminating.store(true);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void wait_for_native_report() {
  const ReportContext* ctx = report_context();
  if (!ctx || g_phase.load() == NOT_STARTED || g_reporting_thread.load() == current_thread_id()) return;
  g_end_waiters.fetch_add(1);
  park_behind_report(*ctx);
}

void install_native_handlers() {
  // Loads the unwinder now, so nothing is loaded lazily inside a handler.
  void* warm[4];
  backtrace(warm, 4);
  if (g_probe_pipe[0] < 0 && ::pipe2(g_probe_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_probe_pipe[0] = g_probe_pipe[1] = -1;
  for (int sig : SIGNALS) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &g_previous[sig]);
  }
  g_previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace vlib::detail

namespace vlib::testing {
void set_before_native_send(void (*hook)()) { detail::g_before_native_send.store(hook); }
int native_report_waiters() { return detail::g_end_waiters.load(); }
}  // namespace vlib::testing
