// The process-wide font-face registry emptied between tests; its names are
// heap copies that the allocation count would otherwise see.
#pragma once

#include "core/alloc.hpp"
#include "text/font_faces.hpp"

namespace varnikui::test {

inline void clear_font_face_registry() {
    FontFaceRegistry& r = font_face_registry();
    for (int i = 0; i < r.face_count; ++i) ui_free(r.faces[i].family);
    r = FontFaceRegistry{};
}

}  // namespace varnikui::test
