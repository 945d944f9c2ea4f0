#pragma once

// The crash reporter's inner parts: the process-wide report context, the
// module table, the note ring, the report text and the sender. Exposed for
// the reporter's own sources and its tests; the program uses except.hpp.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

#include "vlib/except.hpp"

namespace vlib {

// ---- report context -------------------------------------------------------

inline constexpr std::size_t REPORT_LIMIT = 61440;
inline constexpr std::string_view TRUNCATION_MARKER = "\r\n... (truncated)\r\n";

struct ReportContext {
  ExceptConfig config;
  std::string header_head;     // up to and including "exception message : "
  std::string header_tail;     // the lines after the exception message
  std::string callstack_head;  // opens every callstack section
  std::vector<char16_t> caption;
  std::atomic<std::uint64_t> report_count{0};
  std::uint64_t start_tick = 0;  // monotonic milliseconds
  std::uint32_t main_thread_id = 0;
  long utc_offset_seconds = 0;  // local time = UTC + this, captured when built
  std::atomic<bool> native_taken{false};
};

// ASCII letters of the text, lower-cased, in order.
std::string project_letters(std::string_view text);

// The context texts for a configuration, from the running system.
std::unique_ptr<ReportContext> make_report_context(ExceptConfig config);
// Builds the process-wide context once; a later call drops its configuration.
void build_system_header(ExceptConfig config);
// The process-wide context, or null before it is built.
const ReportContext* report_context();
ReportContext* report_context_mut();

// Monotonic milliseconds (async-signal-safe).
std::uint64_t tick_ms();

// ---- unloaded images ------------------------------------------------------

inline constexpr std::size_t UNLOAD_TRACE_CAPACITY = 64;
inline constexpr std::size_t UNLOADED_NAME_UNITS = 32;

// An image that left the process. The system keeps no time stamp or
// checksum of an image here: they carry the unload time (Unix seconds) and
// the first four bytes of the image's build id (0 without one).
struct UnloadedImage {
  std::uint64_t base;
  std::uint64_t size;
  std::uint32_t sequence;
  std::uint32_t time_stamp;
  std::uint32_t checksum;
  char16_t name[UNLOADED_NAME_UNITS];  // ends in NUL
};

struct UnloadedLookup {
  std::optional<UnloadedImage> image;
  bool wrapped = false;     // older images were discarded
  std::uint64_t count = 0;  // elements of the trace
};

// The last UNLOAD_TRACE_CAPACITY images unloaded, in fixed storage; a new one
// takes the oldest one's place. Writers share a bounded spin lock; readers,
// the fault handler among them, never wait: a slot being written is skipped.
class UnloadTrace {
 public:
  // False when the lock could not be had in time (nothing is recorded).
  bool record(std::u16string_view name, std::uint64_t base, std::uint64_t size, std::uint32_t time_stamp,
              std::uint32_t checksum);
  // The image holding `address`; of overlapping ones the latest unloaded.
  UnloadedLookup find(std::uint64_t address) const;
  // Whether an image of that name, place and size is already recorded.
  bool holds(std::u16string_view name, std::uint64_t base, std::uint64_t size) const;

 private:
  struct Slot {
    std::atomic<std::uint32_t> version{0};  // odd while written
    UnloadedImage image{};
  };
  // A consistent copy of a slot not being written, else false.
  static bool copy_of(const Slot& slot, UnloadedImage& image);
  Slot slots_[UNLOAD_TRACE_CAPACITY];
  std::uint32_t next_ = 0;  // sequence of the next record, under the lock
  std::atomic<std::uint8_t> lock_{0};
};

UnloadTrace& unload_trace();
UnloadedLookup find_unloaded_module(std::uint64_t address);

// ---- module table ---------------------------------------------------------

struct ModuleEntry {
  char16_t name[48];  // NUL-padded; at most 47 units stored
  std::uint64_t base;
  std::uint64_t size;
  std::uint32_t checksum;  // the first four bytes of the build id, 0 without one
};

struct ModuleTotals {
  bool truncated = false;
  std::uint64_t loaded = 0;
  bool operator==(const ModuleTotals&) const = default;
};

inline constexpr std::size_t MODULE_TABLE_CAPACITY = 192;

// A fixed-size, allocation-free list of loaded modules with two published
// copies: readers never wait and always see a whole list.
class ModuleTable {
 public:
  struct Copy {
    ModuleEntry entries[MODULE_TABLE_CAPACITY];
    std::uint64_t count;
    std::uint64_t overflow;
  };

  // reason 1 = loaded, 2 = unloaded; anything else is ignored.
  void on_dll_notification(unsigned reason, std::u16string_view name, std::uint64_t base, std::uint64_t size,
                           std::uint32_t checksum = 0);
  // Replaces the whole list with `fresh` unless a notification came between
  // `generation_before` and now; false when it should be retried or gave up.
  // Images of the old list missing from `fresh` go to `departed`.
  enum class Publish { Done, Retry, GaveUp };
  Publish publish_refresh(const Copy& fresh, std::uint64_t generation_before, UnloadTrace* departed = nullptr);

  std::optional<ModuleEntry> find(std::uint64_t address) const;
  ModuleTotals totals() const;
  // Copies the published entries (at most cap) in table order; returns how many.
  std::size_t list(ModuleEntry* out, std::size_t cap) const;
  std::uint64_t missed() const { return missed_.load(); }
  std::uint64_t generation() const { return generation_.load(); }

