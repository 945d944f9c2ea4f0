#include "base/processors.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace quillmere {
namespace processors_test {

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// A thread confined to the first `n` allowed processors counts `n`, as a
// process started under taskset does.
TEST(UsableProcessors, FollowTheAffinityMask) {
  const std::vector<int> cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(usable_processors(), cpus.size());
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, cpus.size()}) {
    if (n > cpus.size()) continue;
    unsigned seen = 0;
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &set);
      ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
      seen = usable_processors();
    }).join();
    EXPECT_EQ(seen, n) << "confined to " << n;
  }
}

}  // namespace processors_test
}  // namespace quillmere
