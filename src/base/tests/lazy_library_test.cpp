/*
 * Binds tables of function pointers over zlib, bzip2 and Little CMS at run time and checks what
 * LazyLibrary hands out on success, on failure and under a race. Each table struct lists its calls
 * through an X macro, and some add a start step that runs on the opened library. The fixture
 * installs hooks that count opens and closes in two global atomics, so the tests can tell a cached
 * answer from a second load and see that a library whose setup failed is closed again.
 */
#include "base/lazy_library.hpp"

#include <bzlib.h>
#include <lcms2.h>
#include <zlib.h>

#include <dlfcn.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Declared here only, so that a table can name a call no library has.
extern "C" int quillmere_lazy_library_test_missing(int);

namespace quillmere {
namespace lazy_library_test {

// With two arguments the first is the member's name and the second the library's symbol, so
// `checksum` calls zlib's crc32.
#define ZLIB_TEST_CALLS(X) X(zlibVersion) X(checksum, crc32)
struct Zlib {
  QM_LIBRARY_CALLS(ZLIB_TEST_CALLS)
};
#define BZ2_TEST_CALLS(X) X(BZ2_bzlibVersion)
struct Bzip2 {
  QM_LIBRARY_CALLS(BZ2_TEST_CALLS)
};
#define LCMS_TEST_CALLS(X) X(cmsGetEncodedCMMversion)
struct Lcms {
  QM_LIBRARY_CALLS(LCMS_TEST_CALLS)
};
// zlib's calls, and then one it does not have.
#define BROKEN_TEST_CALLS(X) X(zlibVersion) X(quillmere_lazy_library_test_missing) X(adler32)
// The library opens and its first call binds, so the failure comes midway, with a handle already
// held that must be closed.
struct Broken {
  QM_LIBRARY_CALLS(BROKEN_TEST_CALLS)
};

std::atomic<int> g_opens{0};
std::atomic<int> g_closes{0};

// Its start calls zlibVersion through the table, which works only if the calls are bound before
// start runs.
struct Started {
  QM_LIBRARY_CALLS(ZLIB_TEST_CALLS)
  std::expected<void, std::string> start(RuntimeLibrary& library) {
    handle = library.handle();
    if (std::string(zlibVersion()).empty()) return std::unexpected("no version");
    return {};
  }
  void* handle = nullptr;
};
// Every call here binds, so the only thing that can fail is start, whose text must come back as
// the error.
struct Refused {
  QM_LIBRARY_CALLS(ZLIB_TEST_CALLS)
  std::expected<void, std::string> start(RuntimeLibrary&) { return std::unexpected("zlib refused to start"); }
};

// Counts the opens and closes of every library in this binary.
class LazyLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_opens = 0;
    g_closes = 0;
    set_library_hooks({[] { ++g_opens; },
                       [](void* handle) {
                         // The hook does the dlclose itself and returns its result, so counting
                         // does not replace the real close.
                         ++g_closes;
                         return ::dlclose(handle);
                       }});
  }
  void TearDown() override { set_library_hooks({}); }
};

// Constant-initialised at namespace scope, as the program's own are.
constinit const LazyLibrary<Zlib> g_zlib{soname::LIBZ};

TEST_F(LazyLibraryTest, BindsTablesOverSystemLibraries) {
  const LazyLibrary<Bzip2> bzip2{soname::LIBBZ2};
  const LazyLibrary<Lcms> lcms{soname::LIBLCMS2};
  ASSERT_TRUE(g_zlib.get()) << g_zlib.get().error();
  ASSERT_TRUE(bzip2.get()) << bzip2.get().error();
  ASSERT_TRUE(lcms.get()) << lcms.get().error();
  // The calls are the library's own.
  EXPECT_STREQ(g_zlib->zlibVersion(), ZLIB_VERSION);
  const unsigned char check[] = "123456789";
  EXPECT_EQ(g_zlib->checksum(0, check, 9), 0xCBF43926u);
  EXPECT_NE(std::string(bzip2->BZ2_bzlibVersion()), "");
  EXPECT_GE(lcms->cmsGetEncodedCMMversion(), 2000);
  // Asked again, the same table, and nothing opened twice.
  const int opens = g_opens;
  EXPECT_EQ(*g_zlib.get(), &*g_zlib);
  EXPECT_EQ(*bzip2.get(), &*bzip2);
  EXPECT_EQ(g_opens, opens);
}

TEST_F(LazyLibraryTest, FailuresKeepTheLoadersText) {
  // Holding the table as a const void* lets results for three different table types share one
  // array.
  struct Case {
    const char* what;
    std::expected<const void*, std::string> outcome;
    std::string text;
  };
  const LazyLibrary<Zlib> missing{"libquillmere-lazy-library-missing.so"};
  const LazyLibrary<Broken> broken{soname::LIBZ};
  const LazyLibrary<Refused> refused{soname::LIBZ};
  const Case cases[] = {
      {"no such library", missing.get(), "libquillmere-lazy-library-missing.so: dlopen failed ("},
      {"a call the library lacks", broken.get(),
       std::string(soname::LIBZ) + ": \"quillmere_lazy_library_test_missing\\0\": dlsym failed"},
      {"its start failed", refused.get(), "zlib refused to start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.outcome.has_value());
    EXPECT_TRUE(c.outcome.error().starts_with(c.text)) << c.outcome.error();
  }
  EXPECT_NE(missing.get().error().find("libquillmere-lazy-library-missing.so: cannot open shared object file"),
            std::string::npos)
      << missing.get().error();
  // The two that opened were closed again; a failure is final.
  EXPECT_EQ(g_closes, 2);
  const int opens = g_opens;
  EXPECT_FALSE(broken.get().has_value());
  EXPECT_EQ(g_opens, opens);
}

TEST_F(LazyLibraryTest, StartSeesTheOpenLibrary) {
  const LazyLibrary<Started> started{soname::LIBZ};
  ASSERT_TRUE(started.get()) << started.get().error();
  EXPECT_NE(started->handle, nullptr);
  EXPECT_EQ(g_closes, 0);
}

std::atomic<int> g_names{0};
std::string counted_name() {
  ++g_names;
  return soname::LIBBZ2;
}

TEST_F(LazyLibraryTest, FirstUseFromManyThreadsOpensOnce) {
  constexpr int THREADS = 8;
  for (int round = 0; round < 20; ++round) {
    g_names = 0;
    const int opens = g_opens;
    // A new object each round makes the first use happen again, 20 times in all.
    const LazyLibrary<Bzip2> library{counted_name};
    std::barrier start(THREADS);
    std::vector<const Bzip2*> seen(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        const auto& got = library.get();
        // Every thread sees the table whole, not one still being bound.
        seen[i] = got && (*got)->BZ2_bzlibVersion ? *got : nullptr;
      });
    }
    // Each thread writes only its own slot, and the joins make those writes visible before they
    // are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_names, 1);
    EXPECT_EQ(g_opens - opens, 1);
    for (const Bzip2* s : seen) EXPECT_EQ(s, &*library);
  }
}

}  // namespace lazy_library_test
}  // namespace quillmere
