// Text formats, measuring and drawing through Qt, against HarfBuzz's own
// shaper on the same font files.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QRawFont>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
// GCC 12 reports copies of std::regex's states as maybe uninitialised (a
// false positive in libstdc++, seen under the sanitizers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>

#include <unistd.h>

#include "backend/renderer.hpp"
#include "backend/text.hpp"
#include "core/atoms.hpp"
#include "paint/display_list.hpp"
#include "text/font_faces.hpp"
#include "text/utf8.hpp"

namespace varnikui {
namespace {

// The HarfBuzz comparison shapes this file directly while Qt looks its font up by family name, so
// both must be the same font or the widths differ.
constexpr const char* DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string FIXED_ADVANCE = std::string(QUILLMERE_TEST_DATA) + "/fixed-advance.ttf";

// Each test gets its own atom table, while the format, width and layout caches outlive the test
// and are only made stale here. A FontDesc holds an atom from this table, so it must not be used
// after TearDown.
struct TextTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(atom_table_init(&atoms));
        // A new generation: every cache starts empty at its next use.
        ++font_face_registry().generation;
    }
    void TearDown() override { atom_table_free(&atoms); }

    // FontDesc is filled by position: weight is the last parameter here but the third field there,
    // so an added field has to be matched up in both orders.
    FontDesc font(const char* family, float size, float spacing = 0, uint8_t decorations = 0, float weight = 400) {
        return FontDesc{atom_intern(&atoms, family, std::strlen(family)), size, weight, 0, decorations, spacing, 0};
    }
    float width(const FontDesc& d, const std::string& text) {
        return qt_measure_width(nullptr, &atoms, &d, text.data(), text.size());
    }
    // QFontInfo names the font Qt really matched, where QFont::family() would only repeat the
    // request. A null format becomes a string that is no expected name, so the comparison fails
    // instead of crashing.
    std::string resolved_family(const FontDesc& d) {
        TextFormat* f = get_text_format(&atoms, d);
        return f ? QFontInfo(f->font).family().toStdString() : std::string("(none)");
    }

    AtomTable atoms{};
};

TEST_F(TextTest, FamilyListsResolveToTheFirstInstalledFamily) {
    // The fallback for a blank list depends on the machine, so its name is taken at run time. The
    // two blank cases below only show that blank lists agree; the check at the end ties them to
    // Qt's general system font.
    const std::string system = QFontInfo(QFont(get_text_format(&atoms, font("  ", 16))->font)).family().toStdString();
    const struct {
        const char* family;
        const char* resolved;
    } cases[] = {
        {"\"FixedAdvance\", monospace", "FixedAdvance"},
        {"'Fixed Advance Missing', FixedAdvance", "FixedAdvance"},
        {"Malgun Gothic, 'Segoe UI', FixedAdvance, sans-serif", "FixedAdvance"},
        {"monospace", "DejaVu Sans Mono"},
        {"MonoSpace", "DejaVu Sans Mono"},
        {"sans-serif", "DejaVu Sans"},
        {"system-ui", "DejaVu Sans"},
        {"serif", "DejaVu Serif"},
        {" \t ", system.c_str()},
        {"", system.c_str()},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved_family(font(c.family, 16)), c.resolved) << c.family;
    // The quoted name goes in whole, commas and all, without its quotes.
    EXPECT_EQ(get_text_format(&atoms, font("  'A, B' , monospace", 16))->font.families(),
              QStringList({"A, B", "monospace"}));
    EXPECT_EQ(get_text_format(&atoms, font("   ", 12))->font.families(),
              QStringList({QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()}));
}

