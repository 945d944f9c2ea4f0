/*
 * Turns font descriptions and text into Qt fonts, measured widths, line metrics and glyph runs,
 * and paints those runs. Measuring and drawing both start at get_text_format, which finds or
 * builds the font; the text is then laid out as one line at a whole pixel size and the results are
 * multiplied by the format's scale. Widths and finished layouts are kept in set-associative caches
 * that hold raw format pointers, so they have to be emptied whenever a format is deleted. The file
 * also registers application fonts from font-face bytes and finds image sizes, and its static
 * initializer hands the measurer and the image probe to the view code.
 */
#include "backend/text.hpp"

#include <QByteArray>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/ascii.hpp"
#include "decoder-raster/raster.hpp"
#include "paint/display_list.hpp"
#include "text/font_faces.hpp"
#include "window/view.hpp"

namespace varnikui {
namespace {

constexpr int32_t FORMAT_LIMIT = 64;
// Both set counts must be powers of two and agree with the masks in the lookups: 4095 / 4 leaves
// indexes 0 to 1023 here, and 8191 / 4 leaves 0 to 2047 for widths.
constexpr uint32_t LAYOUT_SETS = 1024;
constexpr uint32_t WIDTH_SETS = 2048;
constexpr uint32_t WAYS = 4;
// In bytes. Longer texts are laid out anew on each call, which bounds the memory the cached
// strings can hold.
constexpr size_t CACHED_TEXT_LIMIT = 512;
constexpr int32_t COLLECTION_LIMIT = 16;
constexpr size_t FAMILY_NAME_LIMIT = 127;
// Beyond these Qt's 26.6 fixed-point advances overflow; such fonts get no
// format and are estimated, and such spacings are drawn at the bound.
constexpr float FONT_PX_LIMIT = 16384;
constexpr float SPACING_LIMIT = 1000;

// One cached layout; a null layout marks a free way. The key only picks the set and rejects
// quickly, so the fields it was mixed from are stored as well and compared on a hit.
struct LayoutWay {
    const TextFormat* format;
    uint32_t key;
    uint32_t length;
    uint8_t decorations;
    uint8_t rtl;
    float spacing;
    std::string text;
    std::shared_ptr<const TextLayout> layout;
};

// One cached width; a null format marks a free way. Spacing is held only inside the key: when
// format and text are equal, equal keys mean equal letter_spacing_key values.
struct WidthWay {
    const TextFormat* format;
    uint32_t key;
    uint32_t length;
    std::string text;
    float width;
};

// A font-face family registered with Qt: the lower-cased name it is looked up by, the id needed to
// unregister it, and the family name Qt knows it by.
struct Collection {
    std::string key;
    int font_id;
    QString family;
};

// The two generation fields are separate because the tables are emptied at different moments:
// formats, layouts and widths in flush_for_generation, collections in load_font_face_collection.
struct Caches {
    TextFormat* formats[FORMAT_LIMIT]{};
    int32_t format_count = 0;
    uint32_t generation = 0;
    LayoutWay layouts[LAYOUT_SETS][WAYS]{};
    WidthWay widths[WIDTH_SETS][WAYS]{};
    Collection collections[COLLECTION_LIMIT]{};
    int32_t collection_count = 0;
    uint32_t collection_generation = 0;
};

// Never destroyed: Qt's font objects must not outlive the application, and
// static destructors run after it is gone.
Caches& caches() {
    static Caches* c = new Caches;
    return *c;
}

// A QCoreApplication alone is no GUI one: Qt's fonts would abort the process.
bool have_application() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Only a is folded, so b has to be given in lower case.
bool equals_ignoring_case(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (ascii_lower(a[i]) != b[i]) return false;
    return true;
}

// The names of a CSS family list: each entry with leading blanks skipped,
// a quoted one up to its closing quote (or the end), a bare one up to the
// comma with trailing blanks removed; at most 127 bytes each.
std::vector<std::string> split_families(const char* text, size_t length) {
    std::vector<std::string> names;
    size_t i = 0;
    // The loop runs once even for empty text, and a trailing comma adds one more round. Both give
    // an empty name, which font_families skips.
    do {
        while (i < length && is_blank(text[i])) ++i;
        std::string name;
        if (i < length && (text[i] == '"' || text[i] == '\'')) {
            const char quote = text[i++];
            const size_t start = i;
            while (i < length && text[i] != quote) ++i;
            name.assign(text + start, i - start);
            while (i < length && text[i] != ',') ++i;
        } else {
            const size_t start = i;
            while (i < length && text[i] != ',') ++i;
            size_t end = i;
            while (end > start && is_blank(text[end - 1])) --end;
            name.assign(text + start, end - start);
        }
        if (name.size() > FAMILY_NAME_LIMIT) name.resize(FAMILY_NAME_LIMIT);
        names.push_back(std::move(name));
    } while (i++ < length);
    return names;
}

// Qt takes the first installed family of the list; generic names become
// fontconfig's aliases, and families with font-face bytes their own name.
QStringList font_families(const AtomTable* atoms, Atom family) {
    const char* text = atoms ? atom_str(atoms, family) : "";
    const size_t length = atoms ? atom_len(atoms, family) : 0;
    QStringList list;
    for (const std::string& name : split_families(text, length)) {
        if (name.empty()) continue;
        if (equals_ignoring_case(name, "sans-serif") || equals_ignoring_case(name, "system-ui")) {
            list.push_back(QStringLiteral("sans-serif"));
        } else if (equals_ignoring_case(name, "serif")) {
            list.push_back(QStringLiteral("serif"));
        } else if (equals_ignoring_case(name, "monospace")) {
            list.push_back(QStringLiteral("monospace"));
        } else {
            // This may register the family with Qt as a side effect. The name it returns comes
            // from the font data and can differ from the CSS name, so the font must ask for the
            // returned one.
            const QString loaded = load_font_face_collection(name.data(), name.size());
            list.push_back(loaded.isEmpty() ? QString::fromUtf8(name.data(), qsizetype(name.size())) : loaded);
        }
    }
    // Reached for a null atom table or a list of nothing but empty names, so the font has at least
    // one family to ask for.
    if (list.isEmpty()) list.push_back(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    return list;
}

// NaN and both infinities become 0; finite values are held within the limit.
float clamped_spacing(float spacing) {
    if (!std::isfinite(spacing)) return 0;
    return std::clamp(spacing, -SPACING_LIMIT, SPACING_LIMIT);
}

// The format's font with the item's spacing (after every character, at the
// shaping size) and decorations.
QFont font_for(const TextFormat* f, float spacing, uint8_t decorations) {
    QFont font = f->font;
    spacing = clamped_spacing(spacing);
    // Spacing is given at the requested size but applied at the shaping size, so it is divided by
    // the scale that later multiplies the result. At 13.6 px, shaped at 14, the scale is about
    // 0.971: a spacing of 2 is set as about 2.06 and comes back as 2.
    if (spacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, qreal(spacing / f->scale));
    if (decorations & 1) font.setUnderline(true);
    if (decorations & 2) font.setStrikeOut(true);
    return font;
}

// One unwrapped line; its leading counts in its height, as the line gap
// counts in the height layout expects.
QTextLine create_text_layout(QTextLayout& layout, const QFont& font, const char* text, size_t length, bool rtl) {
    // The returned line refers to the layout's own data, so the caller's QTextLayout has to
    // outlive it.
    layout.setText(QString::fromUtf8(text, qsizetype(length)));
    layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLeadingIncluded(true);
    layout.endLayout();
    return line;
}

// Formats made before a font-face change may have resolved their families differently, so they are
// dropped with what was derived from them. Both pointer-keyed caches must be empty before a new
// format is made, since it could be allocated at a deleted one's address and match stale entries.
void flush_for_generation(Caches& c) {
    const uint32_t generation = font_face_generation();
    if (generation == c.generation) return;
    text_layout_cache_clear();
    for (int32_t i = 0; i < c.format_count; ++i) delete c.formats[i];
    std::fill(c.formats, c.formats + FORMAT_LIMIT, nullptr);
    c.format_count = 0;
    measure_cache_clear();
    c.generation = generation;
}

uint32_t pointer_bits(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

template <typename Way>
void move_to_front(Way* set, uint32_t way) {
    // Keeps a set ordered from most to least recently used: with way 2, A B C D becomes C A B D.
    // The last way is therefore the one to replace.
    std::rotate(set, set + way, set + way + 1);
}

const TextMeasurer QT_MEASURER{nullptr, qt_measure_width, qt_font_metrics};
const ImageProbe QT_PROBE{nullptr, probe_image_size};

// Every binary that draws links this file (the renderer calls into it), so
// views created there measure with the fonts that draw.
const bool installed = (view_set_backend_services(render_text_measurer, render_image_probe), true);

}  // namespace

// Truncates toward zero, so 1.5 gives 96 and 0.01 gives 0. The range is checked first because
// converting an out-of-range double to an integer is undefined.
int32_t letter_spacing_key(float spacing) {
    const double v = double(spacing) * 64;
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// The application is looked for on each call, so the answer can change once a QGuiApplication has
// been created.
const TextMeasurer* render_text_measurer() {
    (void)installed;
    return have_application() ? &QT_MEASURER : fallback_text_measurer();
}

const ImageProbe* render_image_probe() { return &QT_PROBE; }

// The cache owns the returned format. The pointer holds only until a later call flushes the table
// or evicts this entry, so it should not be stored. Letter spacing and decorations are not part of
// the match; font_for adds them per text.
TextFormat* get_text_format(const AtomTable* atoms, const FontDesc& d) {
    Caches& c = caches();
    flush_for_generation(c);
    for (int32_t i = 0; i < c.format_count; ++i) {
        TextFormat* f = c.formats[i];
        if (f->family == d.family && f->language == d.lang && f->size == d.size && f->weight == d.weight &&
            f->italic == (d.italic ? 1 : 0))
            return f;
    }
    if (!have_application()) return nullptr;
    // Written as negated comparisons so that NaN is refused too.
    if (!(d.size > 0) || !(d.size <= FONT_PX_LIMIT)) return nullptr;
    // Lookups do not reorder the table, so slot 0 is the oldest format made, not the least
    // recently used. The rest shift down by one, which keeps creation order for text_format_at.
    if (c.format_count == FORMAT_LIMIT) {
        // The layout and width caches key on format pointers.
        text_layout_cache_clear();
        measure_cache_clear();
        delete c.formats[0];
        std::move(c.formats + 1, c.formats + FORMAT_LIMIT, c.formats);
        c.formats[--c.format_count] = nullptr;
    }
    // The negated test sends NaN to 100 as well. The unclamped weight is what the format stores,
    // since lookups compare against the requested value.
    const int32_t weight = !(d.weight >= 100) ? 100 : d.weight > 950 ? 950 : int32_t(d.weight);
    // A size of 13.6 shapes at 14 with scale 13.6 / 14. A size of 0.3 rounds to 0, is raised to 1,
    // and gets scale 0.3, so the division below never has a zero divisor.
    const int32_t shaping_px = std::max(1, int32_t(std::lround(d.size)));
    auto* f = new TextFormat{d.family, d.lang, d.size, d.weight, d.italic ? 1 : 0, QFont(), shaping_px,
                             d.size / float(shaping_px), 0, 0, 0};
    f->font.setFamilies(font_families(atoms, d.family));
    f->font.setPixelSize(shaping_px);
    f->font.setWeight(QFont::Weight(weight));
    f->font.setItalic(d.italic != 0);
    // Unhinted advances scale linearly with the size.
    f->font.setHintingPreference(QFont::PreferNoHinting);
    c.formats[c.format_count++] = f;
    return f;
}

std::shared_ptr<const TextLayout> get_text_layout(TextFormat* f, const FontDesc& d, const char* text, size_t length,
                                                  bool rtl, float* baseline, float* left) {
    if (!f) return nullptr;
    Caches& c = caches();
    const bool cacheable = length >= 1 && length <= CACHED_TEXT_LIMIT;
    const uint32_t spacing_key = uint32_t(letter_spacing_key(d.letter_spacing));
    LayoutWay* set = nullptr;
    uint32_t key = 0;
    if (cacheable) {
        // Different inputs can mix to the same key: a spacing of 0.25 gives 16 << 3 = 128, the
        // same bit that right-to-left sets. That is why the hit test below compares the fields and
        // the text itself.
        key = ((spacing_key ^ (uint32_t(rtl) << 4)) << 3) ^ d.decorations ^ pointer_bits(f) ^
              atom_hash(text, length);
        set = c.layouts[((key * 4) & 4095) / 4];
        for (uint32_t w = 0; w < WAYS; ++w) {
            const LayoutWay& way = set[w];
            // The length test must come before memcmp, which reads that many bytes from the stored
            // string.
            if (way.layout && way.format == f && way.key == key && way.length == length &&
                way.decorations == d.decorations && way.spacing == d.letter_spacing && way.rtl == uint8_t(rtl) &&
                std::memcmp(way.text.data(), text, length) == 0) {
                move_to_front(set, w);
                *baseline = set[0].layout->baseline;
                *left = set[0].layout->left;
                return set[0].layout;
            }
        }
    }
    QTextLayout layout;
    const QTextLine line = create_text_layout(layout, font_for(f, d.letter_spacing, d.decorations), text, length, rtl);
    auto result = std::make_shared<TextLayout>();
    result->left = 0;
    // The caller's value stands as the baseline when Qt yields no valid line.
    result->baseline = *baseline;
    if (line.isValid()) {
        result->baseline = float(line.ascent()) * f->scale;
        // Qt starts a right-to-left line at its box's left edge; the offset
        // is kept in case a line ever starts elsewhere.
        if (rtl) result->left = float(line.naturalTextRect().left()) * f->scale;
    }
    const qreal px = qreal(f->size), scale = qreal(f->scale);
    // Glyphs were placed at the shaping size, so the raw font is set to the requested size and
    // positions and box are scaled to match. At 13.6 px shaped at 14, a glyph at x = 28 moves to
    // 27.2. Changing only one of these would leave glyph sizes and gaps out of step.
    for (QGlyphRun run : layout.glyphRuns()) {
        QRawFont raw = run.rawFont();
        raw.setPixelSize(px);
        QList<QPointF> positions = run.positions();
        for (QPointF& p : positions) p *= scale;
        const QRectF box = run.boundingRect();
        run.setRawFont(raw);
        run.setPositions(positions);
        run.setBoundingRect(QRectF(box.topLeft() * scale, box.size() * scale));
        result->runs.push_back(std::move(run));
    }
    *baseline = result->baseline;
    *left = result->left;
    if (cacheable) {
        // Brings the least recently used way to the front, where the new entry overwrites it. The
        // result is shared, so a caller still holding an evicted layout can go on using it.
        std::rotate(set, set + WAYS - 1, set + WAYS);
        set[0] = LayoutWay{f, key, uint32_t(length), d.decorations, uint8_t(rtl), d.letter_spacing,
                           std::string(text, length), result};
    }
    return result;
}

float qt_measure_width(void*, const AtomTable* atoms, const FontDesc* d, const char* text, size_t length) {
    if (length == 0) return 0;
    // Half the font size per byte, so 10 bytes at 16 px give 80. Used when there is no format or
    // no valid line, and not cached.
    const float estimate = float(length) * d->size * 0.5f;
    TextFormat* f = get_text_format(atoms, *d);
    if (!f) return estimate;
    Caches& c = caches();
    const bool cacheable = length <= CACHED_TEXT_LIMIT;
    WidthWay* set = nullptr;
    uint32_t key = 0;
    if (cacheable) {
        key = uint32_t(letter_spacing_key(d->letter_spacing)) ^ pointer_bits(f) ^ atom_hash(text, length);
        set = c.widths[((key * 4) & 8191) / 4];
        for (uint32_t w = 0; w < WAYS; ++w) {
            const WidthWay& way = set[w];
            if (way.format == f && way.length == length && way.key == key &&
                std::memcmp(way.text.data(), text, length) == 0) {
                move_to_front(set, w);
                return set[0].width;
            }
        }
    }
    QTextLayout layout;
    // Measured left to right and without decorations, so neither has a place in the key.
    const QTextLine line = create_text_layout(layout, font_for(f, d->letter_spacing, 0), text, length, false);
    if (!line.isValid()) return estimate;
    // The advance includes trailing spaces.
    const float width = float(line.horizontalAdvance()) * f->scale;
    if (cacheable) {
        std::rotate(set, set + WAYS - 1, set + WAYS);
        set[0] = WidthWay{f, key, uint32_t(length), std::string(text, length), width};
    }
    return width;
}

// Fills out with ascent and descent at the requested size. They are worked out once per format and
// kept there; without a format, 0.8 and 0.2 of the size stand in, which add up to the size.
void qt_font_metrics(void*, const AtomTable* atoms, const FontDesc* d, float out[2]) {
    TextFormat* f = get_text_format(atoms, *d);
    if (!f) {
        out[0] = 0.8f * d->size;
        out[1] = 0.2f * d->size;
        return;
    }
    if (!f->metrics_valid) {
        QTextLayout layout;
        const QTextLine line = create_text_layout(layout, f->font, "Ag", 2, false);
        if (line.isValid()) {
            // The sum, not height(): Qt rounds a line's height up to whole pixels.
            f->ascent = float(line.ascent()) * f->scale;
            f->descent = float(line.descent() + std::max<qreal>(0, line.leading())) * f->scale;
        } else {
            f->ascent = 0.8f * d->size;
            f->descent = 0.2f * d->size;
        }
        // Set for the estimated values too, so a failed layout is not tried again for this format.
        f->metrics_valid = 1;
    }
    out[0] = f->ascent;
    out[1] = f->descent;
}

int probe_image_size(void*, const void* bytes, size_t size, int32_t* width, int32_t* height) {
    // The header probe is tried first because the fallback copies the bytes and decodes the whole
    // image just to learn its size.
    if (image_header_probe(nullptr, bytes, size, width, height)) return 1;
    if (!bytes || !size) return 0;
    const auto* b = static_cast<const uint8_t*>(bytes);
    auto decoded = quillmere::decode_raster(std::vector<uint8_t>(b, b + size), quillmere::DecodeTarget::full(), false);
    if (!decoded || decoded->width < 1 || decoded->height < 1 || decoded->width > INT32_MAX ||
        decoded->height > INT32_MAX)
        return 0;
    *width = int32_t(decoded->width);
    *height = int32_t(decoded->height);
    return 1;
}

QString load_font_face_collection(const char* family, size_t length) {
    Caches& c = caches();
    std::string key(family, std::min<size_t>(length, 63));
    for (char& ch : key) ch = ascii_lower(ch);
    const uint32_t generation = font_face_generation();
    // On the path through get_text_format, flush_for_generation has already deleted the formats
    // that use these fonts before they are unregistered here.
    if (generation != c.collection_generation) {
        for (int32_t i = 0; i < c.collection_count; ++i) {
            QFontDatabase::removeApplicationFont(c.collections[i].font_id);
            c.collections[i] = Collection{};
        }
        c.collection_count = 0;
        c.collection_generation = generation;
    }
    for (int32_t i = 0; i < c.collection_count; ++i)
        if (c.collections[i].key == key) return c.collections[i].family;
    size_t size = 0;
    const void* bytes = font_face_data(family, length, &size);
    // With 16 families held, further ones get an empty string until a generation change empties
    // the table. Failures are not recorded, so the next call tries again.
    if (!bytes || !size || c.collection_count == COLLECTION_LIMIT || !have_application() ||
        size > size_t(std::numeric_limits<qsizetype>::max()))
        return QString();
    // This QByteArray constructor copies the bytes, so Qt does not depend on the registered buffer
    // staying alive.
    const int id = QFontDatabase::addApplicationFontFromData(
        QByteArray(static_cast<const char*>(bytes), qsizetype(size)));
    if (id < 0) return QString();
    const QStringList names = QFontDatabase::applicationFontFamilies(id);
    QString name = names.isEmpty() ? QString::fromUtf8(family, qsizetype(length)) : names.front();
    if (name.size() > qsizetype(FAMILY_NAME_LIMIT)) name.truncate(qsizetype(FAMILY_NAME_LIMIT));
    c.collections[c.collection_count++] = Collection{std::move(key), id, name};
    return name;
}

void text_layout_cache_clear() {
    for (auto& set : caches().layouts)
        for (LayoutWay& way : set) way = LayoutWay{};
}

void measure_cache_clear() {
    for (auto& set : caches().widths)
        for (WidthWay& way : set) way = WidthWay{};
}

void draw_text_item(QPainter& painter, const AtomTable* atoms, const TextFields& item) {
    // Unlike measuring, drawing has no estimate to fall back on: without a format nothing is
    // painted.
    if (!item.text || !item.length) return;
    TextFormat* f = get_text_format(atoms, item.font);
    if (!f) return;
    float baseline = f->ascent, left = 0;
    const std::shared_ptr<const TextLayout> layout =
        get_text_layout(f, item.font, item.text, item.length, item.rtl != 0, &baseline, &left);
    if (!layout) return;
    // The first line's baseline lands at y + baseline offset; a right-to-left
    // run extends to the right of x like any other.
    const QPointF origin(item.x - left, item.y + item.baseline - baseline);
    painter.setPen(QColor::fromRgba(item.color));
    for (const QGlyphRun& run : layout->runs) painter.drawGlyphRun(origin, run);
}

// Walks every way of both caches, counting by the same null markers that denote a free way.
TextCacheCounts text_cache_counts() {
    const Caches& c = caches();
    TextCacheCounts n{c.format_count, 0, 0, c.collection_count};
    for (const auto& set : c.layouts)
        for (const LayoutWay& way : set) n.layouts += way.layout ? 1 : 0;
    for (const auto& set : c.widths)
        for (const WidthWay& way : set) n.widths += way.format ? 1 : 0;
    return n;
}

const TextFormat* text_format_at(int32_t index) {
    const Caches& c = caches();
    return index >= 0 && index < c.format_count ? c.formats[index] : nullptr;
}

}  // namespace varnikui
