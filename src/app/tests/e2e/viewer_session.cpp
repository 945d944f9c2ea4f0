/*
 * Runs a copy of the viewer in a temporary directory tree and drives it from outside, as a user on
 * the X display would. The launch call spawns the process with the collected environment, and a
 * thread gathers its output into a log guarded by a mutex. The other calls find the window through
 * its process id, remember it, then read pixels and properties or send input. Since X and the
 * viewer work on their own time, the waiting calls poll against a deadline. Environment changes
 * must come before the launch, and closing is a request that is followed by a wait for the exit.
 */
#include "app/clock.hpp"
#include "viewer_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern "C" {
#include <xdo.h>
}

#include "../wm_ready.hpp"

extern char** environ;

namespace quillmere::e2e {

namespace {

using testing_support::intern_atom;

// Gives the raw bytes of a property of whatever type, or an empty string when the property is
// absent or the request fails. The length limit counts 4-byte units, so 1 << 16 allows 262144
// bytes.
std::string property_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop) {
  std::string out;
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr);
  if (r) {
    out.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    std::free(r);
  }
  return out;
}

// Searches the whole tree below parent, because a window manager may put the viewer's window
// inside a frame of its own. A match needs the class, the process id and a viewable state. Outer
// windows come before the ones inside them in the result.
std::vector<xcb_window_t> windows_of_pid(xcb_connection_t* c, xcb_window_t parent, pid_t pid, xcb_atom_t pid_atom) {
  std::vector<xcb_window_t> found;
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
  if (!tree) return found;
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  const int n = xcb_query_tree_children_length(tree);
  for (int i = 0; i < n; ++i) {
    const std::string cls = property_text(c, kids[i], XCB_ATOM_WM_CLASS);
    const std::string p = property_text(c, kids[i], pid_atom);
    // The process id is one 32-bit value; an absent property comes back with size 0 and is turned
    // away before the memcpy.
    if (cls.find("Quillmere") != std::string::npos && p.size() == 4) {
      std::uint32_t v;
      std::memcpy(&v, p.data(), 4);
      auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
      const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attrs);
      if (pid_t(v) == pid && viewable) found.push_back(kids[i]);
    }
    // A window that matched is searched as well, so several nested windows can be found.
    auto deeper = windows_of_pid(c, kids[i], pid, pid_atom);
    found.insert(found.end(), deeper.begin(), deeper.end());
  }
  std::free(tree);
  return found;
}

// Links stay links rather than becoming second copies of what they point to.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
}

}  // namespace

// Pixels lie row by row, four bytes each: in a capture 400 wide, (10, 2) starts at (2 * 400 + 10)
// * 4 = 3240. A point outside the capture gives a value-initialised Rgb, not an error.
Rgb Capture::at(std::uint32_t x, std::uint32_t y) const {
  if (x >= width || y >= height) return {};
  const std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
  return {p[0], p[1], p[2]};
}