TEST_F(TextTest, WeightsAreClampedInTheFontButKeyedAsGiven) {
    // The font's weight is held between 100 and 950 and loses its fraction, so 50 becomes 100 and
    // 650.7 becomes 650, while the format keeps the requested number. Keying by that number gives
    // five formats for five cases, although two pairs end up with equal fonts.
    const struct {
        float weight;
        int font_weight;
    } cases[] = {{50, 100}, {1000, 950}, {100, 100}, {950, 950}, {650.7f, 650}};
    for (const auto& c : cases) {
        TextFormat* f = get_text_format(&atoms, font("DejaVu Sans", 14, 0, 0, c.weight));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->weight, c.weight);
        EXPECT_EQ(int(f->font.weight()), c.font_weight) << c.weight;
    }
    // 50 and 100 (and 1000 and 950) are separate entries.
    EXPECT_EQ(text_cache_counts().formats, 5);
}

TEST_F(TextTest, EmptyTextsAndUnusableSizesNeedNoFormat) {
    const TextCacheCounts before = text_cache_counts();
    const FontDesc d = font("DejaVu Sans", 14);
    EXPECT_EQ(qt_measure_width(nullptr, &atoms, &d, "", 0), 0.0f);
    EXPECT_EQ(text_cache_counts().formats, before.formats);
    // A size Qt cannot lay out is estimated at half an em per byte.
    for (float size : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
        const FontDesc bad = font("DejaVu Sans", size);
        EXPECT_EQ(get_text_format(&atoms, bad), nullptr) << size;
        // Four bytes at half the size each give twice the size, so -3 yields -6 and nothing clamps
        // it to zero. NaN is left out because it never equals itself.
        if (std::isfinite(size)) {
            EXPECT_EQ(width(bad, "abcd"), 2 * size);
        }
    }
}

TEST_F(TextTest, CachesKeepSpacingAndDecorationsApart) {
    // Measured once before the counts are read, so the plain entry is already in the base and the
    // spaced one accounts for the whole increase.
    width(font("DejaVu Sans", 14), "spacing");
    const TextCacheCounts base = text_cache_counts();
    const float plain = width(font("DejaVu Sans", 14), "spacing");
    const float spaced = width(font("DejaVu Sans", 14, 1), "spacing");
    // Spacing counts once for each of the seven letters, the last one included: 7 x 1 px.
    EXPECT_NEAR(spaced - plain, 7.0f, 1e-4);
    EXPECT_EQ(text_cache_counts().widths, base.widths + 1);
    EXPECT_EQ(width(font("DejaVu Sans", 14, 1), "spacing"), spaced);
    EXPECT_EQ(text_cache_counts().widths, base.widths + 1);

    const FontDesc plain_d = font("DejaVu Sans", 14), underlined = font("DejaVu Sans", 14, 0, 1);
    // Both layouts are requested through this one format with the same text, so only the
    // decorations in the FontDesc can keep their entries apart.
    TextFormat* f = get_text_format(&atoms, plain_d);
    float baseline = 0, left = 0;
    auto a = get_text_layout(f, plain_d, "drawn", 5, false, &baseline, &left);
    auto b = get_text_layout(f, underlined, "drawn", 5, false, &baseline, &left);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(b->runs.front().underline());
    EXPECT_FALSE(a->runs.front().underline());
    EXPECT_EQ(text_cache_counts().layouts, base.layouts + 2);
    EXPECT_EQ(get_text_layout(f, plain_d, "drawn", 5, false, &baseline, &left), a);
    // Over 512 bytes nothing is cached, but it still measures and lays out.
    const std::string long_text(600, 'x');
    EXPECT_GT(width(plain_d, long_text), 0);
    EXPECT_TRUE(get_text_layout(f, plain_d, long_text.data(), long_text.size(), false, &baseline, &left));
    EXPECT_EQ(text_cache_counts().layouts, base.layouts + 2);
    EXPECT_EQ(text_cache_counts().widths, base.widths + 1);
}

