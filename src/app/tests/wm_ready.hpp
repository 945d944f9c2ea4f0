#pragma once

// Waits until the window manager on the display answers requests.
// Owning the manager selection is not enough: openbox can leave the events it
// read while starting unhandled until another one arrives, so a window mapped
// in that gap stays unmapped (and never exposed) until something else talks
// to the manager. A request it must answer proves its loop is running.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/clock.hpp"
#include <xcb/xcb.h>

namespace quillmere::testing_support {

// The atom of this name, XCB_NONE when the server gives none.
inline xcb_atom_t intern_atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : XCB_NONE;
  std::free(r);
  return a;
}

// True once a manager owns the screen and has answered a frame-extents
// request for a window of ours; false when none does within the limit.
inline bool wait_for_window_manager(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t selection = intern_atom(c, "WM_S0");
  const xcb_atom_t request = intern_atom(c, "_NET_REQUEST_FRAME_EXTENTS");
  const xcb_atom_t extents = intern_atom(c, "_NET_FRAME_EXTENTS");
  const auto deadline = quillmere::real_now() + limit;
  auto before_deadline = [&] { return quillmere::real_now() < deadline; };
  bool owned = false;
  while (!owned && before_deadline()) {
    auto* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    owned = r && r->owner != XCB_NONE;
    std::free(r);
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool answered = false;
  if (owned) {
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    auto last_ask = std::chrono::steady_clock::time_point{};
    while (!answered && before_deadline()) {
      // Asked again now and then: a request that reached a manager still
      // starting may have been dropped.
      if (quillmere::real_now() - last_ask > std::chrono::seconds(1)) {
        xcb_client_message_event_t ask{};
        ask.response_type = XCB_CLIENT_MESSAGE;
        ask.format = 32;
        ask.window = probe;
        ask.type = request;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&ask));
        xcb_flush(c);
        last_ask = quillmere::real_now();
      }
      auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
      answered = p && p->value_len == 4;
      std::free(p);
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xcb_destroy_window(c, probe);
  }
  xcb_disconnect(c);
  return answered;
}

}  // namespace quillmere::testing_support
