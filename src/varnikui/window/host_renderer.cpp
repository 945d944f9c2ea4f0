#include "window/host_renderer.hpp"

#include "core/alloc.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui {

namespace {

struct HostRenderer {
    HostWindow* host;
    UiRenderer* renderer;
    DirtyRect presented;
};

void render(void* user, const DisplayList* list, const AtomTable* atoms, uint32_t clear_color, const UiRect* damage,
            const UiRect* bounds) {
    auto* self = static_cast<HostRenderer*>(user);
    HostWindow* host = self->host;
    self->presented = DirtyRect{};
    if (host->client_width <= 0 || host->client_height <= 0) return;
    const float scale = host_window_scale(host);
    if (!self->renderer) {
        self->renderer = renderer_create(host->client_width, host->client_height, scale);
        if (!self->renderer) return;
    }
    renderer_resize(self->renderer, host->client_width, host->client_height);
    renderer_set_scale(self->renderer, scale);
    if (!renderer_render(self->renderer, list, atoms, clear_color, damage, bounds, &self->presented)) {
        // Lost back buffer: a new renderer draws the next frame in full.
        renderer_destroy(self->renderer);
        self->renderer = nullptr;
        host_window_invalidate(host);
    }
}

void release(void* user) {
    auto* self = static_cast<HostRenderer*>(user);
    renderer_destroy(self->renderer);
    ui_free(self);
}

}  // namespace

int host_window_use_renderer(HostWindow* host) {
    if (host->render == render) return 1;
    auto* self = static_cast<HostRenderer*>(ui_calloc(1, sizeof(HostRenderer)));
    if (!self) {
        set_last_error("out of memory");
        return 0;
    }
    if (host->render_release) host->render_release(host->render_user);
    self->host = host;
    host->render = render;
    host->render_user = self;
    host->render_release = release;
    return 1;
}

UiRenderer* host_window_renderer(const HostWindow* host) {
    return host->render == render ? static_cast<HostRenderer*>(host->render_user)->renderer : nullptr;
}

DirtyRect host_window_presented(const HostWindow* host) {
    return host->render == render ? static_cast<HostRenderer*>(host->render_user)->presented : DirtyRect{};
}

}  // namespace varnikui
