// Text formats, measuring and drawing with Qt's text stack. Process-wide
// caches, UI thread only; a font-face generation change empties them all.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dom/images.hpp"
#include "text/measurer.hpp"

class QPainter;

namespace varnikui {

struct TextFields;

// One font description as Qt shapes it. Qt picks faces at whole pixel
// sizes, so shaping happens at `shaping_px` and every result is scaled by
// `scale` (px / shaping_px) back to the requested size.
struct TextFormat {
    Atom family;
    Atom language;
    float size;    // as requested, the key
    float weight;  // as requested, the key; the font has it clamped
    int32_t italic;
    QFont font;
    int32_t shaping_px;
    float scale;
    float ascent;
    float descent;
    int32_t metrics_valid;
};

// Glyph runs ready to draw at the format's size, with the first line's
// baseline and the left offset of the run's box.
struct TextLayout {
    QList<QGlyphRun> runs;
    float baseline;
    float left;
};

// The measurer layout uses: Qt's when a QGuiApplication exists, else the
// built-in fallback.
const TextMeasurer* render_text_measurer();
const ImageProbe* render_image_probe();

float qt_measure_width(void* user, const AtomTable* atoms, const FontDesc* font, const char* text, size_t length);
void qt_font_metrics(void* user, const AtomTable* atoms, const FontDesc* font, float out[2]);
int probe_image_size(void* user, const void* bytes, size_t size, int32_t* width, int32_t* height);

// Null when no QGuiApplication exists or the size cannot be drawn.
TextFormat* get_text_format(const AtomTable* atoms, const FontDesc& font);
// The caller sets *baseline to the format's ascent first. Null on failure.
std::shared_ptr<const TextLayout> get_text_layout(TextFormat* format, const FontDesc& font, const char* text,
                                                  size_t length, bool rtl, float* baseline, float* left);
// The family Qt should use for a font-face family, or an empty string when
// no bytes for it are registered or they cannot be loaded.
QString load_font_face_collection(const char* family, size_t length);

void text_layout_cache_clear();
void measure_cache_clear();

// Letter spacing x 64 as the caches' keys hold it, saturated to 32 bits
// (NaN gives 0) so that huge CSS values stay defined.
int32_t letter_spacing_key(float spacing);

// Draws a text item with its first baseline at y + baseline offset.
void draw_text_item(QPainter& painter, const AtomTable* atoms, const TextFields& item);

// What the caches hold now, for tests.
struct TextCacheCounts {
    int32_t formats;
    int32_t layouts;
    int32_t widths;
    int32_t collections;
};
TextCacheCounts text_cache_counts();
// The format entries in creation order, for tests (null past the count).
const TextFormat* text_format_at(int32_t index);

}  // namespace varnikui
