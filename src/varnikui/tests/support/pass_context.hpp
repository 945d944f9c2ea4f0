// A layout pass's context over an already laid-out document, for calling
// layout routines directly.
#pragma once

#include "dom/document.hpp"
#include "layout/layout.hpp"
#include "text/measurer.hpp"

namespace varnikui::test {

inline LayoutContext pass_context(UiDocument* doc, const TextMeasurer* measurer = nullptr) {
    LayoutContext c{};
    c.document = doc;
    c.measurer = measurer ? measurer : fallback_text_measurer();
    c.arena = &doc->layout_arena;
    c.generation = doc->layout_generation;
    c.float_right_limit = LAYOUT_UNLIMITED;
    c.float_left_limit = -LAYOUT_UNLIMITED;
    return c;
}

}  // namespace varnikui::test
