/*
 * Exercises the writing of an output through a temporary file beside its target, on a real scratch
 * folder. Creating an output makes a uniquely named file and enters it in a set of pending files;
 * the bytes go to its descriptor, then commit or persist renames it over the target, while
 * dropping or discarding it removes it. Both the folder and the pending set are checked after
 * these endings. Further tests cover the sweep of files left by dead processes, and the mode,
 * owner and links that a replacement must keep.
 */
#include "boxhaven-archive/outfile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
// GCC 12 reports copies of std::regex's states as maybe uninitialised (a
// false positive in libstdc++, seen under the sanitizers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <thread>

#include <gtest/gtest.h>

#include "siphash.hpp"
#include "test_dir.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, just as an empty
// file does, so callers compare with non-empty text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because a directory iterator yields names in no fixed order. Comparing the whole list
// makes a leftover temporary file show up under whatever name it has.
std::vector<fs::path> folder_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

IoStatus write_text(int fd, std::string_view text) {
  return write_all_fd(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(SipHash, ReferenceVector) {
  // The reference SipHash-2-4 vector: key 00..0f, message 00..0e.
  SipHasher24 h(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
  // Fifteen bytes make one full eight-byte word and a seven-byte tail, so both the block step and
  // the final padding with the length are exercised.
  for (std::uint8_t b = 0; b < 15; ++b) h.write_byte(b);
  EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ULL);
}

// Temporary files a killed process left go the next time an output is
// written beside them; no one else's, and none an owner still holds.
TEST(CreateTempBeside, StaleTemporaryFilesOfADeadProcessGo) {
  TempDir dir;
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const fs::path killed = dir.path() / ("a.zip.bhtmp-" + hex);
  const fs::path held = dir.path() / ("b.zip.bhtmp-" + hex);
  const fs::path fresh = dir.path() / ("c.zip.bhtmp-" + hex);
  // This name and the next fail the pattern, one by too few digits and the other by capitals; the
  // folder and the link after them match it fully, so only their file type can spare them.
  const fs::path short_digits = dir.path() / "d.zip.bhtmp-0123";
  const fs::path upper = dir.path() / "e.zip.bhtmp-0123456789ABCDEF0123456789ABCDEF";
  const fs::path folder = dir.path() / ("f.zip.bhtmp-" + hex);
  const fs::path link = dir.path() / ("g.zip.bhtmp-" + hex);
  // A writer that held its temporary file locked, as ours do, and was killed.
  const std::string script =
      "import fcntl, os, sys\n"
      "f = open(sys.argv[1], 'w'); f.write('half an archive'); f.flush()\n"
      "fcntl.flock(f, fcntl.LOCK_EX)\n"
      "os.kill(os.getpid(), 9)\n";
  // The process has to die for real: the kernel then closes its descriptors and drops the lock,
  // leaving the file behind unlocked. The script uses only single quotes inside, so it survives
  // the shell's double quotes.
  const std::string command = "python3 -c \"" + script + "\" '" + killed.string() + "'";
  (void)std::system(command.c_str());
  // If python3 could not run, the file would never have existed, and its absence at the end would
  // prove nothing.
  ASSERT_TRUE(fs::exists(killed));
  // An owner that is alive: this process, through its own open of the file.
  {
    std::ofstream(held) << "being written";
    std::ofstream(short_digits) << "x";
    std::ofstream(upper) << "x";
  }
  // A flock belongs to the open file and not to the process, so another open of the same path,
  // even from this process, finds it locked.
  const int held_fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held_fd, LOCK_EX | LOCK_NB), 0);
  fs::create_directory(folder);
  fs::create_symlink(killed, link);
  // All but one were last written before this process started.
  const struct timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  // The fresh file is left out on purpose. Not following links matters for the last path, which
  // would otherwise pass its time on to the file it points to and keep its own recent one.
  for (const fs::path& p : {killed, held, short_digits, upper, folder, link}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0) << p;
  }
  // Its name matches and nobody locks it, so its recent time alone sets it apart from the killed
  // writer's file.
  std::ofstream(fresh) << "written by a process that started after this one";

  // The output's name has nothing in common with the leftovers; sharing their folder is enough to
  // set off the sweep.
  auto output = AtomicOutputFile::create(dir.path() / "new.zip");
  ASSERT_TRUE(output.has_value());
  ASSERT_TRUE(std::move(*output).commit());
  ::close(held_fd);
  // Only the killed writer's file is missing. The link to it now dangles but stays listed, since
  // listing does not follow it.
  EXPECT_EQ(folder_entries(dir.path()),
            (std::vector<fs::path>{held.filename(), fresh.filename(), short_digits.filename(), upper.filename(),
                                   folder.filename(), link.filename(), "new.zip"}));
}

