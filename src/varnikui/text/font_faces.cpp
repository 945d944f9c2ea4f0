#include "text/font_faces.hpp"

#include <cstring>

#include "core/ascii.hpp"
#include "core/alloc.hpp"

namespace varnikui {
namespace {
FontFaceRegistry g_registry;

}  // namespace

FontFaceRegistry& font_face_registry() { return g_registry; }

FontFace* font_face_find(const char* family, size_t length, bool create) {
    for (int32_t i = 0; i < g_registry.face_count; ++i) {
        FontFace& face = g_registry.faces[i];
        if (face.family_length == length && ascii_equal_ci(face.family, family, length)) return &face;
    }
    if (!create || g_registry.face_count >= MAX_REGISTERED_FONT_FACES) return nullptr;
    auto* copy = static_cast<char*>(ui_malloc(length + 1));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, family, length);
    copy[length] = '\0';
    FontFace& face = g_registry.faces[g_registry.face_count++];
    face = FontFace{copy, length, nullptr, 0, 0};
    return &face;
}

const void* font_face_data(const char* family, size_t length, size_t* size) {
    FontFace* face = font_face_find(family, length, false);
    if (!face || !face->data) {
        if (size) *size = 0;
        return nullptr;
    }
    if (size) *size = face->size;
    return face->data;
}

uint32_t font_face_generation() { return g_registry.generation; }

FontFace* font_face_request(const char* family, size_t length, const char* source,
                            size_t source_length) {
    FontFace* face = font_face_find(family, length, true);
    if (face && !face->data && !face->requested) {
        face->requested = 1;
        if (g_registry.request_hook)
            return g_registry.request_hook(family, length, source, source_length,
                                           g_registry.request_user);
    }
    return face;
}

}  // namespace varnikui
