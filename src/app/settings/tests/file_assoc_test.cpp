/*
 * Drives the file-association code against a throwaway home folder and checks what each change
 * leaves behind. The fixture cases enter at three levels: calls for a single extension, batches
 * through apply_association_changes with an AssociationState, and the xdg helpers that rewrite one
 * file. Results are read back from the registry, the desktop's list files, the captured log and,
 * where installed, the desktop's own tools. Cache work can outlast the call that asked for it, so
 * wait_for_association_caches has to run before the folder is removed, before a fork and before
 * the tools are queried. The remaining tests cover exec_line, the MIME type mapping and
 * CoalescingWorker without the fixture.
 */
#include "app/file_assoc.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>

#include <gtest/gtest.h>

#include "../file_assoc_xdg.hpp"
#include "base/log.hpp"
#include "platform/registry.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"
#include "command_output.hpp"

namespace quillmere {
namespace {

using vlib::testing::command_output;

namespace fs = std::filesystem;
namespace reg = registry;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Holds no spaces, so it can be told from the quoting that the open command adds around it.
constexpr const char* EXE = "/opt/Quillmere/quillmere";

// Folds a failed read and an absent value into nullopt. An empty string stays distinct from both,
// and the tests depend on that: a stored "" means present but empty.
std::optional<std::string> value(const std::string& path, const std::string& name = "") {
  auto v = reg::get_string(path, name);
  return v ? *v : std::nullopt;
}

// The key is created first so that a test can plant a value anywhere. ASSERT_TRUE needs a void
// function, and on failure it leaves only this helper: the calling test goes on.
void set(const std::string& path, const std::string& name, const std::string& data) {
  ASSERT_TRUE(reg::create_key(path));
  ASSERT_TRUE(reg::set_string(path, name, data));
}

// Gives each test its own home, a fixed executable path and English labels, so the expected
// registry values can be written out as literals.
class FileAssocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that what follows works in the private home and not in that of the person
    // running the tests.
    testing_support::use_private_home(dir_);
    override_exe_for_tests(std::string(EXE));
    set_current_language(language_index("en"));
  }
  void TearDown() override {
    wait_for_association_caches();  // before the folder goes
    // A test may leave another path or language set, as the refresh test does with German. Both
    // are put back for the next one.
    override_exe_for_tests(std::nullopt);
    set_current_language(language_index("en"));
  }
  TempDir dir_;
};

TEST_F(FileAssocTest, PreviousDefaultIsSavedOnceAndRestored) {
  set("Software\\Classes\\.jpg", "", "Other.jpg");
  // The default found here, Other.jpg, has to be saved before our own ProgID replaces it, or
  // unregistering would have nothing to restore.
  ASSERT_TRUE(register_extension("jpg"));
  EXPECT_EQ(value(std::string(FILE_ASSOC_KEY), "jpg"), "Other.jpg");
  EXPECT_EQ(value("Software\\Classes\\.jpg"), "Quillmere.jpg");
  EXPECT_EQ(value("Software\\Classes\\Quillmere.jpg"), "JPEG Image");
  EXPECT_EQ(value("Software\\Classes\\Quillmere.jpg\\shell\\open\\command"),
            "\"/opt/Quillmere/quillmere\" \"%1\"");
  EXPECT_EQ(value("Software\\Classes\\Quillmere.jpg\\DefaultIcon"), "/opt/Quillmere/quillmere,-40009");
  // An OpenWithProgids entry is a value name without data, so "" means listed and nullopt would
  // mean not listed.
  EXPECT_EQ(value("Software\\Classes\\.jpg\\OpenWithProgids", "Quillmere.jpg"), "");
  EXPECT_EQ(value("Software\\Classes\\Applications\\quillmere", "FriendlyAppName"), "Quillmere");

  // At this second call the current default is already Quillmere.jpg. Saving it again would
  // overwrite Other.jpg with our own name, and the restore below would then point at a key that is
  // gone.
  ASSERT_TRUE(register_extension("jpg"));
  EXPECT_EQ(value(std::string(FILE_ASSOC_KEY), "jpg"), "Other.jpg");

  ASSERT_TRUE(unregister_extension("jpg"));
  EXPECT_EQ(value("Software\\Classes\\.jpg"), "Other.jpg");
  // Unregistering removes the ProgID key, the emptied OpenWithProgids key and the saved value, not
  // just the default.
  EXPECT_FALSE(reg::open_key("Software\\Classes\\Quillmere.jpg"));
  EXPECT_FALSE(reg::open_key("Software\\Classes\\.jpg\\OpenWithProgids"));
  EXPECT_EQ(value(std::string(FILE_ASSOC_KEY), "jpg"), std::nullopt);
  // The last one gone takes the application key with it; the next brings it back.
  EXPECT_FALSE(reg::open_key("Software\\Classes\\Applications\\quillmere"));
  ASSERT_TRUE(register_extension("png"));
  EXPECT_TRUE(reg::open_key("Software\\Classes\\Applications\\quillmere"));
}