ViewerSession::ViewerSession() {
  root_ = std::filesystem::temp_directory_path() /
          ("quillmere_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand()));
  // An unseeded rand() gives the same numbers in each run, so a reused process id could meet a
  // directory left from before.
  std::filesystem::remove_all(root_);
  for (const char* d : {"bin", "data", "home", "config", "state", "cache", "data_home", "runtime"})
    std::filesystem::create_directories(root_ / d);
  // The XDG rules want the runtime directory open to its owner alone.
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  const std::filesystem::path exe(QUILLMERE_EXE);
  std::filesystem::copy_file(exe, exe_dir() / "quillmere");
  const auto dir = exe.parent_path();
  // The helpers are optional here: one that was not built is left out of the copy, and the session
  // still starts.
  for (const char* helper : {"quillmere-crash-dialog", "quillmere-report-sender"}) {
    if (std::filesystem::exists(dir / helper)) std::filesystem::copy_file(dir / helper, exe_dir() / helper);
  }
  if (std::filesystem::exists(dir / "vendor")) copy_tree(dir / "vendor", exe_dir() / "vendor");
  env_ = {{"HOME", (root_ / "home").string()},
          {"XDG_CONFIG_HOME", (root_ / "config").string()},
          {"XDG_STATE_HOME", (root_ / "state").string()},
          {"XDG_CACHE_HOME", (root_ / "cache").string()},
          {"XDG_DATA_HOME", (root_ / "data_home").string()},
          {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
          {"NO_COLOR", "1"},
          {"QUILLMERE_LANG", "en"},
          {"QUILLMERE_LOG", "info,Quillmere::app=debug"}};
  // Both connections take the display from the test's own environment; a DISPLAY given to set_env
  // reaches only the viewer.
  conn_ = xcb_connect(nullptr, nullptr);
  xdo_ = xdo_new(nullptr);
}

// The order matters: the reader sits in read() until the pipe's write end closes, so the process
// is killed before the join, and the descriptor is closed only once the thread no longer uses it.
ViewerSession::~ViewerSession() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (xdo_) xdo_free(static_cast<xdo_t*>(xdo_));
  if (conn_) xcb_disconnect(conn_);
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

// Replaces an earlier value of the same name, so each name appears once. A running viewer doesn't
// see the change, since launch() builds the environment.
void ViewerSession::set_env(const std::string& name, const std::string& value) {
  for (auto& [k, v] : env_)
    if (k == name) {
      v = value;
      return;
    }
  env_.emplace_back(name, value);
}

bool ViewerSession::launch(const std::vector<std::string>& args) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of other children, which would otherwise hold the write
  // end open and delay the end of the log. The dup2 copies made for the viewer don't carry the
  // flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> env_text;
  // The test's own environment is passed on except for names set here: with HOME in env_, the
  // inherited HOME entry is dropped instead of appearing twice.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool ours = false;
    for (auto& [k, v] : env_) ours = ours || k == name;
    if (!ours) env_text.push_back(entry);
  }
  for (auto& [k, v] : env_) env_text.push_back(k + "=" + v);
  // The pointers are taken only after env_text is complete, because a growing vector moves its
  // strings and would leave them dangling. The argument list below follows the same rule.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = (exe_dir() / "quillmere").string();
  std::vector<std::string> argv_text{exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // A failed spawn may leave any value here; -1 makes wait_exit() and the destructor pass over
    // it.
    pid_ = -1;
    return false;
  }
  // Set before the thread starts, since reader() uses the descriptor without taking the lock.
  out_fd_ = fds[0];
  reader_ = std::thread([this] { reader(); });
  return true;
}

// Ends when read() returns 0, which needs every write end closed; that is why launch() closes its
// own copy straight after the spawn.
void ViewerSession::reader() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) return;
    // Locked only for the append, so log_text() isn't held up while read() waits for output.
    std::lock_guard lock(mutex_);
    log_.append(buf, std::size_t(n));
  }
}

std::string ViewerSession::log_text() {
  std::lock_guard lock(mutex_);
  return log_;
}