  // Refresh's scratch copy, guard and requests (used by refresh_module_table):
  // requests counts the calls, covered the last one an enumeration began after.
  Copy scratch;
  std::atomic<std::uint8_t> refresh_guard{0};
  std::atomic<std::uint64_t> refresh_requests{0};
  std::atomic<std::uint64_t> refresh_covered{0};

 private:
  template <class F>
  bool read(F&& f) const;
  bool lock();
  void unlock() { lock_.store(0, std::memory_order_release); }

  Copy copies_[2];
  std::atomic<std::uint64_t> current_{~std::uint64_t{0}};
  mutable std::atomic<std::uint64_t> readers_[2] = {0, 0};
  std::atomic<std::uint8_t> lock_{0};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> missed_{0};
};

ModuleTable& module_table();
void on_dll_notification(unsigned reason, std::u16string_view name, std::uint64_t base, std::uint64_t size,
                         std::uint32_t checksum = 0);
std::optional<ModuleEntry> find_module(std::uint64_t address);
ModuleTotals module_table_totals();
// A module entry's name as UTF-8 (invalid units as U+FFFD).
std::string module_name(const ModuleEntry& entry);
// Reads the executable's own name (/proc/self/exe) for the module list.
void capture_executable_name();

// ---- notes ----------------------------------------------------------------

inline constexpr std::size_t NOTE_SLOTS = 32;
inline constexpr std::size_t NOTE_BYTES = 160;

class NoteRing {
 public:
  struct Slot {
    char text[NOTE_BYTES];
    std::uint64_t len;
    std::uint64_t seq;
    std::atomic<std::uint8_t> busy;
  };

  void write(std::string_view text);
  // Calls f(bytes, len) for each readable note, oldest first. Never waits; no allocation.
  template <class F>
  void read(F&& f) {
    std::uint64_t s = next_seq_.load(std::memory_order_acquire);
    std::uint64_t first = s > NOTE_SLOTS ? s - NOTE_SLOTS : 0;
    for (std::uint64_t i = first; i < s; ++i) {
      Slot& slot = slots_[i % NOTE_SLOTS];
      std::uint8_t expected = 0;
      if (!slot.busy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
      if (slot.seq == i + 1 && slot.len > 0) f(slot.text, slot.len < NOTE_BYTES ? slot.len : NOTE_BYTES);
      slot.busy.store(0, std::memory_order_release);
    }
  }
  std::vector<std::string> read_all();

 private:
  Slot slots_[NOTE_SLOTS];
  std::atomic<std::uint64_t> next_seq_{0};
};

NoteRing& note_ring();

// ---- report text ----------------------------------------------------------

// One line: CR LF / CR / LF become " / ", trimmed, at most 250 bytes.
std::string flatten_line(std::string_view text);
// The user's profile path and name replaced by "%USER%".
std::string scrub_user_paths(std::string_view text);
// Size-limited assembly of head, callstack, notes and modules.
std::string assemble_report(const std::string& a, const std::string& b, const std::string& c,
                            const std::string& d, bool scrub);
// The longest prefix of text that ends on a character boundary and is at most n bytes.
std::size_t utf8_boundary(std::string_view text, std::size_t n);
// "panic" or "handled" report from the process-wide context.
std::string build_report(std::string_view kind, std::string_view message, std::string_view location,
                         std::string_view frames);
// Invalid UTF-8 bytes replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// ---- sender ---------------------------------------------------------------

// Starts the "vlib-except" thread with its own copy of the configuration;
// false when it could not be started or did not answer in 5 s.
bool start_report_sender(const ExceptConfig& config);
// Whether this process has the sender (a forked copy of it has not).
bool report_sender_running();
// Queues the report and waits until its upload was tried or 6 s passed;
// on the sender thread itself it only queues. Dropped without a sender.
// True when it was sent within the wait.
bool submit_report(std::string text);
std::expected<void, VLibError> send_report(const ExceptConfig& config, std::string_view report);
// The upload address: the test override, else the environment's
// QUILLMERE_REPORT_URL captured at install, else the build setting.
std::string report_endpoint();
void capture_report_endpoint_from_environment();
// Async-signal-safe: hands a native report to the sender thread and waits
// up to `wait` for its upload; true when it was sent. False (no wait) when
// this process has no sender or the caller is the sender thread itself.
// Only for when the report process is missing: the thread may need the
// loader's or the allocator's lock that the faulting thread holds.
bool native_handoff(const char* data, std::size_t length, Duration wait);

namespace testing {
std::uint64_t reports_submitted();
// Runs on the sender thread before every upload.
void set_before_upload(void (*hook)());
// The sender thread, once started.
pthread_t sender_thread();
// Runs in the fault handler once the native report is written, before it
// is sent (async-signal-safe hooks only).
void set_before_native_send(void (*hook)());
// How many threads have waited for a native report before ending the process.
int native_report_waiters();
// Before installation: where the report process's helper is looked for
// instead of beside the program; a path that is not there makes the
// program fork a copy of itself instead.
void set_report_helper(std::string path);
}  // namespace testing

}  // namespace vlib