TEST_F(FileAssocTest, NoPreviousDefaultLeavesNothingBehind) {
  ASSERT_TRUE(register_extension("png"));
  // Empty, not absent: the extension is registered and there was no earlier default to give back.
  EXPECT_EQ(value(std::string(FILE_ASSOC_KEY), "png"), "");
  ASSERT_TRUE(unregister_extension("png"));
  // The .png key did not exist before, so the whole key goes and not only its default value.
  EXPECT_FALSE(reg::open_key("Software\\Classes\\.png"));
}

TEST_F(FileAssocTest, AnotherProgramsTakeoverIsLeftAlone) {
  ASSERT_TRUE(register_extension("gif"));
  // A second extension stays registered throughout, to show that unregistering gif touches gif
  // alone.
  ASSERT_TRUE(register_extension("png"));
  set("Software\\Classes\\.gif", "", "Painter.gif");
  // The default is now Painter.gif and no longer ours, so it must be neither cleared nor replaced
  // by the saved value. Only our own traces go.
  ASSERT_TRUE(unregister_extension("gif"));
  EXPECT_EQ(value("Software\\Classes\\.gif"), "Painter.gif");
  EXPECT_EQ(value("Software\\Classes\\.gif\\OpenWithProgids", "Quillmere.gif"), std::nullopt);
  EXPECT_FALSE(reg::open_key("Software\\Classes\\Quillmere.gif"));
  EXPECT_EQ(read_registered_extensions(), std::vector<std::string>{"png"});
}

TEST_F(FileAssocTest, UserChoice) {
  const std::string fe = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.jpg";
  // With no choice recorded anywhere, nobody else holds the extension.
  EXPECT_FALSE(user_choice_is_other("jpg"));
  set(fe + "\\UserChoiceLatest\\ProgId", "ProgId", "quillmere.JPG");
  // The stored name is quillmere.JPG and ours is Quillmere.jpg: ProgIDs are compared without
  // regard to case.
  EXPECT_TRUE(user_choice_names_us("Quillmere.jpg", fe + "\\UserChoiceLatest\\ProgId"));
  EXPECT_FALSE(user_choice_is_other("jpg"));
  set(fe + "\\UserChoiceLatest\\ProgId", "ProgId", "");
  set(fe + "\\UserChoiceLatest", "ProgId", "");
  // An empty ProgId counts as no choice, not as a choice of some other program.
  EXPECT_FALSE(user_choice_is_other("jpg"));

  // The older key decides; on this desktop it is the per-desktop list.
  write_file(dir_ / "data" / "applications" / "eog.desktop",
             "[Desktop Entry]\nType=Application\nName=Eye\nExec=/bin/true %f\n");
  write_file(dir_ / "config" / "gnome-mimeapps.list", "[Default Applications]\nimage/jpeg=eog.desktop;\n");
  ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
  // The list's file name comes from a desktop name in lower case. Of "ubuntu:GNOME" the first part
  // has no list here, so GNOME and gnome-mimeapps.list decide, and they name eog.
  EXPECT_TRUE(user_choice_is_other("jpg"));

  // Unregistering while the desktop list names us takes our entry out of it.
  write_file(dir_ / "config" / "gnome-mimeapps.list",
             "[Default Applications]\nimage/jpeg=quillmere.desktop;eog.desktop;\n");
  ASSERT_TRUE(register_extension("jpg"));
  // Our entry stands first in the desktop's list, so eog behind it does not count as the user's
  // choice.
  EXPECT_FALSE(user_choice_is_other("jpg"));
  ASSERT_TRUE(unregister_extension("jpg"));
  // Only quillmere.desktop is taken out. The user's other entry keeps its place, so eog is the
  // default again.
  EXPECT_EQ(read_file(dir_ / "config" / "gnome-mimeapps.list"), "[Default Applications]\nimage/jpeg=eog.desktop;\n");
}