TEST(CreateTempBeside, NamePatternAndPendingSet) {
  TempDir dir;
  const fs::path target = dir.path() / "a.zip";
  auto temp = create_temp_beside(target);
  ASSERT_TRUE(temp) << temp.error().message;
  // The same folder means the same file system, which the later rename over the target depends on.
  EXPECT_EQ(temp->path.parent_path(), dir.path());
  EXPECT_TRUE(std::regex_match(temp->path.filename().string(),
                               std::regex(R"(a\.zip\.bhtmp-[0-9a-f]{32})")));
  EXPECT_TRUE(fs::exists(temp->path));
  EXPECT_TRUE(is_pending_temp(temp->path));
  // The pending set outlives a test, so tests that call create_temp_beside directly take their
  // entries out again themselves.
  unregister_pending_temp(temp->path);
  EXPECT_FALSE(is_pending_temp(temp->path));

  // Non-UTF-8 names are kept byte for byte.
  auto odd = create_temp_beside(dir.path() / "\xB0\xA1.zip");
  ASSERT_TRUE(odd);
  // The byte B0 cannot begin a UTF-8 character, so any conversion on the way would have changed
  // this name.
  EXPECT_TRUE(odd->path.filename().string().starts_with("\xB0\xA1.zip.bhtmp-"));
  unregister_pending_temp(odd->path);

  auto missing = create_temp_beside(dir.path() / "no" / "x.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "output_error");
  EXPECT_EQ(missing.error().message, "임시 파일을 만들지 못했습니다: No such file or directory (os error 2)");
}

TEST(CreateTempBeside, ThreadsGetDifferentNames) {
  TempDir dir;
  const fs::path target = dir.path() / "same.zip";
  // One slot for each thread, sized beforehand: no two threads write the same element and the
  // vector never reallocates, so no lock is needed.
  std::vector<fs::path> names(8);
  {
    // The inner scope joins the threads as it closes, before the names are read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < names.size(); ++i) {
      threads.emplace_back([&, i] {
        auto temp = create_temp_beside(target);
        if (temp) names[i] = temp->path;
      });
    }
  }
  std::set<fs::path> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  // A failed create leaves its slot empty, and a single empty path would still count as one of
  // eight different names, so it is ruled out separately.
  EXPECT_FALSE(unique.contains(fs::path()));
  for (const auto& n : names) unregister_pending_temp(n);
}

TEST(AtomicOutputFile, DropWithoutCommitLeavesNothing) {
  TempDir dir;
  // Compared with the count before, not with zero, because the set is shared by whatever else runs
  // in this process.
  const std::size_t pending_before = pending_temp_count();
  fs::path temp;
  {
    auto out = AtomicOutputFile::create(dir.path() / "a.zip");
    ASSERT_TRUE(out);
    temp = out->temp_path();
    ASSERT_TRUE(write_text(out->file()->get(), "partial"));
  }
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(is_pending_temp(temp));
  EXPECT_EQ(pending_temp_count(), pending_before);
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(AtomicOutputFile, CommitReplacesTargetAndIsNotUndone) {
  TempDir dir;
  const fs::path target = dir.path() / "a.zip";
  std::ofstream(target) << "old";
  fs::path temp;
  {
    auto out = AtomicOutputFile::create(target);
    ASSERT_TRUE(out);
    temp = out->temp_path();
    ASSERT_TRUE(write_text(out->file()->get(), "new"));
    ASSERT_TRUE(std::move(*out).commit());
  }  // the drop after commit must not delete the renamed file
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(is_pending_temp(temp));
  EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"a.zip"});
}

TEST(AtomicOutputFile, FailingCommitKeepsOldTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "busy";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be replaced by a file
  auto out = AtomicOutputFile::create(target);
  ASSERT_TRUE(out);
  const fs::path temp = out->temp_path();
  auto committed = std::move(*out).commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().code, "output_error");
  EXPECT_TRUE(committed.error().message.starts_with(
      "산출물을 제자리에 놓지 못했습니다(기존 파일은 그대로입니다): "));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // The output object is still in scope here, so the failing commit itself removed the file,
  // without waiting for the object to be destroyed.
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(is_pending_temp(temp));
}

