// Display modes through xcb-randr: the output's CRTC and its mode.

#include <QGuiApplication>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "app/main_window.hpp"

namespace quillmere {

namespace {

// Reads and sets the display mode of a named output by asking the X server through xcb-randr.
// active_outputs joins outputs, CRTCs and modes into one entry per driving output, and the three
// functions at the end search that list by name or by position. The connection is borrowed from
// Qt, while replies are owned here and freed on leaving scope. A failed request shows up as a null
// reply and ends in a skipped output, an empty result or -1.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
// xcb allocates replies with malloc and leaves them to the caller, hence std::free. A null reply
// is fine too, as unique_ptr then calls no deleter.
template <class T>
Reply<T> reply(T* p) {
  return Reply<T>(p, &std::free);
}

xcb_connection_t* connection() {
  // A core application alone (no window system) is no QGuiApplication.
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return nullptr;
  // Null when Qt runs on another platform such as Wayland; callers then get no connection and give
  // up.
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// The result points into the connection's own setup data, so it must not be freed or wrapped in a
// Reply.
xcb_screen_t* first_screen(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data; }

struct Crtc {
  xcb_randr_crtc_t crtc = 0;
  std::string name;
  DisplayMode mode;
  std::int16_t x = 0, y = 0;
  std::uint16_t width = 0, height = 0;
};

// Every output that drives a CRTC, with its mode.
std::vector<Crtc> active_outputs(xcb_connection_t* c) {
  std::vector<Crtc> out;
  xcb_screen_t* screen = first_screen(c);
  if (!screen) return out;
  // The "current" request returns what the server already knows, without the slow hardware probe
  // of the plain one.
  auto res = reply(xcb_randr_get_screen_resources_current_reply(
      c, xcb_randr_get_screen_resources_current(c, screen->root), nullptr));
  if (!res) return out;
  // The output and mode arrays lie inside the reply's buffer, so res has to outlive the loop.
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
  const int n_outputs = xcb_randr_get_screen_resources_current_outputs_length(res.get());
  const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res.get());
  const int n_modes = xcb_randr_get_screen_resources_current_modes_length(res.get());
  for (int i = 0; i < n_outputs; ++i) {
    auto info = reply(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr));
    if (!info || info->crtc == XCB_NONE) continue;
    auto crtc = reply(xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, info->crtc, res->config_timestamp),
                                                    nullptr));
    if (!crtc || crtc->mode == XCB_NONE) continue;
    Crtc entry;
    entry.crtc = info->crtc;
    // RandR names are not null-terminated, so the length must be passed along.
    entry.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                      xcb_randr_get_output_info_name_length(info.get()));
    entry.x = crtc->x;
    entry.y = crtc->y;
    entry.width = crtc->width;
    entry.height = crtc->height;
    // If no mode matches, the entry is still added, with its mode left at the defaults.
    for (int m = 0; m < n_modes; ++m) {
      if (modes[m].id != crtc->mode) continue;
      const double total = double(modes[m].htotal) * modes[m].vtotal;
      entry.mode.width = modes[m].width;
      entry.mode.height = modes[m].height;
      // Pixel clock over pixels per frame, rounded: 148500000 / (2200 * 1125) gives 60, and 59.94
      // also becomes 60. A zero total yields 0 instead of a division by zero.
      entry.mode.refresh_hz = total > 0 ? static_cast<std::uint32_t>(modes[m].dot_clock / total + 0.5) : 0;
      entry.mode.bits_per_pixel = screen->root_depth;
      entry.mode.mode_id = modes[m].id;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::optional<DisplayMode> read_display_mode(const std::string& output) {
  xcb_connection_t* c = connection();
  if (!c) return std::nullopt;
  for (const Crtc& o : active_outputs(c))
    if (o.name == output) return o.mode;
  return std::nullopt;
}

int write_display_mode(const std::string& output, const DisplayMode& mode) {
  xcb_connection_t* c = connection();
  if (!c) return -1;
  xcb_screen_t* screen = first_screen(c);
  // Needed for its config_timestamp: the server refuses a mode change that carries an outdated
  // one.
  auto res = reply(xcb_randr_get_screen_resources_current_reply(
      c, xcb_randr_get_screen_resources_current(c, screen->root), nullptr));
  if (!res) return -1;
  for (const Crtc& o : active_outputs(c)) {
    if (o.name != output) continue;
    // Setting a CRTC replaces its whole configuration, so position, rotation and outputs are read
    // first and passed back unchanged; only the mode differs.
    auto info = reply(xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, o.crtc, res->config_timestamp),
                                                    nullptr));
    if (!info) return -1;
    auto set = reply(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, o.crtc, XCB_CURRENT_TIME, res->config_timestamp, info->x, info->y, mode.mode_id,
                                  info->rotation, xcb_randr_get_crtc_info_outputs_length(info.get()),
                                  xcb_randr_get_crtc_info_outputs(info.get())),
        nullptr));
    // Zero is RandR's success status and other values are the server's refusals; -1 means that no
    // reply came.
    return set ? set->status : -1;
  }
  return -1;
}

std::optional<std::pair<std::string, DisplayMode>> display_mode_of_window(std::uint32_t window) {
  xcb_connection_t* c = connection();
  if (!c || window == 0) return std::nullopt;
  auto geo = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  xcb_screen_t* screen = first_screen(c);
  if (!geo || !screen) return std::nullopt;
  // The geometry reply gives a position relative to the parent window, so the window's own corner
  // is translated to root coordinates.
  auto tr = reply(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr));
  if (!tr) return std::nullopt;
  // The centre decides which output counts: a window at x = 1800, 400 wide, has its centre at 2000
  // and belongs to an output starting at 1920.
  const int cx = tr->dst_x + geo->width / 2, cy = tr->dst_y + geo->height / 2;
  std::vector<Crtc> outputs = active_outputs(c);
  for (const Crtc& o : outputs)
    if (o.x <= cx && cx < o.x + o.width && o.y <= cy && cy < o.y + o.height) return std::make_pair(o.name, o.mode);
  // A centre outside every active output falls back to the first one in the list.
  if (!outputs.empty()) return std::make_pair(outputs.front().name, outputs.front().mode);
  return std::nullopt;
}

}  // namespace quillmere
