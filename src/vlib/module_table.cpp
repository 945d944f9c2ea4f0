/*
 * Keeps a list of the loaded modules that can be read without taking the table's lock, and a ring
 * of images that have been unloaded. The list exists in two copies: a writer takes the lock, fills
 * the copy that is not current and then switches the index, while readers count themselves in on
 * the copy they use. The list changes through load and unload notifications or through a full
 * enumeration of the process's objects. Images that disappear between two enumerations go into the
 * ring, whose slots carry version numbers so that a reader can discard a half-written one.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <immintrin.h>

#include "base/runtime_library.hpp"
#include "vlib/except_report.hpp"

namespace vlib {

namespace {

constexpr int SPIN_ROUNDS = 1000000;
// Value of the current index meaning that no list has been published; read() then fails and a
// writer starts from an empty list.
constexpr std::uint64_t NONE = ~std::uint64_t{0};

ModuleTable g_table;
UnloadTrace g_unloaded;
// Stands in for the executable's name, which the enumeration reports as empty. While it is still
// blank, "?" is used.
char g_exe_name[256] = {0};

// Gives up after SPIN_ROUNDS tries and returns false instead of waiting forever, so callers must
// handle failure and may release the lock only after true.
bool spin_lock(std::atomic<std::uint8_t>& lock) {
  for (int i = 0; i < SPIN_ROUNDS; ++i) {
    // Set again on each round because a failed exchange overwrites it with the value found in the
    // lock.
    std::uint8_t expected = 0;
    if (lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return true;
    _mm_pause();
  }
  return false;
}

std::uint32_t unix_seconds_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint32_t>(now.tv_sec);
}

std::u16string_view name_units(const ModuleEntry& e) {
  std::size_t n = 0;
  while (n < 48 && e.name[n] != 0) ++n;
  return std::u16string_view(e.name, n);
}

// Comparing the whole name array works because fill_name zeroes the units after the name. The
// checksum takes no part.
bool same_image(const ModuleEntry& a, const ModuleEntry& b) {
  return a.base == b.base && a.size == b.size && std::memcmp(a.name, b.name, sizeof a.name) == 0;
}

void fill_name(ModuleEntry& e, std::u16string_view name) {
  std::memset(e.name, 0, sizeof e.name);
  // Cuts at 47 units so that a zero always follows the name; a name of 60 units keeps its first
  // 47.
  std::size_t n = std::min<std::size_t>(name.size(), 47);
  for (std::size_t i = 0; i < n; ++i) e.name[i] = name[i];
}

void fill_name_ascii(ModuleEntry& e, std::string_view name) {
  std::u16string wide;
  auto units = to_wide_nul(name);
  // Leaves out the last converted unit, the terminator, as fill_name supplies its own zeros.
  wide.assign(units.begin(), units.end() - 1);
  fill_name(e, wide);
}

std::string_view base_name(const char* path) {
  std::string_view p(path ? path : "");
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

// Runs f on the current copy while holding a reader count on it, which keeps writers from
// refilling that copy. Returns false without calling f when nothing is published or both attempts
// met a switch, so callers must set their results to a default first.
template <class F>
bool ModuleTable::read(F&& f) const {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::uint64_t cur = current_.load(std::memory_order_acquire);
    if (cur == NONE) return false;
    readers_[cur].fetch_add(1, std::memory_order_acq_rel);
    // A writer may have switched copies between the load and the count, and the count may then be
    // too late to hold it off. The copy is used only if it is still current; otherwise the count
    // is taken back and the new index tried.
    if (current_.load(std::memory_order_acquire) == cur) {
      f(copies_[cur]);
      readers_[cur].fetch_sub(1, std::memory_order_release);
      return true;
    }
    readers_[cur].fetch_sub(1, std::memory_order_release);
  }
  return false;
}

bool ModuleTable::lock() { return spin_lock(lock_); }

// ---- unloaded images --------------------------------------------------------

bool UnloadTrace::record(std::u16string_view name, std::uint64_t base, std::uint64_t size, std::uint32_t time_stamp,
                         std::uint32_t checksum) {
  if (!spin_lock(lock_)) return false;
  // The sequence number both picks the slot and tells the age of a record: once the ring is full,
  // each new record replaces the oldest.
  const std::uint32_t sequence = next_++;
  Slot& slot = slots_[sequence % UNLOAD_TRACE_CAPACITY];
  const std::uint32_t version = slot.version.load(std::memory_order_relaxed);
  // An odd version marks the slot as being written. A slot at 4 goes to 5 here and to 6 when the
  // image is complete; the fence keeps the image writes from becoming visible ahead of the odd
  // value.
  slot.version.store(version + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  UnloadedImage& image = slot.image;
  image.base = base;
  image.size = size;
  image.sequence = sequence;
  image.time_stamp = time_stamp;
  image.checksum = checksum;
  std::memset(image.name, 0, sizeof image.name);
  const std::size_t n = std::min<std::size_t>(name.size(), UNLOADED_NAME_UNITS - 1);
  for (std::size_t i = 0; i < n; ++i) image.name[i] = name[i];
  slot.version.store(version + 2, std::memory_order_release);
  lock_.store(0, std::memory_order_release);
  return true;
}

// Copies a slot without the lock. The copy counts only if the version was even before and is
// unchanged after; on false the contents of image must not be used.
bool UnloadTrace::copy_of(const Slot& slot, UnloadedImage& image) {
  const std::uint32_t before = slot.version.load(std::memory_order_acquire);
  if (before % 2 != 0) return false;
  std::memcpy(&image, &slot.image, sizeof image);
  // Keeps the second version load from moving ahead of the copy, which would let a change during
  // the copy go unnoticed.
  std::atomic_thread_fence(std::memory_order_acquire);
  return slot.version.load(std::memory_order_relaxed) == before;
}

// Looks through every slot, since addresses are reused and several unloaded images may cover the
// same one; the highest sequence, the latest unload, wins. Slots being written or still blank are
// skipped.
UnloadedLookup UnloadTrace::find(std::uint64_t address) const {
  UnloadedLookup out;
  out.count = UNLOAD_TRACE_CAPACITY;
  for (const Slot& slot : slots_) {
    UnloadedImage image;
    if (!copy_of(slot, image)) continue;
    if (image.base == 0 || image.size == 0) continue;
    if (std::find(image.name, image.name + UNLOADED_NAME_UNITS, u'\0') == image.name + UNLOADED_NAME_UNITS) continue;
    // Sequences start over the ring's slots in order, so a number at or above the capacity shows
    // that older records have been replaced.
    if (image.sequence >= out.count) out.wrapped = true;
    // One unsigned comparison checks both ends: with base 0x1000 and size 0x200, address 0xFFF
    // wraps to a huge value and fails, 0x11FF gives 0x1FF and passes.
    if (address - image.base < image.size && (!out.image || image.sequence > out.image->sequence)) out.image = image;
  }
  return out;
}

// Lets the code that notices an unload avoid recording it twice, as both tracked_dlclose and
// publish_refresh may see the same one.
bool UnloadTrace::holds(std::u16string_view name, std::uint64_t base, std::uint64_t size) const {
  for (const Slot& slot : slots_) {
    UnloadedImage image;
    if (!copy_of(slot, image)) continue;
    if (image.base != base || image.size != size) continue;
    const std::size_t n = std::min<std::size_t>(name.size(), UNLOADED_NAME_UNITS - 1);
    // The name is cut to the length record() would store, and the zero after it is checked so that
    // a stored longer name with the same beginning does not match.
    if (std::u16string_view(image.name, n) == name.substr(0, n) && image.name[n] == 0) return true;
  }
  return false;
}

UnloadTrace& unload_trace() { return g_unloaded; }

UnloadedLookup find_unloaded_module(std::uint64_t address) { return g_unloaded.find(address); }

// Applies one load (reason 1) or unload (reason 2) to the table; other reasons are ignored. If the
// lock or the spare copy does not come free in time, the change is dropped and counted in missed_.
void ModuleTable::on_dll_notification(unsigned reason, std::u16string_view name, std::uint64_t base,
                                      std::uint64_t size, std::uint32_t checksum) {
  if (reason != 1 && reason != 2) return;
  ModuleEntry entry{};
  if (reason == 1) {
    fill_name(entry, name);
    entry.base = base;
    entry.size = size;
    entry.checksum = checksum;
  }
  if (!lock()) {
    missed_.fetch_add(1);
    return;
  }
  std::uint64_t cur = current_.load(std::memory_order_acquire);
  // Gives 1 when copy 0 is current, and 0 when copy 1 is current or nothing is published.
  std::uint64_t spare = cur == 0 ? 1 : 0;
  int rounds = 0;
  // Readers that entered before the last switch may still be using the spare copy, so it must not
  // be written until their count falls to zero.
  while (readers_[spare].load(std::memory_order_acquire) != 0) {
    if (++rounds >= SPIN_ROUNDS) {
      unlock();
      missed_.fetch_add(1);
      return;
    }
    _mm_pause();
  }
  Copy& dst = copies_[spare];
  if (cur == NONE) {
    dst.count = 0;
    dst.overflow = 0;
  } else {
    const Copy& src = copies_[cur];
    std::memcpy(dst.entries, src.entries, sizeof(ModuleEntry) * src.count);
    dst.count = src.count;
    dst.overflow = src.overflow;
  }
  // Modules are matched by base address alone. A load whose base is already listed changes no
  // entry, which makes a repeated notification harmless to the count.
  auto found = std::find_if(dst.entries, dst.entries + dst.count, [&](const ModuleEntry& e) { return e.base == base; });
  if (reason == 1) {
    if (found == dst.entries + dst.count) {
      if (dst.count == MODULE_TABLE_CAPACITY) {
        // A full table only counts further modules; totals() adds them to the listed ones.
        ++dst.overflow;
      } else {
        dst.entries[dst.count++] = entry;
      }
    }
  } else if (found != dst.entries + dst.count) {
    // Closes the gap and keeps the order. With 5 entries and index 2 removed, 5 - 2 - 1 = 2
    // entries move down; the ranges overlap, hence memmove.
    std::memmove(found, found + 1, sizeof(ModuleEntry) * (dst.entries + dst.count - found - 1));
    --dst.count;
  } else if (dst.overflow > 0) {
    // An unlisted base is taken to be one of the modules that did not fit.
    --dst.overflow;
  }
  current_.store(spare, std::memory_order_release);
  // Tells a refresh that enumerated before this change that its list is out of date.
  generation_.fetch_add(1);
  unlock();
}

// Replaces the whole list with fresh, unless the table changed after generation_before was read:
// that yields Retry, and the caller must enumerate again. GaveUp means the lock or the spare copy
// was busy; unlike on_dll_notification, this does not wait for readers.
ModuleTable::Publish ModuleTable::publish_refresh(const Copy& fresh, std::uint64_t generation_before,
                                                  UnloadTrace* departed) {
  if (!lock()) return Publish::GaveUp;
  std::uint64_t cur = current_.load(std::memory_order_acquire);
  std::uint64_t spare = cur == 0 ? 1 : 0;
  if (readers_[spare].load(std::memory_order_acquire) != 0) {
    unlock();
    return Publish::GaveUp;
  }
  if (generation_.load() != generation_before) {
    unlock();
    return Publish::Retry;
  }
  if (departed && cur != NONE) {
    // No loader tells of unloads here: whatever the new list lacks has gone.
    const std::uint32_t now = unix_seconds_now();
    // The current copy is compared, not the spare, which may hold an older list. It stays
    // unchanged here because writers need the lock held by this call. The trace's own lock is
    // taken inside the table's lock, so code holding the trace lock must not ask for the table's.
    const Copy& before = copies_[cur];
    for (std::uint64_t i = 0; i < before.count; ++i) {
      const ModuleEntry& e = before.entries[i];
      const ModuleEntry* end = fresh.entries + fresh.count;
      if (std::find_if(fresh.entries, end, [&](const ModuleEntry& f) { return same_image(f, e); }) == end &&
          !departed->holds(name_units(e), e.base, e.size)) {
        departed->record(name_units(e), e.base, e.size, now, e.checksum);
      }
    }
  }
  Copy& dst = copies_[spare];
  std::memcpy(dst.entries, fresh.entries, sizeof(ModuleEntry) * fresh.count);
  dst.count = fresh.count;
  dst.overflow = fresh.overflow;
  current_.store(spare, std::memory_order_release);
  generation_.fetch_add(1);
  unlock();
  return Publish::Done;
}

std::optional<ModuleEntry> ModuleTable::find(std::uint64_t address) const {
  std::optional<ModuleEntry> out;
  read([&](const Copy& c) {
    for (std::uint64_t i = 0; i < c.count; ++i) {
      const ModuleEntry& e = c.entries[i];
      // Checking the lower bound first and then subtracting avoids computing base + size, which
      // could overflow. The end address itself is outside.
      if (e.base <= address && address - e.base < e.size) {
        out = e;
        return;
      }
    }
  });
  return out;
}

// Keeps the default ModuleTotals when read() fails. The total includes modules that did not fit,
// and the flag says whether there are some.
ModuleTotals ModuleTable::totals() const {
  ModuleTotals t;
  read([&](const Copy& c) { t = ModuleTotals{c.overflow != 0, c.count + c.overflow}; });
  return t;
}

// Copies at most cap entries, so out must have room for that many; returns the number written, 0
// when no list could be read.
std::size_t ModuleTable::list(ModuleEntry* out, std::size_t cap) const {
  std::size_t n = 0;
  read([&](const Copy& c) {
    n = std::min<std::size_t>(c.count, cap);
    std::memcpy(out, c.entries, sizeof(ModuleEntry) * n);
  });
  return n;
}

ModuleTable& module_table() { return g_table; }

void on_dll_notification(unsigned reason, std::u16string_view name, std::uint64_t base, std::uint64_t size,
                         std::uint32_t checksum) {
  g_table.on_dll_notification(reason, name, base, size, checksum);
}

std::optional<ModuleEntry> find_module(std::uint64_t address) { return g_table.find(address); }
ModuleTotals module_table_totals() { return g_table.totals(); }

// Converts the stored UTF-16 name to UTF-8, stopping at the first zero unit or after 48.
std::string module_name(const ModuleEntry& entry) {
  std::size_t n = 0;
  while (n < 48 && entry.name[n] != 0) ++n;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = entry.name[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && entry.name[i + 1] >= 0xDC00 && entry.name[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of i skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (entry.name[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner, such as one left when fill_name cut the name inside a
      // pair, becomes the replacement character.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

void capture_executable_name() {
  char path[4096];
  // readlink writes no terminator, so one byte is held back for the zero stored below. On failure
  // the name stays as it was.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = 0;
  std::string_view name = base_name(path);
  std::size_t k = std::min(name.size(), sizeof g_exe_name - 1);
  std::memcpy(g_exe_name, name.data(), k);
  g_exe_name[k] = 0;
}

namespace {

// State passed through dl_iterate_phdr to collect. visited counts every object reported, seen
// those with a loadable image, including ones the copy had no room for.
struct Enumeration {
  ModuleTable::Copy* copy;
  std::uint64_t seen = 0;
  std::uint64_t visited = 0;
};

// Image span of one loaded object from its PT_LOAD segments.
bool image_span(const dl_phdr_info* info, std::uint64_t& base, std::uint64_t& size) {
  // These starting values leave hi below lo when there is no PT_LOAD segment, which the check
  // after the loop reports as false. Segments at 0 with size 0x1000 and at 0x3000 with size 0x800
  // give lo 0 and hi 0x3800.
  std::uint64_t lo = ~std::uint64_t{0}, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    lo = std::min<std::uint64_t>(lo, ph.p_vaddr);
    hi = std::max<std::uint64_t>(hi, ph.p_vaddr + ph.p_memsz);
  }
  if (hi <= lo) return false;
  // dlpi_addr is the load offset, not the start of the image: an executable linked at 0x400000 can
  // have offset 0, and the base is then lo itself.
  base = info->dlpi_addr + lo;
  size = hi - lo;
  return true;
}

// The first four bytes of the object's GNU build id, read from its notes
// while it is mapped; 0 without one.
std::uint32_t build_id_prefix(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const std::uint64_t align = ph.p_align == 8 ? 8 : 4;
    // Rounds up to the note alignment: 5 becomes 8 when align is 4.
    const auto pad = [align](std::uint64_t n) { return (n + align - 1) / align * align; };
    const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    const unsigned char* end = p + ph.p_memsz;
    while (end - p >= static_cast<std::ptrdiff_t>(sizeof(ElfW(Nhdr)))) {
      ElfW(Nhdr) note;
      // Copied out so that the header need not be aligned in memory.
      std::memcpy(&note, p, sizeof note);
      const unsigned char* name = p + sizeof note;
      const unsigned char* desc = name + pad(note.n_namesz);
      // Stops on a note whose sizes run past the segment, before its name or contents are read.
      if (desc > end || end - desc < static_cast<std::ptrdiff_t>(note.n_descsz)) break;
      // The name size of 4 counts "GNU" and its terminating zero.
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
          note.n_descsz >= 4) {
        // Puts the first byte highest, so the number reads like the id in hex: 12 34 56 78 gives
        // 0x12345678.
        return (std::uint32_t{desc[0]} << 24) | (std::uint32_t{desc[1]} << 16) | (std::uint32_t{desc[2]} << 8) |
               desc[3];
      }
      p = desc + pad(note.n_descsz);
    }
  }
  return 0;
}

// Called by dl_iterate_phdr for each object. It returns 0 on every path, even for skipped objects
// or a full copy, because another value would end the enumeration.
int collect(dl_phdr_info* info, std::size_t, void* data) {
  auto* e = static_cast<Enumeration*>(data);
  bool first = e->visited++ == 0;
  std::uint64_t base = 0, size = 0;
  if (!image_span(info, base, size)) return 0;
  std::string_view name = base_name(info->dlpi_name);
  if (name.empty()) {
    if (!first) return 0;  // only the first object, the executable, has no name
    name = g_exe_name[0] ? std::string_view(g_exe_name) : std::string_view("?");
  }
  // Counted before the capacity check, so that rebuild can work out how many modules did not fit.
  ++e->seen;
  if (e->copy->count == MODULE_TABLE_CAPACITY) return 0;
  ModuleEntry& entry = e->copy->entries[e->copy->count];
  fill_name_ascii(entry, name);
  entry.base = base;
  entry.size = size;
  entry.checksum = build_id_prefix(info);
  ++e->copy->count;
  return 0;
}

void snapshot(ModuleTable::Copy& copy) {
  copy.count = 0;
  copy.overflow = 0;
  Enumeration e{&copy};
  dl_iterate_phdr(collect, &e);
}

}  // namespace

namespace {

// Enumerates into the shared scratch copy and publishes it, at most four times while notifications
// keep changing the table. The scratch copy has no lock of its own, so the caller must hold
// refresh_guard.
void rebuild(ModuleTable& t) {
  for (int round = 0; round < 4; ++round) {
    // Must be read before the enumeration, so that a change made during it is noticed at
    // publishing.
    std::uint64_t gen = t.generation();
    t.scratch.count = 0;
    t.scratch.overflow = 0;
    Enumeration e{&t.scratch};
    dl_iterate_phdr(collect, &e);
    t.scratch.overflow = e.seen > MODULE_TABLE_CAPACITY ? e.seen - MODULE_TABLE_CAPACITY : 0;
    if (t.publish_refresh(t.scratch, gen, &g_unloaded) != ModuleTable::Publish::Retry) break;
  }
}

void nap() {
  timespec ts{0, 100 * 1000};
  nanosleep(&ts, nullptr);
}

}  // namespace

// One refresh runs at a time. Every call is a request; the running refresh
// goes round again while requests came in during its enumeration, and a
// caller returns once an enumeration that began after its request is out,
// so a library opened just before the call is in the table when it returns.
void refresh_module_table() {
  ModuleTable& t = g_table;
  // A forked copy of the process has no thread running the refresh it may
  // have inherited half done.
  static const int forks_reset = pthread_atfork(nullptr, nullptr, [] { g_table.refresh_guard.store(0); });
  (void)forks_reset;
  // Tickets start at 1 and are covered once refresh_covered reaches them.
  const std::uint64_t ticket = t.refresh_requests.fetch_add(1) + 1;
  for (;;) {
    if (t.refresh_covered.load() >= ticket) return;
    if (t.refresh_guard.exchange(1) == 0) {
      for (;;) {
        // Read before the enumeration starts, so that only requests it surely serves are marked
        // covered. If ticket 3 arrives while a round that read 2 is running, covered becomes 2 and
        // another round follows.
        const std::uint64_t asked = t.refresh_requests.load();
        rebuild(t);
        t.refresh_covered.store(asked);
        if (t.refresh_requests.load() == asked) break;
      }
      // A request after the last look finds the guard free, or is covered.
      t.refresh_guard.store(0);
      // Goes back to the ticket check, which now finds this caller's request covered.
      continue;
    }
    nap();
  }
}

// Closes the handle, records each image that vanished and refreshes the table, then returns
// dlclose's own result. Comparing lists also handles a close that unloads nothing, since no image
// is then missing.
int tracked_dlclose(void* handle) {
  // The whole list before and after: the libraries the handle's object
  // needed may leave with it.
  auto before = std::make_unique<ModuleTable::Copy>();
  // Names, sizes and build ids must be gathered before dlclose, as they cannot be read once the
  // image is unmapped.
  snapshot(*before);
  const int rc = dlclose(handle);
  auto after = std::make_unique<ModuleTable::Copy>();
  snapshot(*after);
  const std::uint32_t now = unix_seconds_now();
  const ModuleEntry* begin = after->entries;
  const ModuleEntry* end = begin + after->count;
  for (std::uint64_t i = 0; i < before->count; ++i) {
    const ModuleEntry& e = before->entries[i];
    if (std::find_if(begin, end, [&](const ModuleEntry& a) { return same_image(a, e); }) != end) continue;
    // A refresh on another thread may have noticed the same unload and recorded it already.
    if (!g_unloaded.holds(name_units(e), e.base, e.size)) {
      g_unloaded.record(name_units(e), e.base, e.size, now, e.checksum);
    }
  }
  // Comes after the recording, so that publish_refresh finds these images in the trace and does
  // not add them again.
  refresh_module_table();
  return rc;
}

// Connects the table to the library loader: an opened library triggers a refresh, and closing goes
// through tracked_dlclose.
void install_library_hooks() {
  quillmere::set_library_hooks({.opened = refresh_module_table, .close = tracked_dlclose});
}

}  // namespace vlib
