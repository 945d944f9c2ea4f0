// The bidirectional algorithm for the engine's text: character classes,
// paragraph level, isolates, weak, bracket, neutral and implicit rules, line
// whitespace reset and visual reordering. One call handles one paragraph;
// embeddings and overrides do not exist (their controls are boundary neutrals).
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

enum BidiClass : uint8_t {
    BIDI_L = 0, BIDI_R = 1, BIDI_AL = 2, BIDI_EN = 3, BIDI_ES = 4, BIDI_ET = 5,
    BIDI_AN = 6, BIDI_CS = 7, BIDI_NSM = 8, BIDI_BN = 9, BIDI_B = 10, BIDI_S = 11,
    BIDI_WS = 12, BIDI_ON = 13, BIDI_LRI = 14, BIDI_RLI = 15, BIDI_FSI = 16, BIDI_PDI = 17,
};

// Paragraph direction requests.
inline constexpr int BIDI_MODE_LTR = 1;
inline constexpr int BIDI_MODE_RTL = 2;
inline constexpr int BIDI_MODE_FIRST_STRONG = 3;

BidiClass bidi_class(uint32_t code_point);
// The closing bracket paired with `code_point`, 0 when it opens no pair.
uint32_t bidi_closing_bracket(uint32_t code_point);
// True when `code_point` closes a pair of the table.
bool bidi_is_closing_bracket(uint32_t code_point);

// Levels of one paragraph into `levels`; returns the paragraph level, or -1
// when the working memory cannot be had (then every level is the paragraph
// level the mode gives). `code_points` may be null: brackets are then not paired.
int bidi_resolve_levels(const uint8_t* classes, const uint32_t* code_points, int count,
                        int mode, uint8_t* levels);
// 0 for L, 1 for R or AL, -1 when [start, end) has no strong class outside isolates.
int bidi_first_strong(const uint8_t* classes, int start, int end);
// 1 left-to-right, 2 right-to-left, 0 no strong character.
int text_first_strong_direction(const char* text, size_t length);
// 1 when the text holds a right-to-left, Arabic number or isolate character.
int text_needs_bidi(const char* text, size_t length);
// Trailing whitespace and separators of one line go to the paragraph level.
void bidi_reset_whitespace_levels(const uint8_t* classes, uint8_t* levels, int count,
                                  int paragraph_level);
// out[visual position] = logical index.
void bidi_reorder(const uint8_t* levels, int count, int* out);

}  // namespace varnikui