TEST_F(FileAssocTest, IconValuesAndLabels) {
  // Neither the leading dot nor the case matters: ".JPEG" gets the same icon as "jpg" does when it
  // is registered.
  EXPECT_EQ(default_icon_value("/x/q", ".JPEG"), "/x/q,-40009");
  EXPECT_EQ(default_icon_value("/x/q", "tiff"), "/x/q,-40022");
  EXPECT_EQ(default_icon_value("/x/q", "webp"), "/x/q,-40023");
  EXPECT_EQ(default_icon_value("/x/q", "heic"), "/x/q,-1");
  EXPECT_EQ(association_label("cbz"), "Comic Book Archive (ZIP)");
  // An extension without a label of its own becomes its upper-case form plus "File". The ß turns
  // into SS, so the text grows by a letter and a byte-wise conversion would not do.
  EXPECT_EQ(association_label("straße"), "STRASSE File");
}

TEST_F(FileAssocTest, RefreshFollowsAMovedExecutableAndTheLanguage) {
  ASSERT_TRUE(register_extension("jpg"));
  ASSERT_TRUE(register_extension("png"));
  // Created after the two registrations, so it holds only what the refreshes log.
  log::CaptureSink capture;
  refresh_stale_associations();
  // Path and language still match what was stored, so nothing is reported as updated.
  EXPECT_FALSE(capture.contains("Quillmere::file_assoc", {"갱신했습니다"}));

  // From here the stored commands name an executable path that is no longer the current one. Both
  // jpg and png are stale, hence count=2.
  override_exe_for_tests(std::string("/home/u/apps/quillmere"));
  refresh_stale_associations();
  EXPECT_TRUE(capture.contains("Quillmere::file_assoc", {"파일 연결을 지금 exe 경로·언어로 갱신했습니다", "count=2", "lang=en"}));
  EXPECT_EQ(value("Software\\Classes\\Quillmere.png\\shell\\open\\command"), "\"/home/u/apps/quillmere\" \"%1\"");
  capture.clear();
  refresh_stale_associations();
  // The refresh before this one stored the new path. Finding everything current, a repeat logs
  // nothing at all.
  EXPECT_TRUE(capture.records().empty());

  // The path is unchanged now and only the labels are out of date, which is enough to renew both
  // extensions.
  set_current_language(language_index("de"));
  refresh_stale_associations();
  EXPECT_TRUE(capture.contains("Quillmere::file_assoc", {"count=2", "lang=de"}));
  EXPECT_EQ(value("Software\\Classes\\Quillmere.png"), "PNG-Bild");
}

TEST_F(FileAssocTest, UnregisterAllWithNothingRegistered) {
  // Creates the application key without any extension, a state that unregistering one extension
  // after another would never reach.
  ASSERT_TRUE(register_application_key());
  set("Software\\Quillmere\\FileAssoc", "", "");
  // Creating and then deleting the value leaves an empty FileAssoc key. The clean-up must remove
  // it and its emptied parent, Software\Quillmere, as well.
  ASSERT_TRUE(reg::delete_value("Software\\Quillmere\\FileAssoc", ""));
  log::CaptureSink capture;
  unregister_all_extensions();
  EXPECT_FALSE(reg::open_key("Software\\Classes\\Applications\\quillmere"));
  EXPECT_FALSE(reg::open_key("Software\\Quillmere"));
  // The summary is logged even when there was nothing to undo, with a count of zero.
  EXPECT_TRUE(capture.contains("Quillmere::file_assoc", {"파일 연결을 모두 해제했습니다", "count=0"}));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "applications" / "quillmere.desktop"));
}

