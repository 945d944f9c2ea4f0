// Measures a viewer from outside, on the X display:
//   first-frame R G B -- cmd args...   launch to the screen centre showing
//                                      the colour; prints ms
//   turns N KEY R G B R2 G2 B2 -- cmd  N key presses, each timed to the centre
//                                      changing between the two colours;
//                                      prints median and p95 ms, pages/s held
//   settled-turns N KEY MS R G B R2 G2 B2 -- cmd
//                                      the same, waiting MS after each page
//                                      shows so the viewer can look ahead;
//                                      prints the median ms
//   held-pages SECONDS PAGES KEY -- cmd
//                                      the key held (server auto-repeat at
//                                      200/s, faster than any viewer turns)
//                                      for up to SECONDS or until the last of
//                                      PAGES pages shows, from 2 s after the
//                                      first page showed; each page's centre
//                                      carries its own colour (page_of,
//                                      the palette bench/ui/numbered_pages.sh
//                                      paints), so the pages counted are those
//                                      drawn, not the keys sent; prints pages/s
//   key-frame MS KEY R G B -- cmd      launch, KEY pressed after MS ("none": no
//                                      key), to the centre showing the colour;
//                                      prints ms from launch and the viewer's
//                                      VmHWM (KiB) then (and UI_PROBE_AFTER_MS
//                                      later, when set)
//   memory N KEY -- cmd                pages N times; prints peak VmHWM and RSS (KiB)
//                                      (UI_PROBE_GAP_MS between presses, 30 by
//                                      default; UI_PROBE_AFTER_MS of watching
//                                      after the last, 0 by default)
// UI_PROBE_OR="R G B" names a second colour the centre may show instead.
// The viewer is started and ended here (its own process group). The pixel
// looked at is the screen centre, or UI_PROBE_DY pixels below it (to keep
// clear of a toast in the middle of the window).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <xcb/xcb.h>
extern "C" {
#include <xdo.h>
}

extern char** environ;
using namespace std::chrono;

namespace {

struct Rgb {
  int r, g, b;
};

xcb_connection_t* conn;
xcb_screen_t* screen;

Rgb centre_pixel() {
  static const int dy = std::getenv("UI_PROBE_DY") ? std::atoi(std::getenv("UI_PROBE_DY")) : 0;
  const int x = screen->width_in_pixels / 2, y = screen->height_in_pixels / 2 + dy;
  auto* img = xcb_get_image_reply(conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, x, y, 1, 1, ~0u),
                                  nullptr);
  Rgb out{-1, -1, -1};
  if (img && xcb_get_image_data_length(img) >= 4) {
    const std::uint8_t* d = xcb_get_image_data(img);
    out = {d[2], d[1], d[0]};
  }
  std::free(img);
  return out;
}

bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) < 24 && std::abs(a.g - b.g) < 24 && std::abs(a.b - b.b) < 24; }

