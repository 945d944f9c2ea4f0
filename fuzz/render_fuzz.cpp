// A page through the whole view offscreen: parsed, styled, laid out,
// painted and drawn by the renderer at 800 x 600, then a class on the root
// and a second (partial) frame, then a full one. An input holding a NUL byte
// is a sheet, the NUL, then the page; any other input is a page alone.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dom/document.hpp"
#include "engine_page.hpp"
#include "varnikui/varnikui.hpp"
#include "window/host_renderer.hpp"
#include "window/view.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnikui;
    const varnikui_fuzz::PageInput in = varnikui_fuzz::split_input(data, size);
    UiView* view = view_create();
    if (!view) return 0;
    (void)load_css(view, in.css, in.css_length);
    (void)load_html(view, in.html, in.html_length);
    if (view_attach_offscreen(view, 800, 600, 1) == UI_OK && host_window_use_renderer(view->host_window)) {
        view_frame(view);
        if (UiNode* root = document_root(view_document(view))) (void)class_add(root, "fuzz-changed", 12);
        view_frame(view);
        view->full_repaint_request = 1;
        view_frame(view);
    }
    view_destroy(view);
    return 0;
}
