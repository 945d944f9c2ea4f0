// Where every writer writes, in every environment a user may start the
// viewer in, and what the settings window says when it could not: each row
// runs in a process of its own (a fresh run: the folders' rule says its
// warning once per run), driven through the settings page as a user
// drives it, and the parent looks at the files afterwards.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "app/file_assoc.hpp"
#include "app/formats.hpp"
#include "app/log.hpp"
#include "app/settings_page.hpp"
#include "base/replace.hpp"
#include "base/user_dirs.hpp"
#include "events/input.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"
#include "varnikui/events.hpp"
#include "varnikui/view.hpp"

extern char** environ;

namespace quillmere {
namespace {

namespace fs = std::filesystem;

namespace write_places_test {

constexpr const char* CHILD_VARIABLE = "QUILLMERE_WRITE_PLACES_CHILD";

// An extension the system's MIME database has no type for: its type is
// ours, and registering it writes our MIME package.
std::optional<std::string> own_type_extension() {
  for (const auto& row : FORMATS) {
    const std::string ext(row.extension);
    if (mime_type_for_extension(ext) == "application/x-quillmere-" + ext) return ext;
  }
  return std::nullopt;
}

std::string text_of(varnikui::UiNode* node) {
  std::size_t length = 0;
  const char* text = node ? varnikui::get_text_content(node, &length) : nullptr;
  return text ? std::string(text, length) : std::string();
}

bool hidden(varnikui::UiNode* node) { return !node || varnikui::class_has(node, "hidden", 6) != 0; }

// The rows. `home` is where the files are to land (none: nowhere).
struct Row {
  const char* name;
  const char* home;       // HOME, relative to the root unless absolute-looking ("-" = unset)
  const char* xdg;        // the three XDG_*_HOME values as given ("" = unset)
  const char* password;   // the password database's home, relative to the root ("-" = none)
  const char* expected;   // where the files land, relative to the root ("-" = nowhere)
  bool read_only_config;  // $HOME/.config made read-only
  bool full_disk;         // a file-size limit of one byte
  bool linked_files;      // every rewritten file a link into root/dotfiles, mode 0600
};

const Row ROWS[] = {
    {"HOME", "home", "", "pw", "home", false, false, false},
    {"HOME unset", "-", "", "pw", "pw", false, false, false},
    {"HOME missing", "gone", "", "pw", "pw", false, false, false},
    {"HOME relative", "=pictures", "", "pw", "pw", false, false, false},
    {"relative XDG values", "home", "rel", "pw", "home", false, false, false},
    {"no home at all", "-", "rel", "-", "-", false, false, false},
    {"read-only config", "home", "", "pw", "home", true, false, false},
    {"full disk", "home", "", "pw", "home", false, true, false},
    {"linked files, 0600", "home", "", "pw", "home", false, false, true},
};

fs::path temp_root(const char* what) {
  std::string pattern = (fs::temp_directory_path() / (std::string("quillmere_places_") + what + "_XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_directory(ec)) out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

// The files every row's writers rewrite, below the home.
const char* const REWRITTEN[] = {".config/quillmere/Quillmere.toml", ".config/quillmere/registry.json",
                                 ".config/mimeapps.list", ".local/share/applications/quillmere.desktop",
                                 ".local/share/mime/packages/quillmere.xml"};

constexpr const char* REGISTRY_TEXT = "{\"keys\":[],\"name\":\"HKEY_CURRENT_USER\",\"values\":[]}";
const char* old_text_of(std::string_view file) {
  if (file.ends_with("Quillmere.toml")) return "esc_quits = true\n";
  if (file.ends_with("registry.json")) return REGISTRY_TEXT;
  if (file.ends_with("mimeapps.list")) return "[Default Applications]\n";
  if (file.ends_with(".xml"))
    return "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\"/>\n";
  return "old\n";
}

// The child's half: drives the writers, then reports what the page says.
std::map<std::string, std::string> drive_writers(const std::optional<std::string>& own_ext) {
  std::map<std::string, std::string> report;
  auto created = varnikui::DocumentHandle::create();
  if (!created) return report;
  std::unique_ptr<varnikui::DocumentHandle> page = std::move(*created);
  SettingsWindow w(EventLoopProxy([](std::unique_ptr<AppEvent>) {}), Settings::load());
  w.associations.registered = registered_extension_set();
  w.associations.blocked = blocked_extension_set();
  auto state = std::make_shared<BorrowCell<SettingsWindow>>(std::move(w));
  build_settings_page(*page, state);
  auto one = [&](std::string_view selector) {
    auto found = page->query_selector_all(selector);
    return found.empty() ? nullptr : found.front().node;
  };
  auto tick = [&](varnikui::UiNode* box, bool on) {
    varnikui::set_checked(box, on ? 1 : 0);
    varnikui::UiEvent e;
    varnikui::init_event(&e, varnikui::UI_EVENT_CHANGE, box);
    varnikui::dispatch_event(&e);
  };
  // A General setting, a View setting, then a shortcut through the keys.
  tick(one("input[data-bool=esc_quits]"), false);
  tick(one("input[data-bool=show_minimap]"), false);
  varnikui::UiNode* rotate = one(".hotkey[data-cmd=rotate]");
  varnikui::set_focus(page->document(), rotate);
  for (std::int32_t key : {std::int32_t(varnikui::UI_KEY_ENTER), std::int32_t('K')}) {
    varnikui::UiEvent e;
    varnikui::init_key_event(&e, varnikui::UI_EVENT_KEYDOWN, rotate, key, 0, 0, 0);
    varnikui::dispatch_event(&e);
  }
  // Every pane's line says the same.
  std::set<std::string> lines;
  for (varnikui::ElementRef line : page->query_selector_all(".not-saved"))
    lines.insert(hidden(line.node) ? std::string() : text_of(line.node));
  report["settings-panes"] = std::to_string(page->query_selector_all(".not-saved").size());
  report["settings-line"] = lines.size() == 1 ? *lines.begin() : "(panes disagree)";
  report["esc_quits shown"] = varnikui::is_checked(one("input[data-bool=esc_quits]")) ? "on" : "off";

  tick(one("#ext-grid input[data-group=\"0\"]"), true);  // .jpg and its kin
  if (own_ext) {
    const auto groups = association_groups();
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (const FormatRow* row : groups[g])
        if (row->extension == *own_ext) tick(one("#ext-grid input[data-group=\"" + std::to_string(g) + "\"]"), true);
  }
  varnikui::UiNode* assoc_line = one("#assoc-failed");
  report["assoc-line"] = hidden(assoc_line) ? std::string() : text_of(assoc_line);
  report["jpg shown"] = varnikui::is_checked(one("#ext-grid input[data-group=\"0\"]")) ? "on" : "off";
  wait_for_association_caches();

  report["log"] = set_log_file(true) ? "open" : "failed";
  log::get("Quillmere::config").info("a line for the log file");
  (void)set_log_file(false);
  return report;
}

std::map<std::string, std::string> parse_report(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return out;
}

}  // namespace write_places_test

using namespace write_places_test;

// The child: "<root>\t<row index>\t<report fd>" in the variable.
TEST(WritePlacesChild, Row) {
  const char* spec = std::getenv(CHILD_VARIABLE);
  if (!spec) GTEST_SKIP() << "run by WritePlaces.EveryWriterInEveryEnvironment";
  std::istringstream in(spec);
  std::string root_text, index_text, fd_text;
  std::getline(in, root_text, '\t');
  std::getline(in, index_text, '\t');
  std::getline(in, fd_text, '\t');
  const fs::path root = root_text;
  const Row& row = ROWS[std::stoul(index_text)];
  const int report_fd = std::stoi(fd_text);

  ::unsetenv(CHILD_VARIABLE);
  auto at = [&](const char* rel) { return (root / rel).string(); };
  if (std::string_view(row.home) == "-") ::unsetenv("HOME");
  else if (row.home[0] == '=') ::setenv("HOME", row.home + 1, 1);
  else ::setenv("HOME", at(row.home).c_str(), 1);
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    if (*row.xdg) ::setenv(v, row.xdg, 1);
    else ::unsetenv(v);
  }
  ::setenv("XDG_CONFIG_DIRS", at("etc").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  override_password_home_for_tests(std::string_view(row.password) == "-" ? std::nullopt
                                                                         : std::optional<fs::path>(root / row.password));
  override_config_dir_for_tests(std::nullopt);
  place_files_as_installed_for_tests(true);
  override_exe_for_tests(std::string("/opt/Quillmere/quillmere"));
  set_current_language(language_index("en"));
  const std::optional<std::string> own_ext = own_type_extension();  // before any limit: the database is read once

  // Permissions bind only someone other than root: the row runs as nobody.
  if (row.read_only_config && ::geteuid() == 0) {
    ASSERT_EQ(::setgid(65534), 0);
    ASSERT_EQ(::setuid(65534), 0) << std::strerror(errno);
  }
  ASSERT_EQ(::chdir(at("pictures").c_str()), 0);
  if (row.full_disk) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    const rlimit one_byte{1, 1};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &one_byte), 0);
  }