TEST_F(FileAssocTest, ApplyKeepsTheSetsAndLogsFailures) {
  AssociationState state;
  // The state's registered set is checked after each batch, because it has to follow what was
  // really stored.
  apply_association_changes(state, {"png", "gif"}, true);
  EXPECT_EQ(state.registered, (std::set<std::string>{"gif", "png"}));
  apply_association_changes(state, {"png"}, false);
  EXPECT_EQ(state.registered, (std::set<std::string>{"gif"}));

  // An unreadable registry file refuses every change.
  write_file(dir_ / "config" / "quillmere" / "registry.json", "garbage");
  log::CaptureSink capture;
  apply_association_changes(state, {"bmp"}, true);
  // The refused bmp is not added, and gif stays although the registry can no longer be read: a
  // failed change leaves the set as it was.
  EXPECT_EQ(state.registered, (std::set<std::string>{"gif"}));
  EXPECT_TRUE(capture.contains("Quillmere::file_assoc", {"파일 연결 변경 실패: ", "ext=bmp", "on=true"}));
}

// A batch whose write fails stored nothing, and the page is told so.
TEST_F(FileAssocTest, AWriteThatFailsLeavesTheSetsAsStored) {
  AssociationState state;
  apply_association_changes(state, {"gif"}, true);
  ASSERT_EQ(state.registered, std::set<std::string>{"gif"});
  // The write's temporary name taken by a folder: the rename-into-place fails.
  const fs::path blocker = dir_ / "config" / "quillmere" / ("registry.json.tmp." + std::to_string(::getpid()));
  // A file cannot be renamed onto a folder, which is the EISDIR expected below. This holds for
  // root too, unlike a permission bit.
  fs::create_directories(blocker);
  log::CaptureSink capture;
  // Two extensions in one batch share one write, so they fail together and are logged in a single
  // record, in the order given.
  apply_association_changes(state, {"png", "bmp"}, true);
  EXPECT_EQ(state.registered, std::set<std::string>{"gif"});
  EXPECT_EQ(read_registered_extensions(), std::vector<std::string>{"gif"});
  EXPECT_TRUE(capture.contains("Quillmere::file_assoc", {"파일 연결 변경 실패: ", "ext=png bmp", "on=true"}));
  ASSERT_TRUE(state.failure);
  // The message starts with the system's own text for the error; what follows it is not fixed
  // here.
  EXPECT_TRUE(state.failure->starts_with(std::strerror(EISDIR))) << *state.failure;
  fs::remove(blocker);
  // The same state is used again once the way is free. Success must clear the earlier failure, or
  // the page would go on showing it.
  apply_association_changes(state, {"png"}, true);
  EXPECT_EQ(state.registered, (std::set<std::string>{"gif", "png"}));
  EXPECT_FALSE(state.failure);
}

