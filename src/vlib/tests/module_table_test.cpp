#include <dlfcn.h>
#include <gnu/libc-version.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "vlib/except_report.hpp"

namespace vlib {
namespace {

std::u16string name_of(int i) {
  std::string s = "lib" + std::to_string(i) + ".so";
  return std::u16string(s.begin(), s.end());
}

void load(ModuleTable& t, int i) { t.on_dll_notification(1, name_of(i), 0x10000u * (i + 1), 0x1000); }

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
  for (int i = 0; i < 193; ++i) load(*t, i);
  EXPECT_EQ(t->totals(), (ModuleTotals{true, 193}));
  EXPECT_FALSE(t->find(0x10000u * 193).has_value());  // the 193rd is not listed
  EXPECT_TRUE(t->find(0x10000u * 192 + 0xFFF).has_value());
  load(*t, 193);
  t->on_dll_notification(2, u"", 0xDEAD0000, 0);  // not listed: one of the unlisted
  EXPECT_EQ(t->totals(), (ModuleTotals{true, 193}));
  t->on_dll_notification(2, u"", 0xDEAD0000, 0);
  t->on_dll_notification(2, u"", 0xDEAD0000, 0);  // overflow already 0
  EXPECT_EQ(t->totals(), (ModuleTotals{false, 192}));
}

TEST(ModuleTable, DuplicateBaseStillPublishes) {
  auto t = std::make_unique<ModuleTable>();
  load(*t, 0);
  std::uint64_t gen = t->generation();
  t->on_dll_notification(1, u"other.so", 0x10000, 0x5000);
  EXPECT_EQ(t->generation(), gen + 1);
  EXPECT_EQ(names(*t), std::vector<std::string>{"lib0.so"});
  EXPECT_FALSE(t->find(0x11000).has_value());  // the first size stays
}

TEST(ModuleTable, RemovalKeepsOrderAndNamesAreCut) {
  auto t = std::make_unique<ModuleTable>();
  for (int i = 0; i < 5; ++i) load(*t, i);
  t->on_dll_notification(2, u"", 0x10000, 0);
  EXPECT_EQ(names(*t), (std::vector<std::string>{"lib1.so", "lib2.so", "lib3.so", "lib4.so"}));
  t->on_dll_notification(1, std::u16string(60, u'n'), 0x900000, 0x10);
  EXPECT_EQ(names(*t).back(), std::string(47, 'n'));
  t->on_dll_notification(7, u"ignored", 0xA00000, 0x10);
  EXPECT_EQ(names(*t).size(), 5u);
}

TEST(ModuleTable, RefreshRetriesWhenANotificationIntervenes) {
  auto t = std::make_unique<ModuleTable>();
  auto fresh = std::make_unique<ModuleTable::Copy>();
  fresh->count = 0;
  fresh->overflow = 0;
  std::uint64_t gen = t->generation();
  load(*t, 0);
  EXPECT_EQ(t->publish_refresh(*fresh, gen), ModuleTable::Publish::Retry);
  EXPECT_EQ(t->publish_refresh(*fresh, t->generation()), ModuleTable::Publish::Done);
  EXPECT_TRUE(names(*t).empty());
}

TEST(ModuleTable, ProcessTableNamesTheBinaryAndItsLibraries) {
  capture_executable_name();
  refresh_module_table();
  auto self = find_module(reinterpret_cast<std::uint64_t>(&name_of));
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(module_name(*self), "vlib_except_tests");
  // Not a function a sanitizer intercepts, so it is libc's own.
  auto libc = find_module(reinterpret_cast<std::uint64_t>(&gnu_get_libc_version));
  ASSERT_TRUE(libc.has_value());
  EXPECT_EQ(module_name(*libc), "libc.so.6");
  EXPECT_FALSE(module_table_totals().truncated);
}

TEST(ModuleTable, TrackedDlopenEntersTheLibrary) {
  void* h = tracked_dlopen("libwebp.so.7", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  void* sym = dlsym(h, "WebPGetDecoderVersion");
  ASSERT_NE(sym, nullptr);
  auto m = find_module(reinterpret_cast<std::uint64_t>(sym));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(module_name(*m), "libwebp.so.7");
}

}  // namespace
}  // namespace vlib
