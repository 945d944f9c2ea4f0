#include "window/host_window.hpp"

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "varnikui/varnikui.hpp"
#include "window/view.hpp"

namespace varnikui {

namespace {

const WindowSystem* installed_system = nullptr;

}  // namespace

void install_window_system(const WindowSystem* system) { installed_system = system; }

const WindowSystem* window_system() { return installed_system; }

HostWindow* host_window_alloc(UiView* view, float scale) {
    auto* host = static_cast<HostWindow*>(ui_calloc(1, sizeof(HostWindow)));
    if (!host) {
        set_last_error("out of memory");
        return nullptr;
    }
    host->view = view;
    host->scale = scale > 0 ? scale : 1;
    return host;
}

HostWindow* host_window_create_offscreen(UiView* view, int32_t client_width, int32_t client_height, float scale) {
    HostWindow* host = host_window_alloc(view, scale);
    if (!host) return nullptr;
    host->client_width = client_width;
    host->client_height = client_height;
    return host;
}

void host_window_destroy(HostWindow* host) {
    if (!host) return;
    // The window and its pacer go before the renderer they draw with.
    if (host->ops) host->ops->destroy(host);
    if (host->render_release) host->render_release(host->render_user);
    ui_free(host);
}

int view_attach_offscreen(UiView* view, int32_t client_width, int32_t client_height, float scale) {
    if (!view) return UI_BAD_ARGUMENT;
    if (view->host_window) {
        set_last_error("attach: already attached");
        return UI_ALREADY_ATTACHED;
    }
    HostWindow* host = host_window_create_offscreen(view, client_width, client_height, scale);
    if (!host) return UI_OUT_OF_MEMORY;
    view->host_window = host;
    view->composition_in_effect = view->composition_requested;
    view->previous_valid = 0;
    node_invalidate(view->document->document_node, UI_DIRTY_RELAYOUT);
    host_window_invalidate(host);
    return UI_OK;
}

void host_window_invalidate(HostWindow* host) {
    if (!host) return;
    ++host->invalidations;
    if (host->ops) host->ops->invalidate(host);
}

void host_window_render(HostWindow* host, const DisplayList* list, const AtomTable* atoms, uint32_t clear_color,
                        const UiRect* damage, const UiRect* bounds) {
    if (host && host->render) host->render(host->render_user, list, atoms, clear_color, damage, bounds);
}

void host_window_set_frame_timer(HostWindow* host, int on) {
    if (!host || host->frame_timer == (on != 0)) return;
    host->frame_timer = on != 0;
    if (host->ops) host->ops->set_timer(host, HOST_TIMER_FRAME, on != 0);
}

void host_window_set_animating(HostWindow* host, int running, float next_frame_delay) {
    if (!host) return;
    host->animating = running != 0;
    host->next_frame_delay = next_frame_delay;
    if (!running) host_window_set_frame_timer(host, 0);
}

void host_window_set_caret_timer(HostWindow* host, int on) {
    if (!host || host->caret_timer == (on != 0)) return;
    host->caret_timer = on != 0;
    if (host->ops) host->ops->set_timer(host, HOST_TIMER_CARET, on != 0);
}

void host_window_set_tooltip_timer(HostWindow* host, int on) {
    if (!host || host->tooltip_timer == (on != 0)) return;
    host->tooltip_timer = on != 0;
    if (host->ops) host->ops->set_timer(host, HOST_TIMER_TOOLTIP, on != 0);
}

void host_window_client_size(const HostWindow* host, float* width, float* height) {
    if (!host) {
        *width = *height = 0;
        return;
    }
    const float scale = host_window_scale(host);
    *width = static_cast<float>(host->client_width) / scale;
    *height = static_cast<float>(host->client_height) / scale;
}

void host_window_raise(HostWindow* host) {
    if (host && host->ops) host->ops->raise(host);
}

void host_window_set_rect(HostWindow* host, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!host || !host->ops) return;
    host->ops->set_rect(host, x, y, width > 0 ? width : 1, height > 0 ? height : 1);
}

void host_window_show(HostWindow* host, int visible) {
    if (host && host->ops) host->ops->show(host, visible);
}

void host_window_focus(HostWindow* host) {
    if (host && host->ops) host->ops->focus(host);
}

void host_window_set_scale_override(HostWindow* host, float scale) {
    if (!host) return;
    host->scale_override = scale;
    if (host->ops) host->ops->scale_changed(host);
    view_update_viewport(host->view);
}

void host_window_set_dpi_scale(HostWindow* host, float scale) {
    if (!host || !(scale > 0) || host->scale == scale) return;
    host->scale = scale;
    if (host->ops) host->ops->scale_changed(host);
    view_update_viewport(host->view);
}

void host_window_resized(HostWindow* host, int32_t width, int32_t height) {
    if (!host) return;
    host->client_width = width;
    host->client_height = height;
    float w, h;
    host_window_client_size(host, &w, &h);
    view_set_viewport(host->view, w, h);
}

float host_window_scale(const HostWindow* host) {
    if (host->scale_override > 0) return host->scale_override;
    const float view_override = host->view ? host->view->scale_override : 0;
    return view_override > 0 ? view_override : host->scale;
}

}  // namespace varnikui
