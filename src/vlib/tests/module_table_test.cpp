/*
 * Tests the table of loaded modules and the ring of unloaded images, first on private instances
 * fed by hand, then on the process's own. Notifications and whole refreshes change the table, and
 * lookups go by address. A notification also moves a generation number, by which a refresh learns
 * that its copy is stale. Images dropped by a refresh or a close go into the trace, which is
 * searched by address too. The tests that open real libraries share process-wide state, so they
 * install the hooks before the opens they watch.
 */
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>

#include "base/runtime_library.hpp"
#include "base/sonames.hpp"
#include "vlib/except.hpp"
#include "vlib/except_report.hpp"
#include "vlib/http.hpp"
#include "command_output.hpp"

namespace vlib {
namespace {

using testing::command_output;

// Widens unit by unit, which is enough for these ASCII names. The address of this function also
// serves below as one that lies inside the test binary.
std::u16string name_of(int i) {
  std::string s = "lib" + std::to_string(i) + ".so";
  return std::u16string(s.begin(), s.end());
}

// Image i covers 0x1000 bytes from 0x10000 * (i + 1), so no two images overlap: image 0 is 0x10000
// to 0x10FFF, image 1 starts at 0x20000. The leading 1 is the load reason; the tests pass 2 for an
// unload.
void load(ModuleTable& t, int i) { t.on_dll_notification(1, name_of(i), 0x10000u * (i + 1), 0x1000); }

// Returns the names in table order. The buffer has room for a full table, so nothing is lost in
// the listing itself.
std::vector<std::string> names(const ModuleTable& t) {
  std::vector<ModuleEntry> e(MODULE_TABLE_CAPACITY);
  std::size_t n = t.list(e.data(), e.size());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(module_name(e[i]));
  return out;
}

TEST(ModuleTable, NothingPublishedIsEmpty) {
  auto t = std::make_unique<ModuleTable>();
  EXPECT_EQ(t->totals(), (ModuleTotals{false, 0}));
  EXPECT_FALSE(t->find(0x10000).has_value());
}

TEST(ModuleTable, FullTableCountsOverflowAndUnloadsShrinkIt) {
  auto t = std::make_unique<ModuleTable>();
  // One load more than the table has room for: 192 images are listed and the last is only counted,
  // so the total is 193 and the table reports itself truncated.
  for (int i = 0; i < 193; ++i) load(*t, i);
  EXPECT_EQ(t->totals(), (ModuleTotals{true, 193}));
  EXPECT_FALSE(t->find(0x10000u * 193).has_value());  // the 193rd is not listed
  // The last byte of the last listed image, number 191, whose base is 0x10000 * 192.
  EXPECT_TRUE(t->find(0x10000u * 192 + 0xFFF).has_value());
  // The overflow is now 2 and the total 194. The unload that follows names a base that is not
  // listed, so it can only lower the overflow, which brings the total back to 193.
  load(*t, 193);
  t->on_dll_notification(2, u"", 0xDEAD0000, 0);  // not listed: one of the unlisted
  EXPECT_EQ(t->totals(), (ModuleTotals{true, 193}));
  // The first of these two unloads takes the overflow from 1 to 0 and the second must leave it
  // there. The 192 listed images are untouched, and the table no longer counts as truncated.
  t->on_dll_notification(2, u"", 0xDEAD0000, 0);
  t->on_dll_notification(2, u"", 0xDEAD0000, 0);  // overflow already 0
  EXPECT_EQ(t->totals(), (ModuleTotals{false, 192}));
}

TEST(ModuleTable, DuplicateBaseStillPublishes) {
  auto t = std::make_unique<ModuleTable>();
  load(*t, 0);
  std::uint64_t gen = t->generation();
  // The same base as image 0 with another name and a larger size. The listed entry is kept as it
  // was, yet the generation still goes up by one.
  t->on_dll_notification(1, u"other.so", 0x10000, 0x5000);
  EXPECT_EQ(t->generation(), gen + 1);
  EXPECT_EQ(names(*t), std::vector<std::string>{"lib0.so"});
  // One byte past the first image's 0x1000 bytes, but inside the 0x5000 of the second load, so a
  // hit would mean that the size had been replaced.
  EXPECT_FALSE(t->find(0x11000).has_value());  // the first size stays
}

TEST(ModuleTable, RemovalKeepsOrderAndNamesAreCut) {
  auto t = std::make_unique<ModuleTable>();
  for (int i = 0; i < 5; ++i) load(*t, i);
  // An unload is matched by its base alone, here that of lib0.so; the empty name and zero size
  // play no part.
  t->on_dll_notification(2, u"", 0x10000, 0);
  EXPECT_EQ(names(*t), (std::vector<std::string>{"lib1.so", "lib2.so", "lib3.so", "lib4.so"}));
  // Of the 60 units given, 47 are kept.
  t->on_dll_notification(1, std::u16string(60, u'n'), 0x900000, 0x10);
  EXPECT_EQ(names(*t).back(), std::string(47, 'n'));
  // Reason 7 is neither a load nor an unload, so the count stays at the four remaining images plus
  // the long-named one.
  t->on_dll_notification(7, u"ignored", 0xA00000, 0x10);
  EXPECT_EQ(names(*t).size(), 5u);
}

TEST(ModuleTable, RefreshRetriesWhenANotificationIntervenes) {
  auto t = std::make_unique<ModuleTable>();
  auto fresh = std::make_unique<ModuleTable::Copy>();
  fresh->count = 0;
  fresh->overflow = 0;
  // The generation is read before the load, as a refresh would read it before listing the modules.
  // Publishing the older copy would wipe out lib0.so, so it is refused with Retry.
  std::uint64_t gen = t->generation();
  load(*t, 0);
  EXPECT_EQ(t->publish_refresh(*fresh, gen), ModuleTable::Publish::Retry);
  // With the current generation the same empty copy is accepted and replaces the whole table,
  // lib0.so included.
  EXPECT_EQ(t->publish_refresh(*fresh, t->generation()), ModuleTable::Publish::Done);
  EXPECT_TRUE(names(*t).empty());
}

TEST(ModuleTable, ProcessTableNamesTheBinaryAndItsLibraries) {
  capture_executable_name();
  refresh_module_table();
  // Any address within an image finds its module, so a function's address is enough to identify
  // the binary or library that holds it.
  auto self = find_module(reinterpret_cast<std::uint64_t>(&name_of));
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(module_name(*self), "vlib_except_tests");
  // Not a function a sanitizer intercepts, so it is libc's own.
  auto libc = find_module(reinterpret_cast<std::uint64_t>(&gnu_get_libc_version));
  ASSERT_TRUE(libc.has_value());
  EXPECT_EQ(module_name(*libc), quillmere::soname::LIBC);
  EXPECT_FALSE(module_table_totals().truncated);
}

// Looks in the process-wide table as it stands and requests no refresh, so a hit after an open
// shows that the open itself entered the library.
bool listed(std::string_view name) {
  auto entries = std::make_unique<ModuleEntry[]>(MODULE_TABLE_CAPACITY);
  const std::size_t n = module_table().list(entries.get(), MODULE_TABLE_CAPACITY);
  for (std::size_t i = 0; i < n; ++i) {
    if (module_name(entries[i]) == name) return true;
  }
  return false;
}

// Whatever the program opens at run time is in the table at once: by path
// or by soname, and the HTTP library that opens itself on first use.
TEST(ModuleTable, TheLoaderEntersEveryLibraryItOpens) {
  install_library_hooks();
  auto webp = quillmere::RuntimeLibrary::open(quillmere::soname::LIBWEBP);
  ASSERT_TRUE(webp.has_value()) << webp.error();
  void* sym = webp->find("WebPGetDecoderVersion");
  ASSERT_NE(sym, nullptr);
  auto m = find_module(reinterpret_cast<std::uint64_t>(sym));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(module_name(*m), quillmere::soname::LIBWEBP);

  // The check after http_session proves something only if the library was not listed before it, so
  // no earlier test in the same process may have opened it.
  ASSERT_FALSE(listed(quillmere::soname::LIBCURL));
  ASSERT_TRUE(http_session().has_value());
  EXPECT_TRUE(listed(quillmere::soname::LIBCURL));
}

// Libraries opened on several threads at once, while other threads refresh
// the table as the decode workers do before every page, are each in the
// table as soon as their open returns.
TEST(ModuleTable, LibrariesOpenedOnSeveralThreadsAtOnceAreEachListed) {
  install_library_hooks();
  // mkdtemp writes the final name over the X's, so this must be a writable array, and the path may
  // be built from it only afterwards.
  char dir_template[] = "/tmp/vlib-modules-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  constexpr int OPENERS = 4;
  constexpr int EACH = 4;
  constexpr int REFRESHERS = 4;
  // Copies of one library under names of their own: each is a load of its own.
  for (int t = 0; t < OPENERS; ++t) {
    for (int i = 0; i < EACH; ++i) {
      std::filesystem::copy_file(VLIB_UNLOAD_PROBE, dir / fmt::format("libprobe-{}-{}.so", t, i));
    }
  }
  std::atomic<int> ready{0};
  std::atomic<int> openers_left{OPENERS};
  // One list for each opener, so the threads need no lock. The main thread reads them after
  // joining.
  std::vector<std::vector<std::string>> misses(OPENERS);
  std::vector<std::thread> threads;
  // Each thread counts itself in and spins until all eight have arrived, so that the opens and
  // refreshes really overlap. With fewer threads than the sum expects, it would spin for ever.
  auto start_together = [&] {
    ready.fetch_add(1);
    while (ready.load() < OPENERS + REFRESHERS) {
    }
  };
  for (int t = 0; t < REFRESHERS; ++t) {
    threads.emplace_back([&] {
      start_together();
      while (openers_left.load() > 0) refresh_module_table();
    });
  }
  for (int t = 0; t < OPENERS; ++t) {
    // The opener's number is captured by value, because the loop variable changes while the
    // threads run.
    threads.emplace_back([&, t] {
      start_together();
      for (int i = 0; i < EACH; ++i) {
        const std::string name = fmt::format("libprobe-{}-{}.so", t, i);
        // Kept open: leaving, it would enter the process's unload trace,
        // which other tests of this process read.
        auto library = quillmere::RuntimeLibrary::open((dir / name).string());
        if (!library) {
          misses[t].push_back(library.error());
          // Goes on to the next library instead of leaving the thread, so that the countdown after
          // the loop is still reached.
          continue;
        }
        const auto m = find_module(reinterpret_cast<std::uint64_t>(library->find("unload_probe_answer")));
        if (!m || module_name(*m) != name) misses[t].push_back(name + " is not in the table");
      }
      // The refreshers run until this reaches zero; an opener that skipped it would leave the
      // joins below waiting for ever.
      openers_left.fetch_sub(1);
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < OPENERS; ++t) EXPECT_TRUE(misses[t].empty()) << fmt::format("{}", fmt::join(misses[t], "\n"));
  // The libraries may still be mapped. Linux keeps the contents of an unlinked file until its last
  // mapping is gone.
  std::filesystem::remove_all(dir);
}

// Stops at the NUL or at the end of the array, whichever comes first. The narrowing cast is right
// only for ASCII names, which is all these tests use.
std::string unloaded_name(const UnloadedImage& image) {
  std::string out;
  for (std::size_t i = 0; i < UNLOADED_NAME_UNITS && image.name[i] != 0; ++i) out += static_cast<char>(image.name[i]);
  return out;
}

TEST(UnloadTrace, LatestImageWinsAndTheRingForgetsTheOldest) {
  auto trace = std::make_unique<UnloadTrace>();
  UnloadedLookup none = trace->find(0x5000);
  EXPECT_FALSE(none.image.has_value());
  EXPECT_FALSE(none.wrapped);
  // The count is the size of the ring, not the number of images recorded, so it is the same for an
  // empty trace.
  EXPECT_EQ(none.count, UNLOAD_TRACE_CAPACITY);

  // Two images once at the same place: the later unload owns the address.
  ASSERT_TRUE(trace->record(u"old.so", 0x10000, 0x4000, 100, 0xAAAA0000));
  ASSERT_TRUE(trace->record(u"new.so", 0x12000, 0x4000, 200, 0xBBBB0000));
  ASSERT_TRUE(trace->record(std::u16string(40, u'n'), 0x90000, 0x1000, 300, 0));
  struct Row {
    std::uint64_t address;
    const char* name;  // null: no image
  };
  const std::string cut(UNLOADED_NAME_UNITS - 1, 'n');  // a name keeps its last unit for the NUL
  const Row rows[] = {{0x10000, "old.so"}, {0x11FFF, "old.so"}, {0x12000, "new.so"}, {0x13FFF, "new.so"},
                      {0x15FFF, "new.so"}, {0x16000, nullptr},  {0xFFFF, nullptr},   {0x90FFF, cut.c_str()}};
  for (const Row& row : rows) {
    const UnloadedLookup got = trace->find(row.address);
    // Fatal on a mismatch, because the name check below dereferences the image.
    ASSERT_EQ(got.image.has_value(), row.name != nullptr) << std::hex << row.address;
    if (row.name) {
      EXPECT_EQ(unloaded_name(*got.image), row.name) << std::hex << row.address;
    }
    EXPECT_FALSE(got.wrapped);
  }
  const UnloadedImage newer = *trace->find(0x13000).image;
  EXPECT_EQ(newer.base, 0x12000u);
  // Sequence numbers start at 0, so the second record has 1.
  EXPECT_EQ(newer.sequence, 1u);
  EXPECT_EQ(newer.time_stamp, 200u);
  EXPECT_EQ(newer.checksum, 0xBBBB0000u);

  // A full ring: the first images are gone, the trace says it wrapped.
  for (std::size_t i = 0; i < UNLOAD_TRACE_CAPACITY - 2; ++i) {
    ASSERT_TRUE(trace->record(u"filler.so", 0x1000000 + i * 0x1000, 0x1000, 400, 0));
  }
  const UnloadedLookup lost = trace->find(0x10000);
  EXPECT_FALSE(lost.image.has_value());
  EXPECT_TRUE(lost.wrapped);
  EXPECT_EQ(lost.count, UNLOAD_TRACE_CAPACITY);
  ASSERT_TRUE(trace->find(0x13000).image.has_value());  // the second is the oldest kept
  // Filler i has sequence 3 + i, so the last one, i = 61, has 64. Sequence numbers keep counting
  // past the end of the ring rather than starting again with each slot.
  EXPECT_EQ(trace->find(0x1000000 + 61 * 0x1000).image->sequence, UNLOAD_TRACE_CAPACITY);
}

TEST(UnloadTrace, RefreshEntersWhatLeftTheList) {
  auto t = std::make_unique<ModuleTable>();
  auto trace = std::make_unique<UnloadTrace>();
  auto fresh = std::make_unique<ModuleTable::Copy>();
  // The entry is zeroed first, so a name shorter than the array ends in a NUL. The copy has no
  // bounds check, so names passed here must fit.
  const auto entry = [](std::u16string_view name, std::uint64_t base, std::uint32_t sum) {
    ModuleEntry e{};
    for (std::size_t i = 0; i < name.size(); ++i) e.name[i] = name[i];
    e.base = base;
    e.size = 0x1000;
    e.checksum = sum;
    return e;
  };
  fresh->entries[0] = entry(u"app", 0x400000, 1);
  fresh->entries[1] = entry(u"libgone.so", 0x7000000, 0x1234ABCD);
  fresh->entries[2] = entry(u"libswapped.so", 0x8000000, 2);
  fresh->count = 3;
  fresh->overflow = 0;
  // Given a trace, a published refresh compares the old table with the new one and records what is
  // missing. The old table is empty here, so this only sets the starting state.
  ASSERT_EQ(t->publish_refresh(*fresh, t->generation(), trace.get()), ModuleTable::Publish::Done);
  EXPECT_FALSE(trace->find(0x7000000).image.has_value());  // nothing was there before

  // A retried refresh records nothing; a published one records what left,
  // and an image replaced at the same base counts as gone.
  fresh->entries[1] = entry(u"libother.so", 0x8000000, 3);
  fresh->count = 2;
  const std::uint64_t before = t->generation();
  // Makes the generation in before stale and also puts late.so in the table, which the fresh copy
  // does not know.
  t->on_dll_notification(1, u"late.so", 0x9000000, 0x1000);
  EXPECT_EQ(t->publish_refresh(*fresh, before, trace.get()), ModuleTable::Publish::Retry);
  EXPECT_FALSE(trace->find(0x7000000).image.has_value());
  // Taken before the publish, so the time stamp of a recorded image cannot be earlier.
  const std::uint32_t now = static_cast<std::uint32_t>(::time(nullptr));
  ASSERT_EQ(t->publish_refresh(*fresh, t->generation(), trace.get()), ModuleTable::Publish::Done);
  const UnloadedLookup gone = trace->find(0x7000800);
  ASSERT_TRUE(gone.image.has_value());
  EXPECT_EQ(unloaded_name(*gone.image), "libgone.so");
  EXPECT_EQ(gone.image->checksum, 0x1234ABCDu);
  EXPECT_GE(gone.image->time_stamp, now);
  ASSERT_TRUE(trace->find(0x8000000).image.has_value());
  EXPECT_EQ(unloaded_name(*trace->find(0x8000000).image), "libswapped.so");
  // late.so came in by notification and is absent from the published copy, so it counts as gone
  // too.
  EXPECT_EQ(unloaded_name(*trace->find(0x9000000).image), "late.so");
  EXPECT_FALSE(trace->find(0x400000).image.has_value());
}

// The library really leaves at its last close, and only then is it traced,
// with the build id that readelf reads from the file.
TEST(UnloadTrace, TheLoadersCloseTracesTheLibraryWhenItLeaves) {
  const std::string build_id = command_output("readelf -n '" VLIB_UNLOAD_PROBE "' | sed -n 's/.*Build ID: //p'");
  // The comparison at the end needs eight hex digits; this also stops the test when readelf gives
  // no build id.
  ASSERT_GE(build_id.size(), 8u) << build_id;
  install_library_hooks();
  auto first = quillmere::RuntimeLibrary::open(VLIB_UNLOAD_PROBE);
  ASSERT_TRUE(first.has_value()) << first.error();
  // A second reference taken directly from the system loader, so that the first close below cannot
  // be the last.
  void* second = dlopen(VLIB_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(second, nullptr);
  // The address is taken while the library is loaded, since no symbol can be looked up after the
  // last close. It stays useful as a plain number for both lookups.
  const auto address = reinterpret_cast<std::uint64_t>(first->find("unload_probe_answer"));
  ASSERT_NE(address, 0u);
  auto loaded = find_module(address);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(module_name(*loaded), "libvlib_unload_probe.so");

  ASSERT_EQ(tracked_dlclose(second), 0);  // still held by the first handle
  EXPECT_TRUE(find_module(address).has_value());
  EXPECT_FALSE(find_unloaded_module(address).image.has_value());

  const std::uint32_t before = static_cast<std::uint32_t>(::time(nullptr));
  ASSERT_EQ(first->close(), 0);
  EXPECT_FALSE(find_module(address).has_value());
  const UnloadedLookup gone = find_unloaded_module(address);
  ASSERT_TRUE(gone.image.has_value());
  EXPECT_EQ(unloaded_name(*gone.image), "libvlib_unload_probe.so");
  EXPECT_EQ(gone.image->base, loaded->base);
  EXPECT_EQ(gone.image->size, loaded->size);
  EXPECT_GE(gone.image->time_stamp, before);
  // Eight hex digits and the NUL. The checksum holds the first four bytes of the build id, most
  // significant first: an id starting 1234abcd is kept as 0x1234abcd. Padding to eight digits
  // preserves leading zeros.
  char prefix[9];
  std::snprintf(prefix, sizeof prefix, "%08x", gone.image->checksum);
  EXPECT_EQ(prefix, build_id.substr(0, 8));
}

// A library leaves with the one it needed: both enter the trace.
TEST(UnloadTrace, ALibraryAndTheOneItNeedsBothEnterTheTrace) {
  install_library_hooks();
  auto outer = quillmere::RuntimeLibrary::open(VLIB_UNLOAD_OUTER);
  ASSERT_TRUE(outer.has_value()) << outer.error();
  const auto outer_at = reinterpret_cast<std::uint64_t>(outer->find("unload_outer_answer"));
  // Found through the outer handle, so the test never holds a reference of its own to the inner
  // library, which would keep it loaded after the close.
  const auto inner_at = reinterpret_cast<std::uint64_t>(outer->find("unload_inner_answer"));
  ASSERT_NE(outer_at, 0u);
  ASSERT_NE(inner_at, 0u);
  ASSERT_TRUE(find_module(inner_at).has_value());
  EXPECT_EQ(module_name(*find_module(inner_at)), "libvlib_unload_inner.so");

  ASSERT_EQ(outer->close(), 0);
  // The first element is spelled as std::pair so that the list has a type; the second is then
  // converted to it.
  for (auto [address, name] : {std::pair{outer_at, "libvlib_unload_outer.so"}, {inner_at, "libvlib_unload_inner.so"}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(find_module(address).has_value());
    const UnloadedLookup gone = find_unloaded_module(address);
    ASSERT_TRUE(gone.image.has_value());
    EXPECT_EQ(unloaded_name(*gone.image), name);
  }
}

}  // namespace
}  // namespace vlib