// All pieces must stand in one line, in whatever order. Each round scans the log from its
// beginning, so a line written before the call counts too.
bool ViewerSession::wait_for_log(const std::vector<std::string>& pieces, std::chrono::milliseconds timeout) {
  const auto end = quillmere::real_now() + timeout;
  while (quillmere::real_now() < end) {
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);) {
      bool all = true;
      for (const auto& p : pieces) all = all && line.find(p) != std::string::npos;
      if (all) return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::optional<xcb_window_t> ViewerSession::wait_for_window(std::chrono::milliseconds timeout) {
  // Once found, the window is kept for the session, so the other methods can call this first at
  // little cost.
  if (window_) return window_;
  if (!conn_ || xcb_connection_has_error(conn_)) return std::nullopt;
  const xcb_atom_t pid_atom = intern_atom(conn_, "_NET_WM_PID");
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  const auto end = quillmere::real_now() + timeout;
  while (quillmere::real_now() < end) {
    auto found = windows_of_pid(conn_, root, pid_, pid_atom);
    if (!found.empty()) return window_ = found.front();
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

std::string ViewerSession::title() {
  if (!wait_for_window()) return {};
  return property_text(conn_, window_, intern_atom(conn_, "_NET_WM_NAME"));
}

// Fails with nullopt if X refuses the image, as it does for a window that isn't viewable or
// reaches past the screen.
std::optional<Capture> ViewerSession::capture() {
  if (!wait_for_window()) return std::nullopt;
  auto* geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window_), nullptr);
  if (!geo) return std::nullopt;
  Capture cap;
  cap.width = geo->width;
  cap.height = geo->height;
  std::free(geo);
  auto* img = xcb_get_image_reply(
      conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, cap.width, cap.height, ~0u), nullptr);
  if (!img) return std::nullopt;
  const std::uint8_t* data = xcb_get_image_data(img);
  const int len = xcb_get_image_data_length(img);
  // The loop below reads four bytes per pixel, so 400x300 needs 480000; a shallower image would be
  // read past its end.
  if (len < int(cap.width * cap.height * 4)) {
    std::free(img);
    return std::nullopt;
  }
  cap.rgba.resize(std::size_t(cap.width) * cap.height * 4);
  // 24-bit visuals come as BGRX.
  for (std::size_t i = 0; i < std::size_t(cap.width) * cap.height; ++i) {
    cap.rgba[i * 4] = data[i * 4 + 2];
    cap.rgba[i * 4 + 1] = data[i * 4 + 1];
    cap.rgba[i * 4 + 2] = data[i * 4];
    cap.rgba[i * 4 + 3] = 255;
  }
  std::free(img);
  return cap;
}

// Takes a fresh capture each round. Each channel may differ by 8, so a wanted 255 accepts 247 but
// not 246.
bool ViewerSession::wait_for_pixel(std::uint32_t x, std::uint32_t y, Rgb want, std::chrono::milliseconds timeout) {
  const auto end = quillmere::real_now() + timeout;
  while (quillmere::real_now() < end) {
    if (auto cap = capture()) {
      const Rgb got = cap->at(x, y);
      if (std::abs(got.r - want.r) <= 8 && std::abs(got.g - want.g) <= 8 && std::abs(got.b - want.b) <= 8) return true;
    }
    std::this_thread::sleep_for(30ms);
  }
  return false;
}

// Translates the window's corner to root coordinates, because its geometry is relative to the
// parent, which may be a window manager's frame.
std::optional<std::pair<int, int>> ViewerSession::position() {
  if (!wait_for_window()) return std::nullopt;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  auto* tr = xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, window_, root, 0, 0), nullptr);
  if (!tr) return std::nullopt;
  std::pair<int, int> p{tr->dst_x, tr->dst_y};
  std::free(tr);
  return p;
}

// Window managers leave override-redirect windows alone, so these stay direct children of the
// root: one level is enough, and their geometry is already in screen coordinates.
std::optional<std::array<int, 4>> ViewerSession::wait_for_popup(std::chrono::milliseconds timeout) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  const xcb_atom_t pid_atom = intern_atom(conn_, "_NET_WM_PID");
  const auto end = quillmere::real_now() + timeout;
  while (quillmere::real_now() < end) {
    if (auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root), nullptr)) {
      const xcb_window_t* kids = xcb_query_tree_children(tree);
      std::optional<std::array<int, 4>> found;
      for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        auto* attrs = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, kids[i]), nullptr);
        const bool popup = attrs && attrs->override_redirect && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attrs);
        const std::string p = popup ? property_text(conn_, kids[i], pid_atom) : std::string();
        // Stays 0 when the window names no process, which never equals the viewer's id.
        std::uint32_t owner = 0;
        if (p.size() == 4) std::memcpy(&owner, p.data(), 4);
        if (!popup || pid_t(owner) != pid_) continue;
        if (auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, kids[i]), nullptr)) {
          found = std::array<int, 4>{g->x, g->y, g->width, g->height};
          std::free(g);
        }
      }
      std::free(tree);
      if (found) return found;
    }
    std::this_thread::sleep_for(30ms);
  }
  return std::nullopt;
}

