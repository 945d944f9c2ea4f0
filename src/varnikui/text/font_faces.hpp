// Process-wide registry of @font-face families announced to the back-end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct FontFace {
    char* family;
    uint64_t family_length;
    const void* data;
    uint64_t size;
    uint8_t requested;
};

constexpr int MAX_REGISTERED_FONT_FACES = 32;

struct FontFaceRegistry {
    FontFace faces[MAX_REGISTERED_FONT_FACES];
    int32_t face_count;
    uint32_t generation;
    FontFace* (*request_hook)(const char* family, size_t family_length, const char* source,
                              size_t source_length, void* user);
    void* request_user;
};

FontFaceRegistry& font_face_registry();
FontFace* font_face_find(const char* family, size_t length, bool create);
const void* font_face_data(const char* family, size_t length, size_t* size);
uint32_t font_face_generation();
FontFace* font_face_request(const char* family, size_t length, const char* source,
                            size_t source_length);

}  // namespace varnikui
