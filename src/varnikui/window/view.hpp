// The view record behind the interface's opaque UiView.
#pragma once

#include <cstdint>

#include "paint/display_list.hpp"
#include "varnikui/view.hpp"

namespace varnikui {

struct HostWindow;
struct ImageProbe;
struct TextMeasurer;

struct UiView {
    UiDocument* document;  // owned
    HostWindow* host_window;  // owned; null until attached
    DisplayList current;  // painted in the last frame
    DisplayList previous;  // drawn the frame before: the base of the comparison
    uint32_t previous_valid;
    uint32_t full_repaint_request;
    // The child window's rectangle in device pixels of the parent's client area.
    int32_t x, y, width, height;
    float scale_override;  // used instead of the DPI scale when > 0
    uint32_t visible;
    uint32_t composition_requested;
    uint32_t composition_in_effect;
    uint32_t frame_requested;
    uint32_t in_frame;
};

// The measurer and image probe every view created from now on starts with;
// the rendering back-end installs its own. Null keeps the built-in ones.
void view_set_backend_services(const TextMeasurer* (*measurer)(), const ImageProbe* (*probe)());

}  // namespace varnikui