// Rewriting an archive keeps who may read it and the links that lead to it.
TEST(AtomicOutputFile, ReplacementKeepsModeOwnerAndLinks) {
  struct Row {
    const char* label;
    fs::perms mode;
    std::vector<std::pair<std::string, std::string>> links;  // link name, link text
    std::string written;  // the name the output is created at
    std::string replaced;  // the file that gets the new bytes
  };
  using fs::perms;
  // In the linked rows the output is named by a link, and the file at its end gets the bytes:
  // link.zip leads to real/hop.zip and on to real/a.zip. A link's text is relative to the link's
  // own folder, which is why hop.zip says just a.zip.
  const Row rows[] = {
      {"private", perms::owner_read | perms::owner_write, {}, "a.zip", "a.zip"},
      {"read-only", perms::owner_read | perms::group_read, {}, "a.zip", "a.zip"},
      {"group-writable", perms::owner_all | perms::group_read | perms::group_write, {}, "a.zip", "a.zip"},
      {"relative link", perms::owner_read | perms::owner_write, {{"link.zip", "real/a.zip"}}, "link.zip",
       "real/a.zip"},
      {"chain of links", perms::owner_read | perms::owner_write | perms::group_read,
       {{"real/hop.zip", "a.zip"}, {"link.zip", "real/hop.zip"}}, "link.zip", "real/a.zip"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    fs::create_directories(dir.path() / "real");
    const fs::path replaced = dir.path() / row.replaced;
    std::ofstream(replaced) << "old";
    fs::permissions(replaced, row.mode);
    // Only root may give a file to another user, so other users run each row without the owner
    // checks.
    const bool root = ::geteuid() == 0;
    if (root) { ASSERT_EQ(::chown(replaced.c_str(), 65534, 65534), 0); }
    for (const auto& [name, text] : row.links) fs::create_symlink(text, dir.path() / name);

    auto out = AtomicOutputFile::create(dir.path() / row.written);
    ASSERT_TRUE(out) << row.label;
    // Placed beside the link instead, the temporary file would be renamed over the link and leave
    // the real file with its old bytes.
    EXPECT_EQ(out->temp_path().parent_path(), replaced.parent_path()) << row.label;
    // The private mode holds while the bytes are written, not only after.
    EXPECT_EQ(fs::status(out->temp_path()).permissions(), row.mode) << row.label;
    // Works for the read-only row too: permission is checked when a file is opened, and this
    // descriptor is already open for writing.
    ASSERT_TRUE(write_text(out->file()->get(), "new"));
    ASSERT_TRUE(std::move(*out).commit()) << row.label;

    EXPECT_EQ(read_file(replaced), "new") << row.label;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(replaced))) << row.label;
    EXPECT_EQ(fs::status(replaced).permissions(), row.mode) << row.label;
    struct stat st {};
    ASSERT_EQ(::stat(replaced.c_str(), &st), 0);
    if (root) { EXPECT_EQ(std::pair(st.st_uid, st.st_gid), std::pair(65534u, 65534u)) << row.label; }
    for (const auto& [name, text] : row.links) {
      EXPECT_TRUE(fs::is_symlink(dir.path() / name)) << row.label << " " << name;
      EXPECT_EQ(fs::read_symlink(dir.path() / name), text) << row.label;
    }
    // Both folders are searched, since a file wrongly made beside the link would lie in the upper
    // one.
    for (const char* folder : {"", "real"}) {
      for (const auto& e : fs::directory_iterator(dir.path() / folder))
        EXPECT_EQ(e.path().filename().string().find(".bhtmp-"), std::string::npos) << row.label << e.path();
    }
  }
}

// A new output, or a loop of links, gets an ordinary new file at the name.
TEST(AtomicOutputFile, NewTargetsAndLinkLoops) {
  TempDir dir;
  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  for (const char* name : {"fresh.zip", "loop-a"}) {
    auto out = AtomicOutputFile::create(dir.path() / name);
    ASSERT_TRUE(out) << name;
    ASSERT_TRUE(write_text(out->file()->get(), "new"));
    ASSERT_TRUE(std::move(*out).commit()) << name;
    // symlink_status does not follow links, so this shows that loop-a itself became a file.
    // Following the loop never reaches one to replace.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / name))) << name;
    EXPECT_EQ(read_file(dir.path() / name), "new");
  }
}

TEST(StagedFile, PersistAndDiscard) {
  TempDir dir;
  const fs::path target = dir.path() / "page.jpg";
  std::ofstream(target) << "old";
  {
    auto staged = StagedFile::create(target);
    ASSERT_TRUE(staged);
    // The length 9 covers the word without its terminating NUL.
    ASSERT_TRUE(staged->write_all(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>("abandoned"), 9)));
    std::move(*staged).discard();
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"page.jpg"});
  {
    auto staged = StagedFile::create(target);
    ASSERT_TRUE(staged);
    // Copied before persist, which uses up the staged file.
    const fs::path temp = staged->guard().temp_path();
    ASSERT_TRUE(write_text(staged->fd(), "fresh"));
    ASSERT_TRUE(std::move(*staged).persist());
    EXPECT_FALSE(is_pending_temp(temp));
  }
  EXPECT_EQ(read_file(target), "fresh");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"page.jpg"});

  auto missing = StagedFile::create(dir.path() / "no" / "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with("임시 파일을 만들지 못했습니다: "));
}

}  // namespace
}  // namespace boxhaven
