#pragma once

// The main window's life outside Qt: where it is placed, the display mode
// it puts back, and the worker that makes its renderer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "app/event_proxy.hpp"
#include "app/renderer_host.hpp"
#include "platform/cascade.hpp"

namespace quillmere {

inline constexpr std::uint32_t DEFAULT_WINDOW_WIDTH = 960;  // logical pixels
inline constexpr std::uint32_t DEFAULT_WINDOW_HEIGHT = 720;
inline constexpr std::uint32_t MIN_WINDOW_WIDTH = 320;
inline constexpr std::uint32_t MIN_WINDOW_HEIGHT = 240;

// A display's mode as compared on restore.
struct DisplayMode {
  std::uint32_t width = 0, height = 0;
  std::uint32_t refresh_hz = 0;
  std::uint32_t bits_per_pixel = 0;
  std::uint32_t mode_id = 0;  // the platform's handle for setting it back
  bool same_as(const DisplayMode& o) const {
    return width == o.width && height == o.height && refresh_hz == o.refresh_hz && bits_per_pixel == o.bits_per_pixel;
  }
};
std::string display_mode_text(const DisplayMode& m);  // "1920x1080 60Hz"

// The current mode of a display output by name (xcb-randr); none without an
// X11 connection or such an output.
std::optional<DisplayMode> read_display_mode(const std::string& output);
// Sets a mode read earlier on that output; the X11 status (0 success).
int write_display_mode(const std::string& output, const DisplayMode& mode);
// The output a window's centre is on, with its current mode.
std::optional<std::pair<std::string, DisplayMode>> display_mode_of_window(std::uint32_t window);

// The saved outer corner when the window is to open there: both saved sizes
// set and the point 40 right of and 16 below the corner on some monitor.
// Otherwise none, and the window is centred (logged with x and y when a
// size was saved).
std::optional<Position> saved_position(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                       std::span<const MonitorRect> monitors);

// The cascade step in physical pixels for a scale factor.
std::int32_t cascade_step(double scale);

// Makes a renderer for a target, hardware or software; tests put in a double.
using RendererMaker =
    std::function<std::expected<std::shared_ptr<RendererHost>, std::string>(const RendererTarget&, bool software)>;
std::expected<std::shared_ptr<RendererHost>, std::string> make_gpu_renderer(const RendererTarget& target,
                                                                           bool software);

// Wraps a built renderer for App.
std::shared_ptr<RendererHost> adapt_renderer(std::unique_ptr<Renderer> renderer);

// Told once, when a worker is done; another thread may wait for it.
class WorkerDone {
 public:
  void set();
  // False when the limit ran out first.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;  // guarded by mutex_
};

struct RendererJob {
  EventLoopProxy proxy;
  RendererTarget target;
  RendererMaker maker;
  // Told once the worker is done with the window; exit waits for it.
  std::shared_ptr<WorkerDone> done;
};

// The renderer-creation thread's body: hardware first unless
// QUILLMERE_SOFTWARE_GPU is exactly "1", then software; one RendererReady.
void renderer_creation_worker(RendererJob job);

}  // namespace quillmere
