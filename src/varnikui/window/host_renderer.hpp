// Draws an offscreen host's frames with a back-end renderer of its own.
#pragma once

#include "backend/renderer.hpp"
#include "window/host_window.hpp"

namespace varnikui {

// From now on the host's frames go to a renderer created at the first frame
// and kept at the host's client size and scale. 0 when out of memory.
int host_window_use_renderer(HostWindow* host);

// The host's renderer; null before its first frame or after a lost target.
UiRenderer* host_window_renderer(const HostWindow* host);
// What the last frame presented (empty when nothing).
DirtyRect host_window_presented(const HostWindow* host);

}  // namespace varnikui
