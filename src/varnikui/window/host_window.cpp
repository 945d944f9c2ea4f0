#include "window/host_window.hpp"

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "varnikui/varnikui.hpp"
#include "window/view.hpp"

namespace varnikui {

HostWindow* host_window_create_offscreen(UiView* view, int32_t client_width, int32_t client_height, float scale) {
    auto* host = static_cast<HostWindow*>(ui_calloc(1, sizeof(HostWindow)));
    if (!host) {
        set_last_error("out of memory");
        return nullptr;
    }
    host->view = view;
    host->client_width = client_width;
    host->client_height = client_height;
    host->scale = scale > 0 ? scale : 1;
    return host;
}

void host_window_destroy(HostWindow* host) {
    if (host && host->render_release) host->render_release(host->render_user);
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
    if (host) ++host->invalidations;
}

void host_window_render(HostWindow* host, const DisplayList* list, const AtomTable* atoms, uint32_t clear_color,
                        const UiRect* damage, const UiRect* bounds) {
    if (host->render) host->render(host->render_user, list, atoms, clear_color, damage, bounds);
}

void host_window_set_animating(HostWindow* host, int running, float next_frame_delay) {
    host->animating = running != 0;
    host->next_frame_delay = next_frame_delay;
}

void host_window_set_caret_timer(HostWindow* host, int on) { host->caret_timer = on != 0; }

void host_window_set_tooltip_timer(HostWindow* host, int on) { host->tooltip_timer = on != 0; }

float host_window_scale(const HostWindow* host) {
    const float override_scale = host->view ? host->view->scale_override : 0;
    return override_scale > 0 ? override_scale : host->scale;
}

}  // namespace varnikui