// The word struct is needed because a function named stat exists too. EXPECT is used since ASSERT
// cannot leave a function that returns a value; if the call fails, the caller gets a zeroed
// result.
struct stat mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// The rewritten mimeapps.list keeps the user's permission bits; one its owner
// may not write is left as it is, and the change with it. The modes are
// checked directly, so this holds for root as well.
TEST_F(FileAssocTest, TheUsersListKeepsItsModeAndAReadOnlyOneIsLeftAlone) {
  const fs::path list = dir_ / "config" / "mimeapps.list";
  const std::string before = "[Default Applications]\ntext/plain=editor.desktop;\n";
  // Fixes the mode of a newly made file whatever the caller's shell uses: 0666 without 022 gives
  // the 0644 expected in the row with no file.
  const mode_t mask = ::umask(022);
  const struct {
    std::optional<mode_t> mode;  // none: no file yet
    mode_t after;
  } cases[] = {
      {0600, 0600}, {0640, 0640}, {0644, 0644}, {0200, 0200},
      {std::nullopt, 0644}, {0444, 0444}, {0400, 0400}, {0000, 0000},
  };
  for (const auto& c : cases) {
    // The trace prints the mode in decimal, so 0600 appears as 384.
    SCOPED_TRACE(c.mode ? std::to_string(*c.mode) : std::string("none"));
    fs::remove(list);
    if (c.mode) {
      write_file(list, before);
      ASSERT_EQ(::chmod(list.c_str(), *c.mode), 0);
    }
    // Replaced only when the owner may write it and it can be read (root
    // reads every file): an unreadable list's entries would be lost.
    const bool written = !c.mode || ((*c.mode & S_IWUSR) && ::access(list.c_str(), R_OK) == 0);
    log::CaptureSink capture;
    AssociationState state;
    apply_association_changes(state, {"png"}, true);
    const struct stat st = mode_of(list);
    // The mask keeps the permission, set-id and sticky bits and drops the file type, which the
    // next check covers.
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ::chmod(list.c_str(), 0600);  // readable for the checks, also as non-root
    const std::string text = read_file(list);
    if (written) {
      EXPECT_NE(text.find("image/png=quillmere.desktop;"), std::string::npos) << text;
      // The user's own entry must survive the rewrite. With no file to begin with there is none to
      // look for.
      if (c.mode) { EXPECT_NE(text.find("text/plain=editor.desktop;"), std::string::npos) << text; }
      EXPECT_EQ(state.registered, std::set<std::string>{"png"});
      EXPECT_FALSE(state.failure);
    } else {
      EXPECT_EQ(text, before);
      // The tick springs back: nothing was registered either.
      EXPECT_TRUE(state.registered.empty());
      EXPECT_TRUE(read_registered_extensions().empty());
      ASSERT_TRUE(state.failure);
      // The message names the cause and the file, so the user can tell which list refused the
      // change.
      EXPECT_EQ(*state.failure, std::string(std::strerror(EACCES)) + ": " + list.string());
      // A list that may not be written must not be reported as one that is missing.
      EXPECT_FALSE(capture.contains("Quillmere::file_assoc", {std::strerror(ENOENT)}));
    }
    // No temporary file is left beside it.
    for (const auto& e : fs::directory_iterator(list.parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    // Takes png out again so that the next mode starts with nothing registered. The list is at
    // 0600 by now, so its mode does not stand in the way.
    apply_association_changes(state, {"png"}, false);
  }
  ::umask(mask);
}

// Every file of the user's that associations rewrite keeps its mode, and
// one its owner may not write stays as it is.
TEST_F(FileAssocTest, EveryRewrittenFileKeepsItsModeOrIsLeftAlone) {
  ::setenv("XDG_CURRENT_DESKTOP", "X-Test", 1);
  // Each row gives a file, content that its rewrite is bound to change, and the helper that does
  // it. The desktop's list starts with our entry because that helper removes it.
  const struct {
    const char* name;
    fs::path file;
    std::string before;
    std::function<void()> rewrite;
  } files[] = {
      {"mimeapps.list", dir_ / "config" / "mimeapps.list", "[Default Applications]\n",
       [] { xdg::put_default_first("image/png", "quillmere.desktop"); }},
      {"the desktop's own list", dir_ / "config" / "x-test-mimeapps.list",
       "[Default Applications]\nimage/png=quillmere.desktop;other.desktop;\n",
       [] { xdg::remove_desktop_choice("image/png"); }},
      {"the desktop entry", dir_ / "data" / "applications" / "quillmere.desktop", "[Desktop Entry]\n",
       [] { xdg::write_desktop_entry("Quillmere", EXE, {"image/png"}); }},
      {"the MIME package", dir_ / "data" / "mime" / "packages" / "quillmere.xml", "<mime-info/>\n",
       [] { xdg::write_mime_package({{"qoi", "QOI Image"}}); }},
  };
  for (const auto& f : files) {
    for (mode_t mode : {mode_t(0600), mode_t(0444)}) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(mode));
      // Starts every round from a fresh file, so that neither content nor mode carries over from
      // the round before.
      fs::remove(f.file);
      fs::create_directories(f.file.parent_path());
      write_file(f.file, f.before);
      ASSERT_EQ(::chmod(f.file.c_str(), mode), 0);
      // Called directly and not through a registration, so one file's refusal cannot keep the
      // other files from being tried.
      f.rewrite();
      EXPECT_EQ(mode_of(f.file).st_mode & 07777, mode);
      ::chmod(f.file.c_str(), 0600);
      // The content must differ exactly when the owner may write: 0600 has the bit and the file
      // changes, 0444 lacks it and the file stays as it was.
      EXPECT_EQ(read_file(f.file) != f.before, (mode & S_IWUSR) != 0);
    }
  }
  ::unsetenv("XDG_CURRENT_DESKTOP");
}