TEST_F(TextTest, TheSixtyFifthFormatEvictsTheFirstAndEmptiesTheTextCaches) {
    TextFormat* first = get_text_format(&atoms, font("DejaVu Sans", 1));
    ASSERT_NE(first, nullptr);
    // Sizes 1 to 64 fill the cache exactly. Asking for size 1 again after each insertion does not
    // renew it: entries leave in the order they came, not by last use.
    for (int size = 2; size <= 64; ++size) {
        ASSERT_NE(get_text_format(&atoms, font("DejaVu Sans", float(size))), nullptr);
        // Used on every frame, and still the oldest.
        EXPECT_EQ(get_text_format(&atoms, font("DejaVu Sans", 1)), first);
    }
    // Size 3 already has a format, so this adds a width without causing the eviction early. That
    // format survives the eviction, yet the width is dropped with all the others.
    width(font("DejaVu Sans", 3), "kept until the eviction");
    EXPECT_EQ(text_cache_counts().formats, 64);
    EXPECT_GT(text_cache_counts().widths, 0);
    ASSERT_NE(get_text_format(&atoms, font("DejaVu Sans", 65)), nullptr);
    const TextCacheCounts after = text_cache_counts();
    EXPECT_EQ(after.formats, 64);
    EXPECT_EQ(after.widths, 0);
    EXPECT_EQ(text_format_at(0)->size, 2.0f);
    EXPECT_EQ(text_format_at(63)->size, 65.0f);
}

TEST_F(TextTest, FontFaceBytesNameTheirFamilyUntilTheGenerationChanges) {
    std::ifstream in(FIXED_ADVANCE, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    FontFace* face = font_face_find("Page Font", 9, true);
    ASSERT_NE(face, nullptr);
    // The face points into the string, which must outlive every use of it. The caches notice new
    // data only through the generation, so each change is followed by an increment.
    face->data = bytes.data();
    face->size = bytes.size();
    ++font_face_registry().generation;

    const FontDesc d = font("'Page Font', serif", 16);
    // Three glyphs of half an em at 16 px are 3 x 8 = 24, a width the serif fallback does not
    // give; the last check of the test relies on that difference.
    EXPECT_EQ(width(d, "abc"), 24.0f);
    // The lookup ignores case and answers with the family name stored in the font file, not the
    // name the page gave it.
    EXPECT_EQ(load_font_face_collection("PAGE FONT", 9), QString("FixedAdvance"));
    float baseline = 0, left = 0;
    ASSERT_TRUE(get_text_layout(get_text_format(&atoms, d), d, "abc", 3, false, &baseline, &left));
    TextCacheCounts n = text_cache_counts();
    EXPECT_EQ(n.collections, 1);
    EXPECT_GT(n.formats, 0);
    EXPECT_GT(n.widths, 0);
    EXPECT_GT(n.layouts, 0);

    // Without the bytes the family is unknown again: everything is rebuilt.
    face->data = nullptr;
    face->size = 0;
    ++font_face_registry().generation;
    // This first lookup after the increment drops the old entries and adds one format, hence the
    // count of 1 below. Measuring d again waits until the counts are read, since it would add
    // entries of its own.
    EXPECT_EQ(resolved_family(font("DejaVu Sans", 10)), "DejaVu Sans");
    EXPECT_TRUE(load_font_face_collection("Page Font", 9).isEmpty());
    n = text_cache_counts();
    EXPECT_EQ(n.formats, 1);
    EXPECT_EQ(n.widths, 0);
    EXPECT_EQ(n.layouts, 0);
    EXPECT_EQ(n.collections, 0);
    EXPECT_NE(width(d, "abc"), 24.0f);
}

// HarfBuzz's advances for the text in font units, and the glyph count.
bool hb_advances(const std::string& font_file, const std::string& text, long* sum, int* glyphs) {
    const std::string path = ::testing::TempDir() + "text_test_input_" + std::to_string(getpid()) + ".txt";
    std::ofstream(path, std::ios::binary) << text;
    // The text travels in a file, so its spaces and non-ASCII letters need no shell escaping. The
    // paths stand in single quotes and must not contain one themselves.
    const std::string cmd = "hb-shape --output-format=json --no-glyph-names --text-file='" + path + "' '" +
                            font_file + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return false;
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // popen succeeds as soon as a shell starts, so a missing hb-shape shows up only in this
    // status.
    const int status = pclose(pipe);
    std::remove(path.c_str());
    if (status != 0) return false;
    *sum = 0;
    *glyphs = 0;
    // Without a font size hb-shape reports advances in font units, and each glyph has one ax
    // entry, so counting the matches gives the number of glyphs.
    static const std::regex ax("\"ax\":(-?[0-9]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), ax); it != std::sregex_iterator(); ++it) {
        *sum += std::stol((*it)[1]);
        ++*glyphs;
    }
    return *glyphs > 0;
}

// Letter spacing is charged by code point, not by byte or glyph. The loop ends only if utf8_decode
// reports an advance of at least one byte.
size_t code_points(const std::string& text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        size_t advance;
        utf8_decode(text.data() + i, text.size() - i, &advance);
        i += advance;
        ++n;
    }
    return n;
}