void ViewerSession::move_mouse(int x, int y) {
  if (!wait_for_window()) return;
  auto* xdo = static_cast<xdo_t*>(xdo_);
  xdo_move_mouse_relative_to_window(xdo, window_, x, y);
  XFlush(xdo->xdpy);
}

void ViewerSession::key(const std::string& keysym) {
  if (wait_for_window())
  {
    auto* xdo = static_cast<xdo_t*>(xdo_);
    // The delay is in microseconds, so 12 ms.
    xdo_send_keysequence_window(xdo, window_, keysym.c_str(), 12000);
    XFlush(xdo->xdpy);
  }
}

void ViewerSession::click(int x, int y, int button) {
  if (!wait_for_window()) return;
  auto* xdo = static_cast<xdo_t*>(xdo_);
  xdo_move_mouse_relative_to_window(xdo, window_, x, y);
  // CURRENTWINDOW makes xdo press the button through the pointer itself, so the click lands on
  // whatever lies under it, a popup included.
  xdo_click_window(xdo, CURRENTWINDOW, button);
  XFlush(xdo->xdpy);
}

// X reports the wheel as buttons: 4 is one step up, 5 one step down.
void ViewerSession::wheel(int x, int y, bool down, int steps) {
  for (int i = 0; i < steps; ++i) click(x, y, down ? 5 : 4);
}

// Only asks the window manager; poll iconic() to learn when it is done.
void ViewerSession::minimize() {
  if (!wait_for_window()) return;
  auto* xdo = static_cast<xdo_t*>(xdo_);
  xdo_minimize_window(xdo, window_);
  XFlush(xdo->xdpy);
}

bool ViewerSession::iconic() {
  if (!wait_for_window()) return false;
  const xcb_atom_t state = intern_atom(conn_, "WM_STATE");
  // The property's type is the WM_STATE atom too, hence the same atom twice.
  auto* r = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window_, state, state, 0, 2), nullptr);
  bool iconic = false;
  if (r && xcb_get_property_value_length(r) >= 4) {
    // 3 is IconicState.
    iconic = *static_cast<const std::uint32_t*>(xcb_get_property_value(r)) == 3;
  }
  std::free(r);
  return iconic;
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = quillmere::real_now() + timeout;
  while (!condition()) {
    if (quillmere::real_now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Sends the message a window manager sends for its close button, so the viewer can shut down in
// its own way. It returns at once; wait_exit() gives the outcome.
void ViewerSession::request_close() {
  if (!wait_for_window()) return;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window_;
  ev.type = intern_atom(conn_, "WM_PROTOCOLS");
  ev.data.data32[0] = intern_atom(conn_, "WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the event goes to the client that created the window.
  xcb_send_event(conn_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(conn_);
}

// Gives the exit status, or 128 plus the signal number: SIGSEGV, 11 on Linux, gives 139. On
// timeout the process is left running and the call may be repeated.
std::optional<int> ViewerSession::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto end = quillmere::real_now() + timeout;
  int status = 0;
  while (quillmere::real_now() < end) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process is reaped, so its id may be reused; clearing it keeps the destructor from
      // killing a stranger. The join then makes the log complete before the caller reads it.
      pid_ = -1;
      if (reader_.joinable()) reader_.join();
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

std::string ViewerSession::read_config() {
  std::ifstream in(config_file());
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

namespace {
// Held as a static, so the window manager is stopped and reaped when the test process exits.
struct WindowManager {
  pid_t pid = -1;
  ~WindowManager() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};
}  // namespace

// One window manager serves all sessions of the test process. After a failed start the id stays
// -1, so the next call tries again.
bool start_window_manager() {
  static WindowManager wm;
  if (wm.pid > 0) return true;
  wm.pid = [] {
    pid_t pid = -1;
    char name[] = "openbox";
    char* argv[] = {name, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, "openbox", &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it answers, not only once it has claimed the screen.
    if (pid > 0) testing_support::wait_for_window_manager();
    return pid;
  }();
  return wm.pid > 0;
}

}  // namespace quillmere::e2e