// Runs `body` as an unprivileged user when this is root (permission bits do
// not stop root), in place otherwise; gives what it returned.
std::string without_privileges(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  // The child has its own copy of memory, so a gtest failure recorded there would never reach this
  // process. That is why the body reports in text over the pipe.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first: once the user ID is dropped, the process may no longer change its
    // group. _exit below then ends the child without running the parent's clean-up a second time.
    std::string out = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? body() : "could not drop privileges";
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // Reads until the child's end closes, which works only because this process closed its own write
  // end. Reading comes before waitpid so that a long report cannot fill the pipe and block the
  // child.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// A configuration folder the user may not write: the change is refused for
// the reason the system gives, permission, not a missing file.
TEST_F(FileAssocTest, AReadOnlyConfigFolderIsReportedAsPermission) {
  // Reachable by anyone, writable by no one but root.
  fs::permissions(dir_.path(), fs::perms(0755));
  // Root would write here regardless of the bits, hence the drop to an unprivileged user below.
  fs::permissions(dir_ / "config", fs::perms(0555));
  // A fork carries over only the calling thread, so no background work may be under way at that
  // moment.
  wait_for_association_caches();
  // Collects each broken expectation as a phrase; an empty report means that all of them held.
  const std::string report = without_privileges([] {
    std::string out;
    log::CaptureSink capture;
    AssociationState state;
    apply_association_changes(state, {"png"}, true);
    if (!state.registered.empty()) out += "registered; ";
    if (!state.failure || !state.failure->starts_with(std::strerror(EACCES)))
      out += "failure: " + state.failure.value_or("none") + "; ";
    if (!capture.contains("Quillmere::file_assoc", {"파일 연결 변경 실패: ", std::strerror(EACCES)})) out += "not logged; ";
    if (capture.contains("Quillmere::file_assoc", {std::strerror(ENOENT)})) out += "logged as missing; ";
    return out;
  });
  // Writable again before the check, so the folder can be cleared away whatever the result.
  fs::permissions(dir_ / "config", fs::perms(0755));
  EXPECT_EQ(report, "");
}

// The desktop's own tools must see the change, and the previous program
// must get its types back.
TEST_F(FileAssocTest, DesktopToolsSeeTheDefaultMoveAndComeBack) {
  if (command_output("command -v xdg-mime").empty() || command_output("command -v gio").empty()) GTEST_SKIP() << "xdg-utils/gio missing";
  override_exe_for_tests(std::nullopt);  // gio wants a program that exists
  write_file(dir_ / "data" / "applications" / "eog.desktop",
             "[Desktop Entry]\nType=Application\nName=Eye\nExec=/bin/true %f\nMimeType=image/jpeg;\n");
  write_file(dir_ / "config" / "mimeapps.list", "[Default Applications]\nimage/jpeg=eog.desktop;\n");

  AssociationState state;
  // Three extensions but two types: jpg and jpeg share image/jpeg, while jfif has a type of our
  // own.
  apply_association_changes(state, {"jpg", "jpeg", "jfif"}, true);
  wait_for_association_caches();
  EXPECT_EQ(state.blocked, std::set<std::string>{});
  // The previous default is taken from the desktop's list here and saved by its desktop file name.
  EXPECT_EQ(value(std::string(FILE_ASSOC_KEY), "jpg"), "eog.desktop");
  EXPECT_EQ(command_output("xdg-mime query default image/jpeg"), "quillmere.desktop") << read_file(dir_ / "config" / "mimeapps.list") << read_file(dir_ / "data" / "applications" / "quillmere.desktop");
  EXPECT_NE(command_output("gio mime image/jpeg").find("Default application for “image/jpeg”: quillmere.desktop"),
            std::string::npos)
      << command_output("gio mime image/jpeg");
  const auto entry = read_file(dir_ / "data" / "applications" / "quillmere.desktop");
  // image/jpeg is listed once although two extensions lead to it.
  EXPECT_NE(entry.find("MimeType=image/jpeg;application/x-quillmere-jfif;"), std::string::npos) << entry;
  EXPECT_NE(read_file(dir_ / "data" / "mime" / "packages" / "quillmere.xml").find("*.jfif"), std::string::npos);

  apply_association_changes(state, {"jpg", "jpeg", "jfif"}, false);
  wait_for_association_caches();
  // The saved eog.desktop is back as the default, seen by both tools.
  EXPECT_EQ(command_output("xdg-mime query default image/jpeg"), "eog.desktop");
  EXPECT_NE(command_output("gio mime image/jpeg").find("image/jpeg”: eog.desktop"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "data" / "applications" / "quillmere.desktop"));

  write_file(dir_ / "config" / "gnome-mimeapps.list", "[Default Applications]\nimage/jpeg=eog.desktop;\n");
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  apply_association_changes(state, {"jpg"}, true);
  // The per-desktop list outranks mimeapps.list and still names eog, so jpg is registered yet
  // blocked.
  EXPECT_EQ(state.blocked, std::set<std::string>{"jpg"});
}

TEST(ExecLine, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(xdg::exec_line("/usr/bin/quillmere"), "/usr/bin/quillmere %f");
  EXPECT_EQ(xdg::exec_line("/opt/My Apps/quillmere"), "\"/opt/My Apps/quillmere\" %f");
  // Inside the quotes a backslash goes before each dollar sign, quote, backtick and backslash, so
  // a$b becomes a\$b.
  EXPECT_EQ(xdg::exec_line("/opt/a$b\"c`d\\e/q"), "\"/opt/a\\$b\\\"c\\`d\\\\e/q\" %f");
  // A percent sign starts a field code such as %f, so a literal one is doubled. It does not call
  // for quotes.
  EXPECT_EQ(xdg::exec_line("/opt/100%/q"), "/opt/100%%/q %f");
}

TEST(MimeTypes, KnownTypesAndOurOwnForTheRest) {
  EXPECT_EQ(mime_type_for_extension("png"), "image/png");
  EXPECT_EQ(mime_type_for_extension("jpeg"), "image/jpeg");
  EXPECT_EQ(mime_type_for_extension("jfif"), "application/x-quillmere-jfif");
}

// Asks made while a rebuild runs become exactly one more rebuild, which sees
// the last change; nothing asked is dropped, not even at the end.
TEST(CoalescingWorker, AsksDuringARunAreOneMoreRunNeverLost) {
  // Guards generation, seen and release, which the worker's thread and the test both use. They are
  // declared outside the block so that they outlive the worker.
  std::mutex mutex;
  std::condition_variable changed;
  int generation = 0;  // what the files hold; each run records what it saw
  std::vector<int> seen;
  bool release = false;
  {
    xdg::CoalescingWorker worker("test-rebuild", [&] {
      std::unique_lock lock(mutex);
      seen.push_back(generation);
      changed.notify_all();
      // Holds the first run open until the test lets it go. release stays true afterwards, so
      // later runs pass straight through.
      changed.wait(lock, [&] { return release; });
    });
    auto change = [&](int g) {
      std::lock_guard lock(mutex);
      generation = g;
    };
    change(1);
    worker.request();
    {
      std::unique_lock lock(mutex);
      // Without this wait the next requests could arrive before the first run began and be served
      // by it, and the count below would vary.
      changed.wait(lock, [&] { return seen.size() == 1; });  // the first run is under way
    }
    change(2);
    worker.request();
    change(3);
    worker.request();
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    changed.notify_all();
    worker.wait_idle();
    EXPECT_EQ(worker.runs(), 2u);
    // 2 is missing because both requests fell into the first run and were merged. The single run
    // that followed saw the latest value, 3.
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));

    worker.wait_idle();  // idle: returns at once
    change(4);
    worker.request();  // asked, then the worker goes away: still run
  }
  // Read without the lock: the worker is gone by now, and its destructor carried out the pending
  // request first.
  EXPECT_EQ(seen, (std::vector<int>{1, 3, 4}));
}

}  // namespace
}  // namespace quillmere