TEST_F(TextTest, WidthsEqualHarfBuzzOnTheFontFiles) {
    const struct {
        const char* family;
        std::string file;
        const char* text;
    } cases[] = {
        {"DejaVu Sans", DEJAVU_SANS, "Hello, World  "},
        {"DejaVu Sans", DEJAVU_SANS, "AVATAR Tower 1234"},
        {"DejaVu Sans", DEJAVU_SANS, "שלום עולם "},
        {"DejaVu Sans", DEJAVU_SANS, "مرحبا بالعالم"},
        {"FixedAdvance", FIXED_ADVANCE, "ひらがな カタカナ "},
        {"FixedAdvance", FIXED_ADVANCE, "一丁七万 abc"},
    };
    for (const auto& c : cases) {
        long units = 0;
        int glyphs = 0;
        ASSERT_TRUE(hb_advances(c.file, c.text, &units, &glyphs)) << "hb-shape failed on " << c.text;
        const QRawFont raw(QString::fromStdString(c.file), 16);
        ASSERT_TRUE(raw.isValid());
        const double per_unit = 1.0 / raw.unitsPerEm();
        for (float px : {12.0f, 12.5f, 15.75f}) {
            for (float spacing : {0.0f, 1.25f}) {
                SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(px) + " px, spacing " +
                             std::to_string(spacing));
                // Unlike the glyph advances, spacing is not scaled by the size. The first text has
                // 14 code points with its two trailing spaces, so 1.25 px of spacing adds 17.5 px.
                const double expected = double(units) * px * per_unit + spacing * double(code_points(c.text));
                // Qt rounds positions to 1/64 px, so each glyph may add that much error: ten
                // glyphs allow about 0.156 px.
                EXPECT_NEAR(width(font(c.family, px, spacing), c.text), expected, glyphs / 64.0 + 1e-4);
            }
        }
    }
    // The fixed-advance font measures exactly.
    EXPECT_EQ(width(font("FixedAdvance", 16), "abc"), 24.0f);
    EXPECT_EQ(width(font("FixedAdvance", 12.5f), "ab "), 18.75f);
    float m[2];
    const FontDesc d = font("FixedAdvance", 16);
    qt_font_metrics(nullptr, &atoms, &d, m);
    // 0.8 em up; 0.2 em down plus the 0.2 em line gap.
    EXPECT_NEAR(m[0], 12.8f, 1 / 64.0);
    EXPECT_NEAR(m[1], 6.4f, 1 / 64.0);
}

TEST_F(TextTest, LetterSpacingKeysSaturate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The key is the spacing in 1/64 px, cut toward zero and held within int32_t: 1.5 gives 96,
    // and -0.7 gives -44.8, so -44. 1e7 still fits at 640,000,000, infinity saturates and NaN
    // becomes 0.
    const struct {
        float spacing;
        int32_t key;
    } cases[] = {{0, 0},           {1.5f, 96},
                 {-0.7f, -44},     {1e30f, std::numeric_limits<int32_t>::max()},
                 {-1e30f, std::numeric_limits<int32_t>::min()}, {inf, std::numeric_limits<int32_t>::max()},
                 {nan, 0},         {1e7f, 640000000}};
    for (const auto& c : cases) EXPECT_EQ(letter_spacing_key(c.spacing), c.key) << c.spacing;
    // Such spacings measure and lay out without faults.
    for (float spacing : {1e30f, -1e30f, nan}) {
        const FontDesc d = font("DejaVu Sans", 12, spacing);
        EXPECT_FALSE(std::isnan(width(d, "huge"))) << spacing;
        float baseline = 0, left = 0;
        EXPECT_TRUE(get_text_layout(get_text_format(&atoms, d), d, "huge", 4, false, &baseline, &left));
    }
}

