// The road every engine harness drives a page down: parse the HTML, load the
// sheet half, style, lay out at two sizes, paint to a display list, destroy.
// An input holding a NUL byte is a sheet, the NUL, then the page; any other
// input is a page alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dom/document.hpp"
#include "html/parser.hpp"
#include "layout/layout.hpp"
#include "paint/display_list.hpp"
#include "paint/paint.hpp"
#include "style/update.hpp"

namespace varnikui_fuzz {

// The sheet and page halves of one input.
struct PageInput {
    const char* css = "";
    std::size_t css_length = 0;
    const char* html = nullptr;
    std::size_t html_length = 0;
};

inline PageInput split_input(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    PageInput in;
    in.html = text;
    in.html_length = size;
    if (const void* nul = std::memchr(data, 0, size)) {
        in.css = text;
        in.css_length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
        in.html = in.css + in.css_length + 1;
        in.html_length = size - in.css_length - 1;
    }
    return in;
}

inline void run_page(const std::uint8_t* data, std::size_t size) {
    using namespace varnikui;
    const PageInput in = split_input(data, size);
    const char *css = in.css, *html = in.html;
    const std::size_t css_length = in.css_length, html_length = in.html_length;
    UiDocument* doc = document_create();
    if (!doc) return;
    (void)html_parse(doc, html, html_length);
    (void)document_load_css(doc, css, css_length);
    DisplayList list;
    display_list_init(&list);
    const float sizes[2][2] = {{800, 600}, {173, 1024}};
    for (const auto& viewport : sizes) {
        document_update_styles(doc);
        document_layout(doc, viewport[0], viewport[1], nullptr);
        (void)paint_document(doc, &list);
    }
    display_list_free(&list);
    document_destroy(doc);
}

}  // namespace varnikui_fuzz