  const auto report = drive_writers(own_ext);
  std::string text = "own-ext\t" + own_ext.value_or("") + "\n";
  for (const auto& [k, v] : report) text += k + "\t" + v + "\n";
  ASSERT_EQ(::write(report_fd, text.data(), text.size()), ssize_t(text.size()));
  override_exe_for_tests(std::nullopt);
}

TEST(WritePlaces, EveryWriterInEveryEnvironment) {
  for (std::size_t i = 0; i < std::size(ROWS); ++i) {
    const Row& row = ROWS[i];
    SCOPED_TRACE(row.name);
    const fs::path root = temp_root("row");
    ASSERT_FALSE(root.empty());
    for (const char* d : {"home", "pw", "pictures", "etc"}) fs::create_directories(root / d);
    const fs::path home = root / (std::string_view(row.expected) == "-" ? "home" : row.expected);
    if (row.read_only_config) {
      fs::create_directories(root / "home" / ".config");
      fs::permissions(root / "home" / ".config", fs::perms(0555), fs::perm_options::replace);
    }
    // A full disk keeps what is there; the desktop entry and the MIME
    // package follow the registry, so only a row that registers has them.
    const std::size_t made = row.linked_files ? std::size(REWRITTEN) : row.full_disk ? 3 : 0;
    if (made) {
      for (const char* rel : std::span(REWRITTEN).first(made)) {
        fs::path file = home / rel;
        fs::create_directories(file.parent_path());
        if (row.linked_files) {
          const fs::path target = root / "dotfiles" / file.filename();
          fs::create_directories(target.parent_path());
          testing_support::write_file(target, old_text_of(rel));
          fs::permissions(target, fs::perms(0600), fs::perm_options::replace);
          fs::create_symlink(target, file);
        } else {
          testing_support::write_file(file, old_text_of(rel));
        }
      }
    }
    if (row.read_only_config && ::geteuid() == 0) {
      // The row's child runs as nobody: it must be able to reach the root.
      for (const auto& entry : fs::recursive_directory_iterator(root)) (void)::lchown(entry.path().c_str(), 65534, 65534);
      (void)::chown(root.c_str(), 65534, 65534);
    }

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::string> env_text;
    // The child runs its one test whole, whatever shard the parent is.
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("GTEST_")) env_text.emplace_back(*e);
    env_text.push_back(std::string(CHILD_VARIABLE) + "=" + root.string() + "\t" + std::to_string(i) + "\t" +
                       std::to_string(fds[1]));
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=WritePlacesChild.Row";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buf, std::size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
    const auto report = parse_report(text);
    ASSERT_TRUE(report.contains("settings-line")) << text;
    if (std::getenv("QUILLMERE_SHOW_REPORTS")) std::fprintf(stderr, "%s:\n%s", row.name, text.c_str());

    // Nothing ever lands in the current folder (the user's pictures), nor
    // outside the home the row expects.
    EXPECT_TRUE(files_under(root / "pictures").empty());
    const std::set<std::string> all = files_under(root);
    for (const std::string& f : all) {
      const bool in_home = std::string_view(row.expected) != "-" && f.starts_with(std::string(row.expected) + "/");
      EXPECT_TRUE(in_home || f.starts_with("dotfiles/")) << f;
    }

    const std::string own_ext = report.at("own-ext");
    const std::string not_home = std::string(tr("settings.noHome"));
    auto run_only = [](const std::string& why) { return replace_all_copy(tr("settings.notSaved"), "{why}", why); };
    EXPECT_EQ(report.at("settings-panes"), "5");
    EXPECT_EQ(report.at("esc_quits shown"), "off");  // the change holds for this run, and the line says so

    if (std::string_view(row.expected) == "-") {
      EXPECT_EQ(report.at("settings-line"), run_only(not_home));
      EXPECT_EQ(report.at("assoc-line"), not_home);
      EXPECT_EQ(report.at("jpg shown"), "off");
      EXPECT_EQ(report.at("log"), "failed");
      EXPECT_TRUE(all.empty());
    } else if (row.read_only_config) {
      const std::string denied = std::string(std::strerror(EACCES)) + ": ";
      EXPECT_EQ(report.at("settings-line"), run_only(denied + (home / ".config" / "quillmere").string()));
      EXPECT_TRUE(report.at("assoc-line").starts_with(denied + (home / ".config").string())) << report.at("assoc-line");
      EXPECT_EQ(report.at("jpg shown"), "off");
      EXPECT_EQ(report.at("log"), "open");
      EXPECT_TRUE(all.contains("home/.local/state/quillmere/Quillmere.log"));
      EXPECT_FALSE(fs::exists(home / ".config" / "quillmere"));
    } else if (row.full_disk) {
      const std::string too_large = std::string(std::strerror(EFBIG)) + ": ";
      EXPECT_EQ(report.at("settings-line"), run_only(too_large + (home / REWRITTEN[0]).string()));
      EXPECT_TRUE(report.at("assoc-line").starts_with(too_large)) << report.at("assoc-line");
      EXPECT_EQ(report.at("jpg shown"), "off");
      // Every old file as it was, and no temporary file left.
      for (const char* rel : std::span(REWRITTEN).first(3))
        EXPECT_EQ(testing_support::read_file(home / rel), old_text_of(rel)) << rel;
      for (const std::string& f : all) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
    } else {
      EXPECT_EQ(report.at("settings-line"), "");
      EXPECT_EQ(report.at("assoc-line"), "");
      EXPECT_EQ(report.at("jpg shown"), "on");
      EXPECT_EQ(report.at("log"), "open");
      const std::string h = std::string(row.expected) + "/";
      for (const char* rel : {".config/quillmere/Quillmere.toml", ".config/quillmere/registry.json",
                              ".config/mimeapps.list", ".local/share/applications/quillmere.desktop",
                              ".local/state/quillmere/Quillmere.log"})
        EXPECT_TRUE(fs::exists(home / rel)) << rel;
      if (!own_ext.empty()) {
        EXPECT_TRUE(fs::exists(home / ".local/share/mime/packages/quillmere.xml"));
      }
      const Settings saved = Settings::load_from(home / REWRITTEN[0]).first;
      EXPECT_FALSE(saved.esc_quits);
      EXPECT_FALSE(saved.show_minimap);
      EXPECT_EQ(saved.keys.at("rotate"), "K");
      if (row.linked_files) {
        // Each stays a link; its target has the new text and keeps its mode.
        for (const char* rel : REWRITTEN) {
          if (std::string_view(rel).ends_with(".xml") && own_ext.empty()) continue;
          SCOPED_TRACE(rel);
          EXPECT_TRUE(fs::is_symlink(home / rel));
          const fs::path target = root / "dotfiles" / fs::path(rel).filename();
          EXPECT_NE(testing_support::read_file(target), old_text_of(rel));
          struct stat st {};
          ASSERT_EQ(::stat(target.c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        EXPECT_EQ(files_under(root / "dotfiles").size(), std::size(REWRITTEN));  // no temporary file beside them
      }
    }
    fs::permissions(root / "home", fs::perms::owner_all, fs::perm_options::add);
    if (fs::exists(root / "home" / ".config")) fs::permissions(root / "home" / ".config", fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace quillmere
