#pragma once

// One viewer run under test: a private copy of the executable (so the files
// kept beside it are this test's own), its own HOME and XDG folders, its
// log read from stdout, its window found by class, driven through libxdo and
// read back with xcb_get_image.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

namespace quillmere::e2e {

using namespace std::chrono_literals;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A window's pixels, top-down rows.
struct Capture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  Rgb at(std::uint32_t x, std::uint32_t y) const;
};

// Polls until the condition holds; false when it never did.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s);

class ViewerSession {
 public:
  // Makes the private folder tree; launch() starts the viewer.
  ViewerSession();
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Where the viewer's own copy sits; its configuration file is beside it.
  std::filesystem::path exe_dir() const { return root_ / "bin"; }
  std::filesystem::path config_file() const { return exe_dir() / "Quillmere.toml"; }
  // A folder for the test's own fixtures.
  std::filesystem::path data_dir() const { return root_ / "data"; }

  void set_env(const std::string& name, const std::string& value);
  bool launch(const std::vector<std::string>& args);

  // Waits for a log line holding every piece.
  bool wait_for_log(const std::vector<std::string>& pieces, std::chrono::milliseconds timeout = 60s);
  std::string log_text();
  // The main window, once mapped.
  std::optional<xcb_window_t> wait_for_window(std::chrono::milliseconds timeout = 60s);
  std::string title();
  std::optional<Capture> capture();
  // Polls the capture until the pixel has the colour (within a tolerance).
  bool wait_for_pixel(std::uint32_t x, std::uint32_t y, Rgb want, std::chrono::milliseconds timeout = 60s);
  // The outer top-left corner on the root window.
  std::optional<std::pair<int, int>> position();

  // A popup (override-redirect) window of the viewer, mapped on the root:
  // its left, top, width and height.
  std::optional<std::array<int, 4>> wait_for_popup(std::chrono::milliseconds timeout = 60s);

  void key(const std::string& keysym);
  void move_mouse(int x, int y);
  void click(int x, int y, int button = 1);
  void wheel(int x, int y, bool down, int steps = 1);
  void minimize();
  // Whether the window manager has iconified the window (WM_STATE).
  bool iconic();

  // A window-manager close request (WM_DELETE_WINDOW).
  void request_close();
  // Waits for the exit; its status, or none when it had to be killed.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 60s);
  std::string read_config();

 private:
  void reader();
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::string>> env_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string log_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
  void* xdo_ = nullptr;
};

// Starts openbox on the display for the tests that need window positions;
// false when it cannot run.
bool start_window_manager();

}  // namespace quillmere::e2e