pid_t start(char** argv) {
  pid_t pid = -1;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // The viewer's own output would mix with the figures: it goes to
  // UI_PROBE_VIEWER_LOG when set (to see where a run spent its time).
  const char* log = std::getenv("UI_PROBE_VIEWER_LOG");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log ? log : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool wait_colour(Rgb want, milliseconds timeout) {
  // UI_PROBE_OR="R G B": a second colour that counts as well (a fine pattern
  // shows one or the other at full size, a blend of both when scaled).
  static const std::optional<Rgb> other = []() -> std::optional<Rgb> {
    Rgb c{};
    const char* v = std::getenv("UI_PROBE_OR");
    if (v && std::sscanf(v, "%d %d %d", &c.r, &c.g, &c.b) == 3) return c;
    return std::nullopt;
  }();
  const auto end = steady_clock::now() + timeout;
  while (steady_clock::now() < end) {
    const Rgb seen = centre_pixel();
    if (near(seen, want) || (other && near(seen, *other))) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Presses the key, then waits for the colour: ms, or -1 when it never came.
double press_until(xdo_t* xdo, const char* key, Rgb want) {
  const auto t0 = steady_clock::now();
  xdo_send_keysequence_window(xdo, CURRENTWINDOW, key, 0);
  XFlush(xdo->xdpy);
  if (!wait_colour(want, 10s)) return -1;
  return duration<double, std::milli>(steady_clock::now() - t0).count();
}

// The palette of numbered pages: six levels a channel, page i (from 0) has
// red level i % 6, green (i / 6) % 6, blue (i / 36) % 6.
constexpr int LEVELS[6] = {35, 78, 121, 164, 207, 250};

// The page a centre colour names; -1 for anything else (the background, a
// frame half drawn).
int page_of(Rgb c) {
  auto level = [](int v) {
    for (int i = 0; i < 6; ++i)
      if (std::abs(v - LEVELS[i]) <= 16) return i;
    return -1;
  };
  const int r = level(c.r), g = level(c.g), b = level(c.b);
  if (r < 0 || g < 0 || b < 0) return -1;
  return r + 6 * g + 36 * b;
}

std::pair<long, long> memory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  long hwm = 0, rss = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
  }
  return {hwm, rss};
}

char** command_after_dashes(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--") == 0 && i + 1 < argc) return argv + i + 1;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  conn = xcb_connect(nullptr, nullptr);
  if (!conn || xcb_connection_has_error(conn)) return std::fprintf(stderr, "no X display\n"), 2;
  screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  char** cmd = command_after_dashes(argc, argv);
  if (argc < 2 || !cmd) return std::fprintf(stderr, "usage: see the file's head\n"), 2;
  const std::string mode = argv[1];
  xdo_t* xdo = xdo_new(nullptr);
  if (mode == "first-frame" && argc > 5) {
    const Rgb want{std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])};
    const auto t0 = steady_clock::now();
    const pid_t pid = start(cmd);
    const bool ok = wait_colour(want, 15s);
    const auto ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    stop(pid);
    if (!ok) return std::printf("timeout\n"), 1;
    std::printf("%.1f\n", ms);
    return 0;
  }
  if (mode == "turns" && argc > 10) {
    const int n = std::atoi(argv[2]);
    const char* key = argv[3];
    const Rgb a{std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
    const Rgb b{std::atoi(argv[7]), std::atoi(argv[8]), std::atoi(argv[9])};
    const pid_t pid = start(cmd);
    if (!wait_colour(a, 30s)) return stop(pid), std::printf("timeout\n"), 1;
    std::this_thread::sleep_for(500ms);
    xdo_move_mouse(xdo, screen->width_in_pixels / 2, screen->height_in_pixels / 2, 0);
    std::vector<double> steps;
    for (int i = 0; i < n; ++i) {
      const double ms = press_until(xdo, key, i % 2 == 0 ? b : a);
      if (ms < 0) break;
      steps.push_back(ms);
    }
    // Held key: pages per second over two seconds of auto-repeat.
    xdo_send_keysequence_window_down(xdo, CURRENTWINDOW, key, 0);
    XFlush(xdo->xdpy);
    int changes = 0;
    Rgb last = centre_pixel();
    const auto held = steady_clock::now();
    while (steady_clock::now() - held < 2s) {
      const Rgb now = centre_pixel();
      if (!near(now, last)) ++changes, last = now;
      std::this_thread::sleep_for(1ms);
    }
    xdo_send_keysequence_window_up(xdo, CURRENTWINDOW, key, 0);
    XFlush(xdo->xdpy);
    stop(pid);
    if (steps.empty()) return std::printf("no page turned\n"), 1;
    std::sort(steps.begin(), steps.end());
    std::printf("median %.1f p95 %.1f held %.1f pages/s (%zu of %d steps)\n", steps[steps.size() / 2],
                steps[std::min(steps.size() - 1, steps.size() * 95 / 100)], changes / 2.0, steps.size(), n);
    return 0;
  }
  if (mode == "held-pages" && argc > 4) {
    const auto limit = duration<double>(std::atof(argv[2]));
    const int pages = std::atoi(argv[3]);
    const char* key = argv[4];
    const pid_t pid = start(cmd);
    if (!wait_colour(Rgb{LEVELS[0], LEVELS[0], LEVELS[0]}, 30s)) return stop(pid), std::printf("timeout\n"), 1;
    // Settled: how soon a viewer is up is what the first-frame rows measure.
    std::this_thread::sleep_for(2s);
    xdo_move_mouse(xdo, screen->width_in_pixels / 2, screen->height_in_pixels / 2, 0);
    // Repeats 5 ms apart after 100 ms: the viewer, not the keyboard, sets the pace.
    XkbSetAutoRepeatRate(xdo->xdpy, XkbUseCoreKbd, 100, 5);
    std::vector<bool> seen(std::size_t(std::max(pages, 1)), false);
    seen[0] = true;
    int shown = 0;
    const auto t0 = steady_clock::now();
    xdo_send_keysequence_window_down(xdo, CURRENTWINDOW, key, 0);
    XFlush(xdo->xdpy);
    auto last_new = t0;
    while (steady_clock::now() - t0 < limit) {
      const int p = page_of(centre_pixel());
      if (p > 0 && p < pages && !seen[std::size_t(p)]) {
        seen[std::size_t(p)] = true;
        ++shown;
        last_new = steady_clock::now();
        if (p == pages - 1) break;
      }
      std::this_thread::sleep_for(100us);
    }
    xdo_send_keysequence_window_up(xdo, CURRENTWINDOW, key, 0);
    XFlush(xdo->xdpy);
    stop(pid);
    // The last page ends the clock early: the book, not the viewer, ran out.
    const bool ended = seen[std::size_t(pages - 1)];
    const double secs = duration<double>((ended ? last_new : steady_clock::now()) - t0).count();
    std::printf("held %.1f pages/s (%d pages in %.2f s)\n", secs > 0 ? shown / secs : 0.0, shown, secs);
    return 0;
  }
  if (mode == "settled-turns" && argc > 11) {
    const int n = std::atoi(argv[2]);
    const char* key = argv[3];
    const milliseconds settle(std::atoi(argv[4]));
    const Rgb a{std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])};
    const Rgb b{std::atoi(argv[8]), std::atoi(argv[9]), std::atoi(argv[10])};
    const pid_t pid = start(cmd);
    if (!wait_colour(a, 30s)) return stop(pid), std::printf("timeout\n"), 1;
    xdo_move_mouse(xdo, screen->width_in_pixels / 2, screen->height_in_pixels / 2, 0);
    std::vector<double> steps;
    for (int i = 0; i < n; ++i) {
      std::this_thread::sleep_for(settle);
      const double ms = press_until(xdo, key, i % 2 == 0 ? b : a);
      if (ms < 0) break;
      steps.push_back(ms);
    }
    stop(pid);
    if (steps.empty()) return std::printf("no page turned\n"), 1;
    std::sort(steps.begin(), steps.end());
    std::printf("%.1f\n", steps[steps.size() / 2]);
    return 0;
  }
  if (mode == "key-frame" && argc > 6) {
    const auto wait = milliseconds(std::atoi(argv[2]));
    const char* key = argv[3];
    const Rgb want{std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
    const auto t0 = steady_clock::now();
    const pid_t pid = start(cmd);
    std::this_thread::sleep_for(wait);
    if (std::strcmp(key, "none") != 0) {
      xdo_move_mouse(xdo, screen->width_in_pixels / 2, screen->height_in_pixels / 2, 0);
      xdo_send_keysequence_window(xdo, CURRENTWINDOW, key, 0);
      XFlush(xdo->xdpy);
    }
    const bool ok = wait_colour(want, 300s);
    const auto ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    const long hwm = memory(pid).first;
    // UI_PROBE_AFTER_MS: the peak again that long after, once the viewer has
    // done what it does behind the first picture.
    const char* after = std::getenv("UI_PROBE_AFTER_MS");
    if (ok && after) std::this_thread::sleep_for(milliseconds(std::atoi(after)));
    const long later = memory(pid).first;
    stop(pid);
    if (!ok) return std::printf("timeout\n"), 1;
    if (after)
      std::printf("%.1f %ld %ld\n", ms, hwm, later);
    else
      std::printf("%.1f %ld\n", ms, hwm);
    return 0;
  }
  if (mode == "memory" && argc > 4) {
    const int n = std::atoi(argv[2]);
    const char* key = argv[3];
    const pid_t pid = start(cmd);
    std::this_thread::sleep_for(2s);
    xdo_move_mouse(xdo, screen->width_in_pixels / 2, screen->height_in_pixels / 2, 0);
    auto env_ms = [](const char* name, int fallback) {
      const char* v = std::getenv(name);
      return std::chrono::milliseconds(v ? std::atoi(v) : fallback);
    };
    const auto gap = env_ms("UI_PROBE_GAP_MS", 30), after = env_ms("UI_PROBE_AFTER_MS", 0);
    long hwm = 0, rss = 0;
    auto sample = [&] {
      auto [h, r] = memory(pid);
      hwm = std::max(hwm, h);
      rss = std::max(rss, r);
    };
    for (int i = 0; i < n; ++i) {
      xdo_send_keysequence_window(xdo, CURRENTWINDOW, key, 0);
      XFlush(xdo->xdpy);
      const auto next = steady_clock::now() + gap;
      do {
        sample();
        std::this_thread::sleep_for(std::min<steady_clock::duration>(10ms, gap));
      } while (steady_clock::now() < next);
    }
    for (const auto end = steady_clock::now() + after; steady_clock::now() < end;) {
      sample();
      std::this_thread::sleep_for(50ms);
    }
    stop(pid);
    std::printf("VmHWM %ld KiB, peak RSS %ld KiB\n", hwm, rss);
    return 0;
  }
  return std::fprintf(stderr, "unknown mode\n"), 2;
}