TEST_F(TextTest, ImageProbeReadsHeadersThenDecodes) {
    const std::string path = ::testing::TempDir() + "text_test_probe_" + std::to_string(getpid()) + ".webp";
    // Needs ImageMagick's convert on the path. The unequal sides make a swapped width and height
    // show up.
    ASSERT_EQ(std::system(("convert -size 7x5 xc:'#336699' '" + path + "'").c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    const std::string webp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    const ImageProbe* probe = render_image_probe();
    int32_t w = 0, h = 0;
    EXPECT_EQ(probe->probe(probe->user, webp.data(), webp.size(), &w, &h), 1);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    const char junk[] = "not an image at all";
    EXPECT_EQ(probe->probe(probe->user, junk, sizeof junk, &w, &h), 0);
    EXPECT_EQ(probe->probe(probe->user, nullptr, 0, &w, &h), 0);
}

// Rows and columns of the buffer that hold any non-white pixel.
QRect ink(const QImage& img, QRect area) {
    // A default QRect is null, and uniting it with another yields the other, so the box grows from
    // the first inked pixel and stays empty when there is none.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (img.pixel(x, y) != 0xFFFFFFFFu) box |= QRect(x, y, 1, 1);
    return box;
}

TEST_F(TextTest, RunsDrawBetweenTheirEdgesOnTheirBaseline) {
    const struct {
        const char* family;
        const char* text;
        uint8_t rtl;
        uint8_t decorations;
    } cases[] = {
        {"FixedAdvance", "abc", 0, 0},
        {"FixedAdvance", "אבגד", 1, 0},
        {"DejaVu Sans", "HIN", 0, 0},
        {"DejaVu Sans", "שלום", 1, 0},
        {"FixedAdvance", "abc", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        UiRenderer* r = renderer_create(80, 40, 1);
        DisplayList list;
        display_list_init(&list);
        const FontDesc d = font(c.family, 16, 0, c.decorations);
        const size_t length = std::strlen(c.text);
        // The fractional x makes both edges round outward: a 24 px run from 10.25 ends at 34.25,
        // so ink may lie in columns 10 to 34.
        const float x = 10.25f, y = 5, baseline = 20;
        TextFields& t = display_list_push(&list, UI_ITEM_TEXT)->text;
        t = TextFields{x, y, baseline, width(d, c.text), 24, c.text, uint32_t(length), atom_hash(c.text, length),
                       d, 0xFF000000, c.rtl};
        ASSERT_EQ(renderer_render(r, &list, &atoms, 0xFFFFFFFF, nullptr, nullptr), 1);
        const QImage& img = *renderer_back_buffer(r);
        const QRect box = ink(img, img.rect());
        ASSERT_FALSE(box.isEmpty());
        EXPECT_GE(box.left(), int(std::floor(x)));
        EXPECT_LE(box.right(), int(std::ceil(x + t.width)) - 1);
        EXPECT_GT(box.width(), int(t.width * 0.6f));
        // The baseline is at 5 + 20 = 25, so letters standing on it end in row 24. The cases
        // without decorations need letters that have no descender, or the check would fail.
        if (c.decorations) {
            // The underline lies under the baseline.
            EXPECT_GE(box.bottom(), int(y + baseline));
        } else {
            // Nothing hangs below the baseline, and the row above it is ink.
            EXPECT_EQ(box.bottom(), int(y + baseline) - 1);
        }
        display_list_free(&list);
        renderer_destroy(r);
    }
}

}  // namespace
}  // namespace varnikui
