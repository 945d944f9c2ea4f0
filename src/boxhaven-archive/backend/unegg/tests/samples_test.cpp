#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "boxhaven-archive/unegg.hpp"

using namespace boxhaven;

TEST(Dump, All) {
  setenv("TZ", "UTC", 1);
  tzset();
  UneggBackend b;
  for (auto& p : std::filesystem::directory_iterator("/work/shared/fixtures/egg-alz")) {
    auto l = b.list(p.path().string(), std::nullopt);
    std::printf("== %s\n", p.path().filename().c_str());
    if (!l) { std::printf("  ERR %s %s\n", l.error().code.c_str(), l.error().message.c_str()); continue; }
    for (auto& e : *l) std::printf("  {\"%s\", %llu, %llu, \"%s\", \"%s\", %d},\n", e.name.c_str(), (unsigned long long)e.size, (unsigned long long)e.packed_size, e.crc.value_or("-").c_str(), e.modified.c_str(), e.is_dir);
    auto t = b.test(p.path().string(), std::nullopt);
    std::printf("  test: %s\n", t ? "ok" : t.error().message.c_str());
  }
}
