/*
 * Decides and reports which program opens a MIME type by reading and rewriting the freedesktop.org
 * lists, and installs the desktop entry, icon and MIME package that such lists refer to. Lookups
 * walk the list files in order and take the first id whose desktop file is installed; edits load a
 * list into memory, change it there and put it back through the shared rewrite. Cache rebuilds go
 * to a background worker: the asking thread captures folders, tool paths and environment in a job,
 * stores it under a mutex and then wakes the worker, which takes the job out.
 */
#include "file_assoc_xdg.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QBuffer>
#include <QImage>

#include "base/log.hpp"
#include "base/markup.hpp"
#include "base/user_dirs.hpp"
#include "platform/appearance.hpp"
#include "mimeapps_list.hpp"

extern char** environ;

namespace quillmere::xdg {
namespace fs = std::filesystem;
namespace {

log::Logger logger() { return log::get("Quillmere::file_assoc"); }

// A variable that is set but empty counts as unset, so the fallback applies to both.
std::string env_or(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

// The user's folders by the one rule; none without a home, and then
// nothing of the user's is read or written here.
std::optional<fs::path> config_home() { return user_dir(UserDir::Config); }
std::optional<fs::path> data_home() { return user_dir(UserDir::Data); }

// The path stays empty because without a home there is no file to name.
WriteFailure no_home() { return WriteFailure{NO_USER_DIR, fs::path()}; }

// Empty parts are dropped: "/a::/b:" gives /a and /b. A trailing colon leaves start equal to the
// size, where substr still yields an empty part.
std::vector<fs::path> split_dirs(const std::string& list) {
  std::vector<fs::path> dirs;
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto end = list.find(':', start);
    const auto part = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) dirs.emplace_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return dirs;
}

std::vector<fs::path> config_dirs() { return split_dirs(env_or("XDG_CONFIG_DIRS", "/etc/xdg")); }
std::vector<fs::path> data_dirs() { return split_dirs(env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share")); }

// A file that is missing or cannot be opened reads as empty text, so a caller that must tell these
// cases apart has to check the file itself.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

WriteFailure failure(int code, const fs::path& p) { return WriteFailure{code, p}; }

// Replaces the file by rename so a reader never sees half of it; the
// previous content stays when writing fails.
std::expected<void, WriteFailure> write_text(const fs::path& p, const std::string& text) { return rewrite_file(p, text); }

// An existing file with the same text is left untouched. The existence check matters for empty
// text, since a missing file also reads as empty and would otherwise never be created.
std::expected<void, WriteFailure> write_if_changed(const fs::path& p, const std::string& text) {
  std::error_code ec;
  if (fs::exists(p, ec) && read_text(p) == text) return {};
  auto written = write_text(p, text);
  if (!written) logger().warn("파일을 쓰지 못했습니다", {{"path", p.string()}, {"error", written.error().text()}});
  return written;
}

}  // namespace

// One mimeapps.list file: its text, read once, written by save() only when
// something changed.
class MimeAppsList {
 public:
  // An empty path: the user has no home, and the list can only be read as empty.
  explicit MimeAppsList(fs::path path) : path_(std::move(path)), text_(read_text(path_)) {
    // A list that is there but cannot be read is never replaced: its
    // entries would be lost.
    if (::access(path_.c_str(), F_OK) == 0 && ::access(path_.c_str(), R_OK) != 0) unreadable_ = errno;
  }

  std::vector<std::string> defaults(std::string_view type) const { return text_.defaults(type); }

  void set_defaults(std::string_view type, const std::vector<std::string>& ids) {
    if (text_.set_defaults(type, ids)) changed_ = true;
  }

  // The order of the checks matters: an unchanged list succeeds even without a home or with an
  // unreadable file, as nothing has to be written.
  std::expected<void, WriteFailure> save() const {
    if (!changed_) return {};
    if (path_.empty()) return std::unexpected(no_home());
    if (unreadable_) return std::unexpected(failure(unreadable_, path_));
    return write_if_changed(path_, text_.text());
  }

  // The new text beside the list, not yet in its place; nothing when
  // nothing changed.
  std::expected<std::optional<StagedFile>, WriteFailure> stage() const {
    if (!changed_) return std::nullopt;
    if (path_.empty()) return std::unexpected(no_home());
    if (unreadable_) return std::unexpected(failure(unreadable_, path_));
    std::error_code ec;
    const std::string text = text_.text();
    // Edits can cancel each other out and still leave changed_ set, so the text itself is compared
    // before anything is staged.
    if (fs::exists(path_, ec) && read_text(path_) == text) return std::nullopt;
    auto staged = stage_rewrite(path_, text);
    if (!staged) {
      logger().warn("파일을 쓰지 못했습니다", {{"path", path_.string()}, {"error", staged.error().text()}});
      return std::unexpected(staged.error());
    }
    return std::optional<StagedFile>(std::move(*staged));
  }

 private:
  fs::path path_;
  MimeAppsText text_;
  // Once set it stays set; edits that undo each other are caught by comparing the text with the
  // file.
  bool changed_ = false;
  int unreadable_ = 0;  // errno of a list that is there but cannot be read
};

namespace {

// The id is looked up as a file name directly under each applications folder, the user's own
// folder first.
bool desktop_file_installed(std::string_view id) {
  std::vector<fs::path> dirs;
  if (auto home = data_home()) dirs.push_back(*home);
  for (const auto& d : data_dirs()) dirs.push_back(d);
  std::error_code ec;
  for (const auto& dir : dirs)
    if (fs::exists(dir / "applications" / std::string(id), ec)) return true;
  return false;
}

// Ids are tried in the order listed, and those without a desktop file are passed over: with
// "a.desktop;b.desktop;" and only b installed, the result is b.desktop.
std::optional<std::string> first_installed(const fs::path& list, std::string_view type) {
  std::error_code ec;
  if (!fs::exists(list, ec)) return std::nullopt;
  for (const auto& id : MimeAppsList(list).defaults(type))
    if (desktop_file_installed(id)) return id;
  return std::nullopt;
}

// Keeps a value on one line of the desktop entry. Backslashes are doubled so that a literal \n in
// the input does not read back as a line break.
std::string escape_string_value(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<fs::path> desktop_entry_path() {
  const auto home = data_home();
  if (!home) return std::nullopt;
  return *home / "applications" / std::string(DESKTOP_ID);
}
std::optional<fs::path> icon_path() {
  const auto home = data_home();
  if (!home) return std::nullopt;
  return *home / "icons" / "hicolor" / "128x128" / "apps" / "quillmere.png";
}

// Runs a fixed program with fixed arguments, no shell, its output going
// nowhere; waits when asked. `env` replaces the environment when given.
bool spawn(const std::vector<std::string>& argv, bool wait, const std::vector<std::string>* env = nullptr) {
  std::vector<char*> args;
  // The pointers borrow from the strings in argv, which must outlive the spawn call; the
  // const_cast only satisfies the C signature.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, and a name without a slash is
  // searched for in PATH.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // With wait, true means the program exited normally with status 0; without it, true means only
  // that it was started.
  if (wait) {
    int status = 0;
    // A signal can interrupt the wait before the child ends, so it is repeated on EINTR.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return true;
}

}  // namespace

// Keeps the order of the variable, which callers treat as priority: "ubuntu:GNOME" gives ubuntu,
// gnome. Only ASCII letters are lowered, so the result does not depend on the locale.
std::vector<std::string> current_desktops() {
  std::vector<std::string> names;
  const std::string value = env_or("XDG_CURRENT_DESKTOP", "");
  std::size_t start = 0;
  while (start < value.size()) {
    const auto end = value.find(':', start);
    std::string name = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (auto& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!name.empty()) names.push_back(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return names;
}

std::optional<std::string> current_default(std::string_view mime_type) {
  const auto desktops = current_desktops();
  std::vector<fs::path> lists;
  // Within one folder the desktop-specific lists come before the general one, in the order of the
  // desktop names.
  auto add_dir = [&](const fs::path& dir) {
    for (const auto& d : desktops) lists.push_back(dir / (d + "-mimeapps.list"));
    lists.push_back(dir / "mimeapps.list");
  };
  // The order of these calls is the precedence: the user's config, system config, the user's data,
  // system data. The search below stops at the first hit, so moving a line changes which program
  // is reported.
  if (auto home = config_home()) add_dir(*home);
  for (const auto& d : config_dirs()) add_dir(d);
  if (auto home = data_home()) add_dir(*home / "applications");
  for (const auto& d : data_dirs()) add_dir(d / "applications");
  for (const auto& list : lists)
    if (auto id = first_installed(list, mime_type)) return id;
  return std::nullopt;
}

// Looks only in the user's config folder, so a desktop-specific list installed by the system does
// not count as a choice.
std::optional<std::string> desktop_choice(std::string_view mime_type) {
  const auto home = config_home();
  if (!home) return std::nullopt;
  for (const auto& d : current_desktops())
    if (auto id = first_installed(*home / (d + "-mimeapps.list"), mime_type)) return id;
  return std::nullopt;
}

void remove_desktop_choice(std::string_view mime_type) {
  const auto home = config_home();
  if (!home) return;
  std::error_code ec;
  for (const auto& d : current_desktops()) {
    const auto path = *home / (d + "-mimeapps.list");
    if (!fs::exists(path, ec)) continue;
    MimeAppsList list(path);
    auto ids = list.defaults(mime_type);
    const auto before = ids.size();
    std::erase(ids, std::string(DESKTOP_ID));
    // A list that never named our entry is not rewritten. When ours was the sole id, the empty
    // list passed on below removes the whole line for the type.
    if (ids.size() == before) continue;
    list.set_defaults(mime_type, ids);
    list.save();
  }
}

// Without a home the list gets an empty path: edits still work in memory, and saving a changed
// list reports NO_USER_DIR.
DefaultsEdit::DefaultsEdit() {
  const auto home = config_home();
  list_ = std::make_unique<MimeAppsList>(home ? *home / "mimeapps.list" : fs::path());
}
// Defined here because the header only declares MimeAppsList, and unique_ptr needs the complete
// type to delete it.
DefaultsEdit::~DefaultsEdit() = default;

// Erasing before inserting keeps the id in the list once: putting b first in "a;b;" gives "b;a;".
// If it already led the list, the result is equal and no change is recorded.
void DefaultsEdit::put_first(std::string_view mime_type, std::string_view desktop_id) {
  auto ids = list_->defaults(mime_type);
  std::erase(ids, std::string(desktop_id));
  ids.insert(ids.begin(), std::string(desktop_id));
  list_->set_defaults(mime_type, ids);
}

// Returns whether the id was listed for the type; the file itself changes only with save().
bool DefaultsEdit::remove(std::string_view mime_type, std::string_view desktop_id) {
  auto ids = list_->defaults(mime_type);
  const auto before = ids.size();
  std::erase(ids, std::string(desktop_id));
  if (ids.size() == before) return false;
  list_->set_defaults(mime_type, ids);
  return true;
}

std::expected<void, WriteFailure> DefaultsEdit::save() {
  // The staged text was fixed when stage() ran, so edits belong before that call. The staged file
  // is used up whether or not the replace succeeds, and a later save() goes through the list
  // again.
  if (staged_) {
    auto replaced = staged_->replace();
    staged_.reset();
    if (!replaced) logger().warn("파일을 쓰지 못했습니다", {{"error", replaced.error().text()}});
    return replaced;
  }
  return list_->save();
}

std::expected<void, WriteFailure> DefaultsEdit::stage() {
  auto staged = list_->stage();
  if (!staged) return std::unexpected(staged.error());
  // Holds nothing when the list had no change to stage; save() then falls through to the list,
  // which writes only if there is something to write.
  staged_ = std::move(*staged);
  return {};
}

void put_default_first(std::string_view mime_type, std::string_view desktop_id) {
  DefaultsEdit edit;
  edit.put_first(mime_type, desktop_id);
  edit.save();
}

void choose_default(std::string_view mime_type, std::string_view desktop_id) {
  const auto home = config_home();
  // Without a home the loop runs over no names, which keeps *home from being dereferenced.
  for (const auto& d : home ? current_desktops() : std::vector<std::string>()) {
    const auto path = *home / (d + "-mimeapps.list");
    const auto named = first_installed(path, mime_type);
    // A list that names no installed program does not decide the type, and one that already
    // resolves to the wanted program needs no edit. Both are left as they are.
    if (!named || *named == desktop_id) continue;
    MimeAppsList list(path);
    auto ids = list.defaults(mime_type);
    std::erase(ids, std::string(desktop_id));
    ids.insert(ids.begin(), std::string(desktop_id));
    list.set_defaults(mime_type, ids);
    list.save();
  }
  // Done for every choice, so the general list agrees on desktops that have no list of their own.
  put_default_first(mime_type, desktop_id);
}

// Quoted only when the path holds a reserved character: the desktop-entry
// rules allow a bare program, and xdg-mime cannot read a quoted one.
std::string exec_line(std::string_view exe) {
  // Characters that force quotes. The percent sign is not among them, as doubling it is enough.
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string program;
  const bool quote = exe.empty() || exe.find_first_of(reserved) != std::string_view::npos;
  // Inside quotes four characters get a backslash, while % is doubled either way so that it is not
  // taken for a field code. /opt/my app/q becomes "/opt/my app/q" %f, and /opt/50%/q becomes
  // /opt/50%%/q %f without quotes.
  for (const char c : exe) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) program += '\\';
    if (c == '%') program += '%';
    program += c;
  }
  return quote ? "\"" + program + "\" %f" : program + " %f";
}

void write_desktop_entry(std::string_view name, std::string_view exe, const std::vector<std::string>& mime_types) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + escape_string_value(name) + "\n";
  // Two layers, and the order counts: exec_line quotes for the command line, then the string
  // escaping doubles its backslashes. A quoted \$ is stored as \\$, and a reader undoes the layers
  // in reverse.
  text += "Exec=" + escape_string_value(exec_line(exe)) + "\n";
  text += "Icon=quillmere\nTerminal=false\n";
  // The key is left out when there are no types; otherwise each type, the last included, ends with
  // a semicolon.
  if (!mime_types.empty()) {
    text += "MimeType=";
    for (const auto& t : mime_types) text += t + ";";
    text += "\n";
  }
  const auto entry = desktop_entry_path();
  const auto icon = icon_path();
  if (!entry || !icon) return;  // no home: said once where the folders are found
  (void)write_if_changed(*entry, text);

  std::error_code ec;
  // An icon that already exists is kept, so the image is rendered and encoded only when the file
  // is missing.
  if (!fs::exists(*icon, ec)) {
    if (const auto rgba = exe_icon_rgba(128)) {
      // QImage uses the pixel buffer without copying it, so rgba has to stay alive until the image
      // is saved. The row stride is four bytes per pixel, 512 for a width of 128.
      const QImage image(rgba->pixels.data(), static_cast<int>(rgba->width), static_cast<int>(rgba->height),
                         static_cast<int>(rgba->width * 4), QImage::Format_RGBA8888);
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      // Through the one rewrite, as every file of the user's.
      if (!image.save(&buffer, "PNG") || !rewrite_file(*icon, std::string_view(png.constData(), std::size_t(png.size()))))
        logger().warn("아이콘을 쓰지 못했습니다", {{"path", icon->string()}});
    }
  }
}

// Removing a file that is not there is no error, so this can be called repeatedly.
void remove_desktop_entry() {
  std::error_code ec;
  if (const auto entry = desktop_entry_path()) fs::remove(*entry, ec);
  if (const auto icon = icon_path()) fs::remove(*icon, ec);
}

void write_mime_package(const std::vector<OwnMimeType>& types) {
  const auto home = data_home();
  if (!home) return;
  const auto path = *home / "mime" / "packages" / "quillmere.xml";
  std::error_code ec;
  // With no types the package file is removed instead of being written as an empty one.
  if (types.empty()) {
    fs::remove(path, ec);
    return;
  }
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  // Each extension gets a type of its own: "abc" becomes application/x-quillmere-abc with the glob
  // *.abc. The texts are escaped because they land inside XML attributes and elements.
  for (const auto& t : types) {
    text += "  <mime-type type=\"application/x-quillmere-" + html_escape(t.ext) + "\">\n";
    text += "    <comment>" + html_escape(t.comment) + "</comment>\n";
    text += "    <glob pattern=\"*." + html_escape(t.ext) + "\"/>\n";
    text += "  </mime-type>\n";
  }
  text += "</mime-info>\n";
  (void)write_if_changed(path, text);
}

namespace {

// Everything a rebuild needs, taken on the thread that asks for it: the
// environment may change under a worker (tests do), and reading it there
// would race with the change.
struct CacheJob {
  fs::path mime;
  fs::path apps;
  std::string update_mime;     // full paths; empty when not installed
  std::string update_desktop;
  // Owned copies of the "NAME=value" strings, so a later change to the environment does not reach
  // the job.
  std::vector<std::string> env;
};

// Returns the first executable regular file in PATH order, or an empty string. As the job carries
// the path found here, the worker need not look the tool up by bare name.
std::string find_program(std::string_view name) {
  std::error_code ec;
  for (const auto& dir : split_dirs(env_or("PATH", "/usr/local/bin:/usr/bin:/bin"))) {
    const auto candidate = dir / std::string(name);
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// None without a home: there are no caches of the user's to rebuild.
std::optional<CacheJob> cache_job() {
  const auto home = data_home();
  if (!home) return std::nullopt;
  CacheJob job{*home / "mime", *home / "applications", find_program("update-mime-database"),
               find_program("update-desktop-database"), {}};
  for (char** e = environ; e && *e; ++e) job.env.emplace_back(*e);
  return job;
}

// Waits for the program; its output goes nowhere.
void run_tool(const std::string& program, const std::string& arg, const std::vector<std::string>& env) {
  // An empty path means the tool is not installed, and the step is skipped.
  if (!program.empty()) spawn({program, arg}, true, &env);
}

void run_cache_job(const CacheJob& job) {
  std::error_code ec;
  // update-mime-database reads its sources from the packages folder, so that folder has to exist
  // before the tool runs.
  fs::create_directories(job.mime / "packages", ec);
  run_tool(job.update_mime, job.mime.string(), job.env);
  if (fs::exists(job.apps, ec)) run_tool(job.update_desktop, job.apps.string(), job.env);
}

// Guards next_job, which is written by asking threads and emptied by the worker.
std::mutex next_job_mutex;
std::optional<CacheJob> next_job;

}  // namespace

// Runs on the calling thread and blocks until the tools have ended, unlike
// request_cache_rebuild().
void run_cache_updates() {
  if (auto job = cache_job()) run_cache_job(*job);
}

CoalescingWorker::CoalescingWorker(std::string thread_name, std::function<void()> work)
    : name_(std::move(thread_name)), work_(std::move(work)) {}

// The flag is set under the mutex so that the worker cannot miss it between testing its condition
// and going to sleep. A pending ask is still run before the join returns.
CoalescingWorker::~CoalescingWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CoalescingWorker::request() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    if (!thread_.joinable()) {
      // The new thread first blocks on the mutex held here, so it sees pending_ already set. Linux
      // limits thread names to 15 characters plus the terminator, hence the cut below.
      thread_ = std::thread([this] { loop(); });
      ::pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
    }
  }
  changed_.notify_all();
}

void CoalescingWorker::wait_idle() {
  std::unique_lock lock(mutex_);
  // Both flags are needed: pending_ covers an ask not yet picked up, running_ one in progress.
  // Asks made by other threads during the wait prolong it.
  changed_.wait(lock, [&] { return !pending_ && !running_; });
}

std::uint64_t CoalescingWorker::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

void CoalescingWorker::loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    // Testing pending_ before leaving is what lets the destructor finish work that was asked
    // before it.
    changed_.wait(lock, [&] { return pending_ || stopping_; });
    if (!pending_) return;  // stopping with nothing asked
    // Cleared before the run: an ask that comes during it is another run.
    pending_ = false;
    running_ = true;
    // The lock is released during the work so that request() and runs() do not block on it. An
    // exception leaving work_ would end the process, as nothing on this thread catches it.
    lock.unlock();
    work_();
    lock.lock();
    running_ = false;
    ++runs_;
    // Wakes wait_idle(), which shares this condition variable with the loop; notify_all is needed
    // because both kinds of waiter may be present.
    changed_.notify_all();
  }
}

namespace {
// Created on first use and destroyed at normal program exit, where the destructor waits for a
// rebuild that is still due.
CoalescingWorker& cache_worker() {
  static CoalescingWorker worker("assoc-caches", [] {
    std::optional<CacheJob> job;
    {
      std::lock_guard lock(next_job_mutex);
      job = std::move(next_job);
      // Moving from an optional leaves it engaged, so it is reset to keep a later run from taking
      // a hollow job. A run that finds no job does nothing, as when the previous run already took
      // the newest one.
      next_job.reset();
    }
    if (job) run_cache_job(*job);
  });
  return worker;
}
}  // namespace

void request_cache_rebuild() {
  {
    std::lock_guard lock(next_job_mutex);
    // Stored before the worker is woken, so the run that answers this ask finds this job or a
    // newer one. Without a home it becomes empty and the run has nothing to do.
    next_job = cache_job();  // the newest ask's folders win
  }
  cache_worker().request();
}
void wait_for_cache_rebuild() { cache_worker().wait_idle(); }

// The first desktop name with a known settings program wins: for "ubuntu:GNOME", ubuntu matches
// nothing and gnome opens its panel. The program is not waited for.
void open_default_apps() {
  for (const auto& d : current_desktops()) {
    if (d == "gnome" || d == "unity" || d == "budgie") {
      spawn({"gnome-control-center", "default-apps"}, false);
      return;
    }
    if (d == "kde") {
      spawn({"systemsettings", "kcm_filetypes"}, false);
      return;
    }
    if (d == "xfce") {
      spawn({"xfce4-mime-settings"}, false);
      return;
    }
  }
  logger().info("이 데스크톱에는 기본 앱 설정 화면이 없습니다",
                {{"desktop", env_or("XDG_CURRENT_DESKTOP", "")}});
}

}  // namespace quillmere::xdg
