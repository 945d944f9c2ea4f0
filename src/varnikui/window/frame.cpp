// One frame of a view: animation tick, layout, painting, comparison with the
// previous frame, drawing, and the timers that follow.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "dom/images.hpp"
#include "events/animation.hpp"
#include "events/edit.hpp"
#include "layout/layout.hpp"
#include "paint/paint.hpp"
#include "style/computed_style.hpp"
#include "window/host_window.hpp"
#include "window/view.hpp"

namespace varnikui {

namespace {

constexpr int SWITCH_FULLPAINT = 1;
constexpr int SWITCH_FRAMELOG = 2;

int environment_switches = -1;
double last_logged_t0 = 0;

int read_switches() {
    if (environment_switches < 0) {
        // Present counts, whatever the value (an empty one included).
        environment_switches = (std::getenv("VARNIK_FULLPAINT") ? SWITCH_FULLPAINT : 0) |
                               (std::getenv("VARNIK_FRAMELOG") ? SWITCH_FRAMELOG : 0);
    }
    return environment_switches;
}

uint32_t clear_color(const UiView* view) {
    if (view->composition_in_effect) return 0;
    const UiDocument* doc = view->document;
    uint32_t c = doc->root && doc->root->style ? doc->root->style->background_color : 0;
    if (!(c >> 24)) c = doc->body && doc->body->style ? doc->body->style->background_color : 0;
    return (c >> 24) == 0xFF ? c : 0xFFFFFFFFu;
}

// Fixed one-decimal text independent of the C library's locale, which a
// toolkit may have set from the user's environment.
void append_number(std::string& out, double value, int decimals) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out.append(buffer, result.ptr);
}

void log_frame(double t0, bool full, const UiRect& damage, uint32_t count, double t1, double t2, double t3,
               double t4) {
    std::string line;
    append_number(line, t0 - last_logged_t0, 1);
    line += full ? " FULL " : " part ";
    append_number(line, full ? 0 : damage.width, 0);
    line += 'x';
    append_number(line, full ? 0 : damage.height, 0);
    line += " n=" + std::to_string(count) + "  layout ";
    append_number(line, t1 - t0, 1);
    line += " paint ";
    append_number(line, t2 - t1, 1);
    line += " diff ";
    append_number(line, t3 - t2, 1);
    line += " render ";
    append_number(line, t4 - t3, 1);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    last_logged_t0 = t0;
}

// Previous := current; 0 when the previous array could not grow.
bool keep_as_previous(UiView* view) {
    DisplayList& prev = view->previous;
    const DisplayList& cur = view->current;
    if (prev.capacity < cur.count) {
        void* grown = ui_realloc(prev.items, sizeof(DisplayItem) * size_t{cur.capacity});
        if (!grown) return false;
        prev.items = static_cast<DisplayItem*>(grown);
        prev.capacity = cur.capacity;
    }
    if (cur.count) std::memcpy(static_cast<void*>(prev.items), cur.items, sizeof(DisplayItem) * cur.count);
    prev.count = cur.count;
    return true;
}

}  // namespace

void frame_environment_reset() { environment_switches = -1; }

void view_frame(UiView* view) {
    if (!view || !view->host_window) return;
    HostWindow* host = view->host_window;
    UiDocument* doc = view->document;
    view->in_frame = 1;

    const int running = animations_tick(doc, clock_ms());
    bool full = view->full_repaint_request || !view->previous_valid || doc->needs_layout || doc->styles_compacted;
    doc->styles_compacted = 0;

    const double t0 = clock_ms();
    const float scale = host_window_scale(host);
    document_layout(doc, static_cast<float>(host->client_width) / scale, static_cast<float>(host->client_height) / scale,
                    doc->measurer);
    const double t1 = clock_ms();
    // A list cut short still draws; the next frame repaints in full.
    const bool painted = paint_document(doc, &view->current) == UI_OK;
    const double t2 = clock_ms();

    view->frame_requested = 0;
    const int switches = read_switches();
    if (switches & SWITCH_FULLPAINT) full = true;
    UiRect damage{0, 0, 0, 0};
    UiRect* bounds = nullptr;
    if (!full && !display_list_diff(&view->previous, &view->current, &damage, &bounds)) full = true;
    const double t3 = clock_ms();

    host_window_render(host, &view->current, &doc->atoms, clear_color(view), full ? nullptr : &damage, bounds);
    if (switches & SWITCH_FRAMELOG) log_frame(t0, full, damage, view->current.count, t1, t2, t3, clock_ms());
    ui_free(bounds);

    view->previous_valid = keep_as_previous(view) && painted ? 1 : 0;
    view->full_repaint_request = 0;
    view->in_frame = 0;

    host_window_set_animating(host, running > 0, doc->next_frame_delay);
    host_window_set_caret_timer(host, focus_is_editable_field(doc) && !is_readonly(doc->focus));
    host_window_set_tooltip_timer(host, doc->tooltip_pending);
    document_request_images(doc);
}

}  // namespace varnikui
