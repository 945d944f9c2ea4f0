/*
 * Builds and tears down a view together with the one document it owns, and forwards CSS, HTML and
 * size changes to that document. A new document gets its measurer, image probe, clipboard hooks
 * and frame callback in view_create. From then on a frame request runs from the document through
 * view_request_frame to the attached host window. The back-end hooks are consulted once per view,
 * at creation, while the text lookup is asked again for each menu label.
 */
#include "window/view.hpp"

#include "window/host_window.hpp"

#include <cstring>
#include <iterator>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "dom/images.hpp"
#include "html/parser.hpp"
#include "style/update.hpp"
#include "text/measurer.hpp"

namespace varnikui {

namespace {
const TextMeasurer* (*g_backend_measurer)() = nullptr;
const ImageProbe* (*g_backend_probe)() = nullptr;
UiTextLookup g_text_lookup = nullptr;

struct EditLabel {
    const char* key;
    const char* fallback;
};

// By command number; the fallbacks keep their keyboard mnemonics.
constexpr EditLabel EDIT_LABELS[] = {
    {nullptr, nullptr},          {"edit.undo", "&Undo"},   {"edit.cut", "Cu&t"},
    {"edit.copy", "&Copy"},      {"edit.paste", "&Paste"}, {"edit.delete", "&Delete"},
    {"edit.selectAll", "Select &All"},
};
}  // namespace

void set_text_lookup(UiTextLookup lookup) { g_text_lookup = lookup; }

// Entry 0 of the table has null pointers, so valid commands are 1 to 6 and anything else gives
// null with length 0. A null, empty or echoed lookup answer falls through to the built-in label.
const char* edit_menu_label(int command, size_t* length) {
    *length = 0;
    if (command < 1 || command >= static_cast<int>(std::size(EDIT_LABELS))) return nullptr;
    const EditLabel& label = EDIT_LABELS[command];
    const size_t key_length = std::strlen(label.key);
    if (g_text_lookup) {
        size_t n = 0;
        const char* text = g_text_lookup(label.key, key_length, &n);
        // A table that answers an unknown key with the key itself knows none.
        if (text && n > 0 && !(n == key_length && std::memcmp(text, label.key, n) == 0)) {
            *length = n;
            // This is the lookup's own pointer, not a copy, so it stays valid only as long as the
            // lookup keeps it; the fallbacks are literals.
            return text;
        }
    }
    *length = std::strlen(label.fallback);
    return label.fallback;
}

void view_set_backend_services(const TextMeasurer* (*measurer)(), const ImageProbe* (*probe)()) {
    g_backend_measurer = measurer;
    g_backend_probe = probe;
}

UiView* view_create() {
    // Fields not assigned below, such as host_window, the display lists and in_frame, rely on this
    // memory being zeroed.
    auto* view = static_cast<UiView*>(ui_calloc(1, sizeof(UiView)));
    if (!view) {
        set_last_error("out of memory");
        return nullptr;
    }
    UiDocument* doc = document_create();
    if (!doc) {
        ui_free(view);
        set_last_error("out of memory");
        return nullptr;
    }
    view->document = doc;
    view->visible = 1;
    view->width = 320;
    view->height = 240;
    // The document keeps a raw pointer to the view, so it must not outlive it.
    doc->request_frame = view_request_frame;
    doc->request_frame_user = view;
    // Without a window system copies stay in the document's own clipboard
    // text.
    doc->measurer = g_backend_measurer ? g_backend_measurer() : fallback_text_measurer();
    doc->probe = g_backend_probe ? g_backend_probe() : default_image_probe();
    if (const WindowSystem* system = window_system()) {
        doc->clipboard_get = system->clipboard_get;
        doc->clipboard_set = system->clipboard_set;
    }
    return view;
}

void view_destroy(UiView* view) {
    if (!view) return;
    // Detaching comes first, while the document and display lists still exist. The document goes
    // before the view because its frame callback points there.
    view_detach(view);
    ui_free(view->current.items);
    ui_free(view->previous.items);
    document_destroy(view->document);
    ui_free(view);
}

UiDocument* view_document(UiView* view) { return view ? view->document : nullptr; }

UiStatus load_css(UiView* view, const char* text, size_t length) {
    // Null text is accepted with length 0 and becomes an empty string; null with a positive length
    // is refused.
    if (!view || (!text && length > 0)) {
        set_last_error("load_css: bad argument");
        return UI_BAD_ARGUMENT;
    }
    return document_load_css(view->document, text ? text : "", length);
}

UiStatus load_html(UiView* view, const char* text, size_t length) {
    if (!view || (!text && length > 0)) {
        set_last_error("load_html: bad argument");
        return UI_BAD_ARGUMENT;
    }
    return html_parse(view->document, text ? text : "", length);
}

void view_set_viewport(UiView* view, float width, float height) {
    if (!view) return;
    UiDocument* doc = view->document;
    // A NaN compares unequal, so it always counts as a change.
    bool changed = !(doc->viewport_width == width) || !(doc->viewport_height == height);
    doc->viewport_width = width;
    doc->viewport_height = height;
    // Layout is invalidated even for an unchanged size. Restyling also needs a real change, styles
    // that depend on the viewport, and a root node.
    node_invalidate(doc->document_node, UI_DIRTY_RELAYOUT);
    if (changed && doc->styles_use_viewport && doc->root) node_invalidate(doc->root, UI_DIRTY_RESTYLE);
}

void view_request_frame(UiDocument* doc, void* user) {
    auto* view = static_cast<UiView*>(user);
    if (!view) return;
    // Set before the in_frame test, so a request made during a frame is remembered. That early
    // return also leaves event_time unchanged for the rest of the frame.
    view->frame_requested = 1;
    if (view->in_frame) return;  // the running frame picks it up
    doc->event_time = clock_ms();
    if (view->host_window) host_window_invalidate(view->host_window);
}

// Refreshes the document's event time without requesting a frame.
void document_stamp_time(UiView* view) {
    if (view) view->document->event_time = clock_ms();
}

}  // namespace varnikui
