// SVG icons drawn by the renderer against librsvg's rendering of the same
// file (rsvg-convert, run at test time).
#include <gtest/gtest.h>

#include <QImage>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "backend/renderer.hpp"
#include "dom/images.hpp"
#include "dom/svg.hpp"
#include "paint/display_list.hpp"

namespace varnikui {
namespace {

// Each Fixture supplies the inside of an svg element, and the parameterized test wraps it in two
// documents that differ only in how the current colour arrives. One goes through svg_parse and the
// renderer in memory, the other through temporary files and the command-line tool. Both pictures
// come out as square images of equal size, and differing_share reduces them to one number held
// against a 2% limit. The parsed picture is shared by both sizes and freed after the last, while
// the display list and renderer are made anew for each.
struct Fixture {
    const char* name;
    const char* body;  // inside <svg viewBox=...>
    // An entry that leaves this out gets a square box; a non-square one is stretched, since the
    // root sets preserveAspectRatio to none.
    const char* view_box = "0 0 24 24";
};

// Joins stay within the miter limit: past it Qt clips a miter while librsvg
// bevels it.
const Fixture FIXTURES[] = {
    {"absolute commands",
     "<path d='M2 2L10 3H14V8C16 6 20 6 22 9S20 14 18 13Q14 16 12 13T6 12A4 3 0 0 1 3 9Z' fill='#2a6'/>"
     "<path d='M3 16H21V22H3Z' fill='none' stroke='#a22' stroke-width='1.5'/>"},
    {"relative commands",
     "<path d='m2 2l8 1h4v5c2-2 6-2 8 1s-2 5-4 4q-4 3-6 0t-6-1a4 3 0 0 1-3-3z' fill='#26a'/>"
     "<path d='m3 16h18v6h-18z' fill='none' stroke='#a2a' stroke-width='1.5'/>"},
    {"smooth curves",
     "<path d='M2 12C4 4 8 4 10 12S16 20 18 12S22 6 23 8' fill='none' stroke='#000' stroke-width='1.5'/>"
     "<path d='M2 20Q5 14 8 20T14 20T20 20' fill='none' stroke='#b40' stroke-width='1.5'/>"},
    {"arcs",
     "<path d='M4 6A4 3 0 0 0 12 6' fill='none' stroke='#c00' stroke-width='1.2'/>"
     "<path d='M14 6A4 3 0 0 1 22 6' fill='none' stroke='#0a0' stroke-width='1.2'/>"
     "<path d='M4 16A5 3 30 1 0 11 14Z' fill='#03c'/>"
     "<path d='M15 14a4 4 0 1 1 5 5' fill='none' stroke='#808' stroke-width='1.5'/>"
     "<path d='M13 22A1 1 0 0 1 23 22' fill='none' stroke='#088'/>"},
    {"transforms",
     "<g transform='translate(12 12) rotate(30)'><rect x='-4' y='-2' width='8' height='4' fill='#c60'/></g>"
     "<rect x='1' y='1' width='4' height='3' fill='#06c' transform='scale(1.5 2)'/>"
     "<rect x='16' y='2' width='4' height='4' fill='#6c0' transform='rotate(45 18 4)'/>"
     "<rect x='2' y='16' width='4' height='4' fill='#c06' transform='matrix(1 0.3 -0.2 1 1 0)'/>"
     "<rect x='9' y='18' width='4' height='4' fill='#0cc' transform='skewX(30)'/>"
     "<rect x='17' y='12' width='4' height='4' fill='#cc0' transform='skewY(-20)'/>"},
    {"fill rules",
     "<path d='M12 1L18.5 21L1.5 8.5H22.5L5.5 21Z' fill='#333' fill-rule='evenodd'/>"
     "<path d='M2 2H10V10H2ZM4 4V8H8V4Z' fill='#a40' fill-rule='nonzero'/>"
     "<path d='M14 14H22V22H14ZM16 16V20H20V16Z' fill='#04a' style='fill-rule:evenodd'/>"},
    // Caps and joins large enough that a wrong one shows above the
    // tolerance: 5-unit pens on short lines, 60-degree zigzags.
    {"caps",
     "<g fill='none' stroke='#222' stroke-width='5'><path d='M3 4h1M11 4h1M19 4h1'/>"
     "<path d='M3 12h1M11 12h1M19 12h1' stroke-linecap='round'/>"
     "<path d='M3 20h1M11 20h1M19 20h1' stroke-linecap='square'/></g>"},
    {"miter and bevel joins",
     "<g fill='none' stroke='#246' stroke-width='3.5'><path d='M2.00 8.5 L4.31 4.5 L6.62 8.5 L8.93 4.5 L11.24 8.5 L13.55 4.5 L15.86 8.5 L18.17 4.5 L20.48 8.5'/>"
     "<path d='M2.00 20 L4.31 16 L6.62 20 L8.93 16 L11.24 20 L13.55 16 L15.86 20 L18.17 16 L20.48 20' stroke-linejoin='bevel'/></g>"},
    {"round joins",
     "<path d='M2.00 14 L4.31 10 L6.62 14 L8.93 10 L11.24 14 L13.55 10 L15.86 14 L18.17 10 L20.48 14' fill='none' stroke='#642' stroke-width='4' stroke-linejoin='round'/>"},
    {"opacities",
     "<g opacity='0.6'><rect x='2' y='2' width='8' height='8' fill='#f00'/>"
     "<g opacity='0.5'><rect x='14' y='2' width='8' height='8' fill='#00f'/></g></g>"
     "<rect x='3' y='13' width='8' height='8' fill='#0a0' fill-opacity='0.4' stroke='#000' stroke-width='2' "
     "stroke-opacity='0.7'/>"
     "<circle cx='18' cy='17' r='4' fill='#808' style='opacity:0.5'/>"},
    {"current colour",
     "<g fill='none' stroke='currentColor' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>"
     "<circle cx='12' cy='12' r='9'/><path d='M12 6v6l4 2'/></g>"
     "<rect x='2' y='19' width='5' height='3' fill='currentColor'/>"},
    {"basic shapes",
     "<rect x='2' y='2' width='9' height='7' rx='2' fill='#b22'/>"
     "<rect x='13' y='2' width='9' height='7' rx='4' ry='1.5' fill='#2b2'/>"
     "<circle cx='6' cy='15' r='4' fill='none' stroke='#22b' stroke-width='1.5'/>"
     "<ellipse cx='17' cy='15' rx='5' ry='3' fill='#b2b'/>"
     "<line x1='2' y1='22' x2='22' y2='20' stroke='#000' stroke-width='1.5'/>"
     "<polyline points='13 23 15 19 17 23 19 19' fill='none' stroke='#a60'/>"
     "<polygon points='20,19 23,23 17,23' fill='#066'/>"},
    {"stretched viewBox",
     "<rect x='2' y='2' width='20' height='20' fill='#27c'/><circle cx='36' cy='12' r='9' fill='none' "
     "stroke='#c72' stroke-width='2'/>",
     "0 0 48 24"},
};

// Reaches the renderer as the image item's last field and librsvg as a CSS colour, so both resolve
// currentColor to the same value.
constexpr uint32_t ITEM_COLOR = 0xFF1E7A46;

// librsvg's pixels, premultiplied; null when the tool failed.
QImage librsvg_render(const std::string& svg, int size) {
    // The process id keeps test processes running side by side from overwriting each other's
    // files.
    const std::string base = ::testing::TempDir() + "svg_reference_" + std::to_string(::getpid());
    const std::string in = base + ".svg", out = base + ".png";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(in, std::ios::binary) << svg;
    const std::string cmd = "rsvg-convert -w " + std::to_string(size) + " -h " + std::to_string(size) +
                            " -f png -o '" + out + "' '" + in + "'";
    const int status = std::system(cmd.c_str());
    QImage image;
    // A failed load also leaves the image null, so the caller has one condition to check for
    // either failure.
    if (status == 0) image.load(QString::fromStdString(out), "PNG");
    std::remove(in.c_str());
    std::remove(out.c_str());
    // differing_share reads pixels as 32-bit words, so whatever format the PNG loaded as must
    // become a 32-bit premultiplied one.
    return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Pixels differing by more than 24 in any premultiplied channel.
double differing_share(const QImage& a, const QImage& b) {
    // The images must have the same size, because a's dimensions index both; the caller asserts
    // this first.
    uint64_t differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const uint32_t*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const uint32_t*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // Alpha is compared along with the colours. For 0xFF102030 against 0xFF102050 the
            // lowest bytes are 48 and 80, a difference of 32, so the pixel counts; the break keeps
            // it from counting again for another channel.
            for (int shift = 0; shift < 32; shift += 8) {
                const int ca = int((pa[x] >> shift) & 0xFF), cb = int((pb[x] >> shift) & 0xFF);
                if (std::abs(ca - cb) > 24) {
                    ++differing;
                    break;
                }
            }
        }
    }
    // Converting before multiplying keeps the product out of int range limits and the division
    // fractional. The images must not be empty.
    return double(differing) / (double(a.width()) * a.height());
}

struct SvgReference : ::testing::TestWithParam<Fixture> {};

TEST_P(SvgReference, MatchesLibrsvg) {
    // A missing tool fails the test instead of skipping it.
    ASSERT_EQ(std::system("rsvg-convert --version > /dev/null 2>&1"), 0) << "rsvg-convert is missing";
    const Fixture& f = GetParam();
    char color[8];
    // The mask drops alpha, giving "#1E7A46": seven characters and the terminator exactly fill the
    // buffer.
    std::snprintf(color, sizeof color, "#%06X", ITEM_COLOR & 0xFFFFFF);
    // With "0 0 48 24" drawn at 64 px, x scales by 64/48 and y by 64/24, so unequal scaling is
    // tested too.
    const std::string open =
        std::string("<svg xmlns='http://www.w3.org/2000/svg' viewBox='") + f.view_box + "' preserveAspectRatio='none'";
    const std::string ours = open + ">" + f.body + "</svg>";
    // librsvg's currentColor comes from the root's colour property.
    const std::string theirs = open + " color='" + color + "'>" + f.body + "</svg>";
    ImageEntry entry{};
    entry.svg = svg_parse(ours.data(), ours.size());
    ASSERT_NE(entry.svg, nullptr);
    entry.generation = 1;
    for (int size : {64, 200}) {
        DisplayList list;
        display_list_init(&list);
        const float s = float(size);
        // The source rectangle is the picture's whole own size and the destination the full
        // square, so the picture fills the buffer once.
        display_list_push(&list, UI_ITEM_IMAGE)->image =
            ImageFields{0, 0, s, s, 0, 0, entry.svg->width, entry.svg->height, &entry, 0, 0, 0, 0, s, s, ITEM_COLOR};
        UiRenderer* r = renderer_create(size, size, 1);
        // Clearing to transparent makes uncovered pixels match the transparent background of
        // librsvg's PNG.
        ASSERT_EQ(renderer_render(r, &list, nullptr, 0x00000000, nullptr, nullptr), 1);
        // Taken by value while the renderer still exists, since the pointer comes from it.
        const QImage mine = *renderer_back_buffer(r);
        renderer_destroy(r);
        display_list_free(&list);

        const QImage reference = librsvg_render(theirs, size);
        ASSERT_FALSE(reference.isNull());
        ASSERT_EQ(reference.size(), mine.size());
        const double share = differing_share(mine, reference);
        // At 64 px the limit allows 81 of 4096 pixels, at 200 px 800 of 40000. A miss does not
        // stop the loop, so the other size is still checked.
        EXPECT_LE(share, 0.02) << "at " << size << " px";
        if (share > 0.02) {
            const std::string stem = ::testing::TempDir() + "svg_reference_" + std::to_string(size);
            mine.save(QString::fromStdString(stem + "_ours.png"));
            reference.save(QString::fromStdString(stem + "_librsvg.png"));
            ADD_FAILURE() << "pictures left at " << stem << "_{ours,librsvg}.png";
        }
    }
    // Must stay after the loop, as entry points at this picture for both sizes.
    svg_free(entry.svg);
}

// GoogleTest accepts only letters, digits and underscores here, and names must be unique: "round
// joins" becomes "round_joins", so two fixtures may not differ in punctuation alone.
std::string fixture_name(const ::testing::TestParamInfo<Fixture>& info) {
    std::string name;
    // The cast matters because std::isalnum is undefined for negative char values.
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// Each fixture becomes its own test, such as Icons/SvgReference.MatchesLibrsvg/caps, which can be
// filtered by name.
INSTANTIATE_TEST_SUITE_P(Icons, SvgReference, ::testing::ValuesIn(FIXTURES), fixture_name);

}  // namespace
}  // namespace varnikui
