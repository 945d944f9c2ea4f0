// The child window of an attached view. This form needs no window system:
// its creator gives the client size and scale, and the frame goes to
// whatever renders through one callback.
#pragma once

#include <cstdint>

#include "paint/display_list.hpp"

namespace varnikui {

struct AtomTable;
struct UiView;

// damage is null on a full frame; bounds holds the list's item bounds on a
// partial one.
using HostRenderFn = void (*)(void* user, const DisplayList* list, const AtomTable* atoms, uint32_t clear_color,
                              const UiRect* damage, const UiRect* bounds);

struct HostWindow {
    UiView* view;
    int32_t client_width;  // device pixels
    int32_t client_height;
    float scale;  // device pixels per CSS pixel
    HostRenderFn render;
    void* render_user;
    void (*render_release)(void* user);  // called with render_user on destruction
    uint32_t invalidations;  // paint requests since creation
    uint8_t animating;
    float next_frame_delay;  // ms
    uint8_t caret_timer;
    uint8_t tooltip_timer;
};

// Null when out of memory. A scale of 0 or less counts as 1.
HostWindow* host_window_create_offscreen(UiView* view, int32_t client_width, int32_t client_height, float scale);
void host_window_destroy(HostWindow* host);

// Attaches a window-less host: the next frame is full and lays out anew.
// Status 3 when the view already has a host, 5 when out of memory.
int view_attach_offscreen(UiView* view, int32_t client_width, int32_t client_height, float scale);

void host_window_invalidate(HostWindow* host);
void host_window_render(HostWindow* host, const DisplayList* list, const AtomTable* atoms, uint32_t clear_color,
                        const UiRect* damage, const UiRect* bounds);
void host_window_set_animating(HostWindow* host, int running, float next_frame_delay);
void host_window_set_caret_timer(HostWindow* host, int on);
void host_window_set_tooltip_timer(HostWindow* host, int on);
// The scale override when positive, else the window's.
float host_window_scale(const HostWindow* host);

// Re-reads VARNIK_FULLPAINT and VARNIK_FRAMELOG at the next frame (tests).
void frame_environment_reset();

}  // namespace varnikui
