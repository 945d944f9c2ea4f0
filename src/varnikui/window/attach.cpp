// Attaching a view to a window of the host and moving its child window.
#include "dom/document.hpp"
#include "varnikui/varnikui.hpp"
#include "window/host_window.hpp"
#include "window/view.hpp"

namespace varnikui {

UiStatus attach(UiView* view, void* parent) {
    if (!view || !parent) {
        set_last_error("attach: bad argument");
        return UI_BAD_ARGUMENT;
    }
    if (view->host_window) {
        set_last_error("attach: already attached");
        return UI_ALREADY_ATTACHED;
    }
    const WindowSystem* system = window_system();
    if (!system) {
        // Without a window system no handle is a window.
        set_last_error("attach: parent is not a window");
        return UI_WINDOW_FAILED;
    }
    HostWindow* host = system->create_host(view, parent, view->composition_requested != 0);
    if (!host) return UI_WINDOW_FAILED;
    view->host_window = host;
    view->composition_in_effect = view->composition_requested;
    view->previous_valid = 0;
    if (view->scale_override > 0) host_window_set_scale_override(host, view->scale_override);
    host_window_set_rect(host, view->x, view->y, view->width, view->height);
    host_window_show(host, view->visible);
    if (view->composition_in_effect) host_window_raise(host);
    node_invalidate(view->document->document_node, UI_DIRTY_RELAYOUT);
    host_window_invalidate(host);
    return UI_OK;
}

void view_detach(UiView* view) {
    if (!view) return;
    host_window_destroy(view->host_window);
    view->host_window = nullptr;
}

void view_set_bounds(UiView* view, int x, int y, int width, int height) {
    if (!view) return;
    view->x = x;
    view->y = y;
    view->width = width;
    view->height = height;
    host_window_set_rect(view->host_window, x, y, width, height);
}

void view_focus(UiView* view) {
    if (view) host_window_focus(view->host_window);
}

void view_update_viewport(UiView* view) {
    if (!view || !view->host_window) return;
    float width, height;
    host_window_client_size(view->host_window, &width, &height);
    view_set_viewport(view, width, height);
    host_window_invalidate(view->host_window);
}

}  // namespace varnikui
