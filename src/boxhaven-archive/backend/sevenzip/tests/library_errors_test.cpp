// A decoder library that cannot be loaded names itself in the error: the
// RAR road (libarchive behind the engine) and the bzip2 road of the ZIP
// reader. Each case runs in a child of this binary, with a broken stand-in
// first on the library path: a library is tried once per process.

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sonames.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "test_util.hpp"

extern char** environ;

namespace boxhaven {
namespace {

namespace fs = std::filesystem;

constexpr const char* LIBRARY_ERRORS_CHILD = "BOXHAVEN_LIBRARY_ERRORS_CHILD";

std::string library_errors_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The child's side: one operation, and the error it must end with.
TEST(LibraryErrorsChild, OperationFailsWithTheLoadersText) {
  if (!std::getenv(LIBRARY_ERRORS_CHILD)) GTEST_SKIP() << "runs as a child of LibraryErrors";
  const std::string archive = library_errors_env("BOXHAVEN_ARCHIVE");
  Result<Bytes> read = std::unexpected(ArchiveError("none", "none"));
  if (library_errors_env("BOXHAVEN_ROAD") == "rar") {
    const SevenZipBackend backend{SevenZipBackend::default_dll_path(std::nullopt)};
    auto listed = backend.list(archive, std::nullopt);
    ASSERT_FALSE(listed.has_value());
    read = std::unexpected(listed.error());
  } else {
    const UnzipBackend backend;
    read = backend.read_entry(archive, "page.txt", std::nullopt);
  }
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, library_errors_env("BOXHAVEN_CODE"));
  EXPECT_NE(read.error().message.find(library_errors_env("BOXHAVEN_TEXT")), std::string::npos) << read.error().message;
}

struct LibraryErrorsRun {
  int status = -1;
  std::string output;
};

LibraryErrorsRun run_library_errors_child(const fs::path& library_dir, const std::vector<std::string>& settings,
                                          const fs::path& output) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("LD_LIBRARY_PATH=") || v.starts_with("GTEST_TOTAL_SHARDS=") || v.starts_with("GTEST_SHARD_INDEX="))
      continue;
    env.emplace_back(v);
  }
  env.push_back("LD_LIBRARY_PATH=" + library_dir.string());
  env.push_back(std::string(LIBRARY_ERRORS_CHILD) + "=1");
  for (const auto& s : settings) env.push_back(s);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=LibraryErrorsChild.*";
  char* argv[] = {const_cast<char*>(exe.c_str()), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  LibraryErrorsRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) == 0) waitpid(pid, &run.status, 0);
  posix_spawn_file_actions_destroy(&actions);
  run.output = sztest::read_file(output);
  return run;
}

TEST(LibraryErrors, RarAndBzip2NameTheLibraryThatCouldNotBeLoaded) {
  if (!sztest::engine_present()) GTEST_SKIP() << "no 7-Zip engine";
  sztest::TempDir dir;
  // A bzip2 member, made by Info-ZIP.
  sztest::write_file(dir / "page.txt", std::string(4000, 'q'));
  ASSERT_TRUE(sztest::run_in(dir.path(), "zip -q -Z bzip2 bzip2.zip page.txt"));
  const std::string rar = (fs::path(SZ_TEST_DATA) / "rar" / "test_read_format_rar.rar").string();
  // A library the process has already: it opens, but has none of the calls.
  Dl_info zlib{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);

  struct Road {
    const char* name;
    const char* library;
    const char* first_call;
    std::string archive;
    const char* code;
    const char* prefix;
  };
  const Road roads[] = {
      {"rar", quillmere::soname::LIBARCHIVE, "archive_entry_filetype", rar, "spawn_failed", "7z 엔진을 불러오지 못했습니다: "},
      {"bzip2", quillmere::soname::LIBBZ2, "BZ2_bzDecompressInit", (dir / "bzip2.zip").string(), "corrupt",
       "압축을 풀지 못했습니다: "},
  };
  int tried = 0;
  for (const Road& road : roads) {
    // A library the program brings with it at start (the sanitizer build
    // links the libraries that need it) cannot fail to load later.
    if (void* present = dlopen(road.library, RTLD_NOW | RTLD_NOLOAD)) {
      dlclose(present);
      continue;
    }
    ++tried;
    for (const bool elf : {false, true}) {
      SCOPED_TRACE(std::string(road.name) + (elf ? ", no symbols" : ", not a library"));
      const fs::path stand_ins = dir / (std::string(road.name) + (elf ? "-elf" : "-text"));
      fs::create_directories(stand_ins);
      const fs::path stand_in = stand_ins / road.library;
      std::string text;
      if (elf) {
        fs::create_symlink(zlib.dli_fname, stand_in);
        text = std::string(road.library) + ": \"" + road.first_call + "\\0\": dlsym failed";
      } else {
        sztest::write_file(stand_in, "not a library\n");
        text = std::string(road.library) + ": dlopen failed (" + stand_in.string() + ": ";
      }
      const LibraryErrorsRun run =
          run_library_errors_child(stand_ins,
                                   {std::string("BOXHAVEN_ROAD=") + road.name, "BOXHAVEN_ARCHIVE=" + road.archive,
                                    std::string("BOXHAVEN_CODE=") + road.code,
                                    "BOXHAVEN_TEXT=" + std::string(road.prefix) + text},
                                   dir / "child.txt");
      ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
      EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
      EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    }
  }
  if (tried == 0) GTEST_SKIP() << "both libraries are linked into this build";
}

}  // namespace
}  // namespace boxhaven
