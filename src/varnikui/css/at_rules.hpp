// The at-rules a sheet keeps: @media, @supports, @keyframes and @font-face.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.hpp"

namespace varnikui {

struct StyleSheet;
struct Declaration;

struct MediaQuery {
    float min_width, max_width, min_height, max_height;  // -1: no bound
    uint8_t never;
    uint8_t color_scheme;  // 0 any, 1 dark, 2 light
    int8_t hover;  // -1 any, 1 hover, 0 none
    int8_t pointer;  // -1 any, 2 fine, 1 coarse, 0 none
    uint8_t orientation;  // 0 any, 1 landscape, 2 portrait
};

struct MediaEnv {
    float width, height;
    uint8_t dark;
    uint8_t coarse_pointer;
};

struct Keyframe {
    float offset;
    Declaration* declarations;
    uint16_t declaration_count;
};

struct Keyframes {
    Atom name;
    Keyframe* frames;
    uint32_t frame_count;
};

constexpr uint32_t MAX_KEYFRAME_OFFSETS = 8;
constexpr uint32_t MAX_KEYFRAMES = 32;

// The prelude includes "@media"; null when memory ran out.
MediaQuery* media_query_parse(StyleSheet* sheet, const char* prelude, size_t length);
bool media_query_matches(const MediaQuery* query, const MediaEnv* env);
bool supports_condition(StyleSheet* sheet, const char* text, size_t length, size_t* position);
bool supports_in_parens(StyleSheet* sheet, const char* text, size_t length, size_t* position);
// The word at the position, case-insensitively, not followed by a letter.
bool css_match_keyword(const char* text, size_t length, size_t* position, const char* word);
// False only when memory ran out.
bool keyframes_parse(StyleSheet* sheet, const char* prelude, size_t prelude_length, const char* body,
                     size_t body_length);
const Keyframes* style_sheet_find_keyframes(const StyleSheet* sheet, Atom name);
void font_face_parse(StyleSheet* sheet, const char* body, size_t length);

}  // namespace varnikui
