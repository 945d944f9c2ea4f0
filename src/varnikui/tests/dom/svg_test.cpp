// The SVG parser's shape and command lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "dom/svg.hpp"

namespace varnikui {
namespace {

// The tests hand SVG text to svg_parse and check the image that comes back: its size, view box,
// shapes and drawing commands. Parsed owns that image for one scope and frees it at the end, null
// included. dump_svg walks the shapes' ranges in the shared command array and writes them as text,
// so that a table row can state its result as a string. Later tests check arcs, inherited paint,
// transforms, skipped elements and the nesting limit, then failing allocations and random or
// cut-off input.
struct Parsed {
    UiSvgImage* image;
    explicit Parsed(const std::string& text) : image(svg_parse(text.data(), text.size())) {}
    ~Parsed() { svg_free(image); }
    // A copy would hold the same pointer, and the two destructors would free the image twice.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
};

// Rounds to three decimals and strips what is not needed: 17.7614 gives "17.761", 4.5 gives "4.5"
// and 10 gives "10". Curve points computed in float can thus be compared as text.
std::string svg_number(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", double(v));
    std::string s = buffer;
    // "%.3f" writes a decimal point for finite values, so the stripping of zeros stops there:
    // "100.000" becomes "100." and not "1". The next line then drops the bare point.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    // A tiny negative rounding error, say -0.0001 after a rotation, prints as "-0.000" and ends up
    // here as "-0".
    return s == "-0" ? "0" : s;
}

// Commands as "M x,y L x,y C x,y x,y x,y Q x,y x,y Z", one shape after
// another separated by " | ".
std::string dump_svg(const UiSvgImage* image) {
    // A failed parse must look different from an image without shapes, which gives the empty
    // string.
    if (!image) return "null";
    static const char LETTERS[] = "MLCQZ";
    // Both tables are indexed by the command's kind, so their order has to follow the numeric
    // values of the kinds. A cubic has three points, two controls and then its end; a close has
    // none.
    static const int POINTS[] = {1, 1, 3, 2, 0};
    std::string out;
    for (uint32_t s = 0; s < image->shape_count; ++s) {
        const SvgShape& shape = image->shapes[s];
        if (s) out += " | ";
        for (uint32_t i = 0; i < shape.command_count; ++i) {
            // The shapes share one command array; i counts from the shape's own first_command.
            const SvgCommand& c = image->commands[shape.first_command + i];
            if (i) out += ' ';
            out += LETTERS[c.kind];
            for (int p = 0; p < POINTS[c.kind]; ++p)
                out += ' ' + svg_number(c.points[2 * p]) + ',' + svg_number(c.points[2 * p + 1]);
        }
    }
    return out;
}

// The root sets no paint and no transform, so a body starts from the defaults and its coordinates
// come through unchanged.
std::string svg(const std::string& body) { return "<svg viewBox='0 0 24 24'>" + body + "</svg>"; }

// Width and height count only as a pair. If both are usable they give the size, and the view box
// defaults to 0 0 width height; otherwise the view box's size is taken, and without one 24 by 24.
// So width='50%' with height='16' and a view box of 8 by 4 gives 8 by 4, and the 16 is dropped. A
// view box with a zero side or only three numbers is ignored.
TEST(SvgParse, SizeAndViewBox) {
    struct Case {
        std::string root;
        float w, h, vx, vy, vw, vh;
    };
    for (const Case& c : {
             Case{"<svg>", 24, 24, 0, 0, 24, 24},
             Case{"<svg viewBox='0 0 48 32'>", 48, 32, 0, 0, 48, 32},
             Case{"<svg width='10' height='20px'>", 10, 20, 0, 0, 10, 20},
             Case{"<svg width='16' height='16' viewBox='-1,2 8 4'>", 16, 16, -1, 2, 8, 4},
             Case{"<svg width='50%' height='16' viewBox='0 0 8 4'>", 8, 4, 0, 0, 8, 4},
             Case{"<svg width='2em' height='16'>", 24, 24, 0, 0, 24, 24},
             Case{"<svg viewBox='0 0 0 10'>", 24, 24, 0, 0, 24, 24},
             Case{"<svg viewBox='0 0 10'>", 24, 24, 0, 0, 24, 24},
             // A nested svg is only a group.
             Case{"<svg width='5' height='6'><svg width='100' height='100' viewBox='0 0 1 1'/>", 5, 6, 0, 0, 5,
                  6},
         }) {
        // The rows leave the root element open; the end tag is added here, after a nested svg too.
        Parsed p(c.root + "</svg>");
        ASSERT_NE(p.image, nullptr) << c.root;
        const UiSvgImage& i = *p.image;
        // Exact comparison works because whole numbers this small have exact float values.
        // Comparing vectors prints the six numbers together when a row fails.
        EXPECT_EQ(std::vector<float>({i.width, i.height, i.view_x, i.view_y, i.view_w, i.view_h}),
                  std::vector<float>({c.w, c.h, c.vx, c.vy, c.vw, c.vh}))
            << c.root;
    }
}

// The first element has to be svg itself: one inside html does not count, and "<svgs>" shows that
// the whole name is compared, not its start.
TEST(SvgParse, NotSvgOrNoSvgElement) {
    for (const std::string text : {"<html><svg/></html>", "", "<svgs>", "<?xml?>"}) {
        EXPECT_EQ(svg_parse(text.data(), text.size()), nullptr) << text;
    }
    // A byte order mark, the XML declaration, a comment and a doctype may come before the root.
    Parsed p("\xEF\xBB\xBF<?xml version='1.0'?><!-- c --><!DOCTYPE svg PUBLIC 'x'>\n<svg/>");
    EXPECT_NE(p.image, nullptr);
    // Parsed relies on this, as its destructor passes on whatever svg_parse returned.
    svg_free(nullptr);
}

// The stored commands are absolute and use only five kinds. Relative letters, H and V are resolved
// while parsing, S and T become full curves, and the basic shapes become paths.
TEST(SvgParse, PathAndShapeCommands) {
    struct Case {
        std::string body;
        std::string commands;
    };
    // In the second row, m1 2 is followed by a bare pair, which is a relative line to 4,6; l1-1
    // goes to 5,5; z returns to 1,2, so m5 5 lands on 6,7. S and T mirror the last control point:
    // 1,1 about 2,0 gives 3,-1. Round corners use control points 0.5523 of the radius away, so
    // radius 5 puts one at 15 + 2.761 = 17.761. A rect's radius is cut to half the side, 9 to 2
    // for a side of 4.
    for (const Case& c : {
             Case{"<path d='M 10 10 20 20'/>", "M 10,10 L 20,20"},
             Case{"<path d='m1 2 3 4l1-1zm5 5'/>", "M 1,2 L 4,6 L 5,5 Z M 6,7"},
             Case{"<path d='M1,1H5V3h-2v1.5z'/>", "M 1,1 L 5,1 L 5,3 L 3,3 L 3,4.5 Z"},
             Case{"<path d='M0 0C1 0 2 1 2 2S3 4 4 4'/>", "M 0,0 C 1,0 2,1 2,2 C 2,3 3,4 4,4"},
             Case{"<path d='M0 0c1 0 2 1 2 2s1 2 2 2'/>", "M 0,0 C 1,0 2,1 2,2 C 2,3 3,4 4,4"},
             // Without a curve before it, S takes the current point.
             Case{"<path d='M1 1L2 2S3 4 4 4'/>", "M 1,1 L 2,2 C 2,2 3,4 4,4"},
             Case{"<path d='M0 0Q1 1 2 0T4 0t2 0'/>", "M 0,0 Q 1,1 2,0 Q 3,-1 4,0 Q 5,1 6,0"},
             Case{"<path d='M0 0L1 1T4 0'/>", "M 0,0 L 1,1 Q 1,1 4,0"},
             Case{"<path d='M0 0A0 5 0 0 1 3 4'/>", "M 0,0 L 3,4"},
             Case{"<path d='M.5.5L1e1-2e-1'/>", "M 0.5,0.5 L 10,-0.2"},
             // A malformed svg_number or an unknown letter keeps what came before.
             Case{"<path d='M0 0L5 5L6'/>", "M 0,0 L 5,5"},
             Case{"<path d='M0 0L5 5X7 7L1 1'/>", "M 0,0 L 5,5"},
             Case{"<path d='M0 0Z 3 3'/>", "M 0,0 Z"},
             Case{"<path d='5 5'/>", ""},
             Case{"<rect x='1' y='2' width='3' height='4'/>", "M 1,2 L 4,2 L 4,6 L 1,6 L 1,2 Z"},
             Case{"<rect width='0' height='4'/><rect width='4' height='-1'/>", ""},
             Case{"<rect width='20' height='10' rx='5'/>",
                  "M 5,0 L 15,0 C 17.761,0 20,2.239 20,5 L 20,5 C 20,7.761 17.761,10 15,10 L 5,10 "
                  "C 2.239,10 0,7.761 0,5 L 0,5 C 0,2.239 2.239,0 5,0 Z"},
             Case{"<rect width='4' height='4' ry='9' rx='-1'/>",
                  "M 2,0 L 2,0 C 3.105,0 4,0.895 4,2 L 4,2 C 4,3.105 3.105,4 2,4 L 2,4 "
                  "C 0.895,4 0,3.105 0,2 L 0,2 C 0,0.895 0.895,0 2,0 Z"},
             Case{"<circle cx='5' cy='5' r='2'/>",
                  "M 7,5 C 7,6.105 6.105,7 5,7 C 3.895,7 3,6.105 3,5 C 3,3.895 3.895,3 5,3 "
                  "C 6.105,3 7,3.895 7,5 Z"},
             Case{"<circle r='0'/><ellipse rx='3'/>", ""},
             Case{"<ellipse cx='1' cy='1' rx='2' ry='1'/>",
                  "M 3,1 C 3,1.552 2.105,2 1,2 C -0.105,2 -1,1.552 -1,1 C -1,0.448 -0.105,0 1,0 "
                  "C 2.105,0 3,0.448 3,1 Z"},
             Case{"<polyline points='1,2 3,4 5'/>", "M 1,2 L 3,4"},
             Case{"<polygon points='1 2,3 4 5 6'/><polygon points='7 7'/>", "M 1,2 L 3,4 L 5,6 Z | M 7,7"},
             Case{"<line x1='1' y1='2' x2='3' y2='4' stroke='red'/>", "M 1,2 L 3,4"},
             Case{"<unknown x='1'/><path d='M1 1'>inner text</path>", "M 1,1"},
         }) {
        Parsed p(svg(c.body));
        ASSERT_NE(p.image, nullptr) << c.body;
        // Shapes are joined by " | ", so a wrong number of shapes fails here as well as a wrong
        // command.
        EXPECT_EQ(dump_svg(p.image), c.commands) << c.body;
    }
}

// The points of the last command of the only shape.
std::vector<float> last_point(const UiSvgImage* image) {
    // The image must hold at least one command, or the index wraps around; the caller asserts the
    // count first.
    const SvgCommand& c = image->commands[image->command_count - 1];
    // The end point comes after the control points: index 2 in a cubic (points[4] and points[5]),
    // 1 in a quadratic, 0 in a move or line.
    const int n = c.kind == SVG_CUBIC_TO ? 2 : c.kind == SVG_QUADRATIC_TO ? 1 : 0;
    return {c.points[2 * n], c.points[2 * n + 1]};
}

// An arc is cut into pieces of about a quarter turn at most, so a half circle gives two cubics and
// a nearly whole one four. The checks cover the number of pieces, the exact end point, and the end
// of the first piece, which shows the way the arc turns.
TEST(SvgParse, ArcsBecomeCubicsEndingOnTheirEndPoint) {
    struct Case {
        std::string d;
        uint32_t cubics;
        float end_x, end_y;
        float first_x, first_y;  // where the first cubic ends
    };
    // In the last row "0110 0" reads as flag 0, flag 1, x 10, y 0. Turned by 90 degrees, the radii
    // 4 and 2 reach only 2 sideways where 5 is needed, so both grow by 2.5 to 10 and 5, and the
    // top lies at 5,-10.
    for (const Case& c : {
             // Half circles of radius 5 about (5, 0), above and below.
             Case{"M0 0A5 5 0 0 1 10 0", 2, 10, 0, 5, -5},
             Case{"M0 0A5 5 0 0 0 10 0", 2, 10, 0, 5, 5},
             Case{"M0 0A5 5 0 1 0 10 0", 2, 10, 0, 5, 5},
             // Radii too small grow to reach.
             Case{"M0 0a1 1 0 0 1 10 0", 2, 10, 0, 5, -5},
             // Nearly whole circles: four quarters.
             Case{"M0 0A5 5 0 1 1 0.01 0", 4, 0.01f, 0, -4.995f, -5},
             Case{"M0 0A5 5 0 1 0 0.01 0", 4, 0.01f, 0, -4.995f, 5},
             // An ellipse turned by 90 degrees; flags need no separators.
             Case{"M0 0A4 2 90 0110 0", 2, 10, 0, 5, -10},
         }) {
        Parsed p("<svg><path d='" + c.d + "'/></svg>");
        ASSERT_NE(p.image, nullptr);
        // One more than the cubics, for the opening move at index 0.
        ASSERT_EQ(p.image->command_count, c.cubics + 1) << c.d;
        for (uint32_t i = 1; i <= c.cubics; ++i) EXPECT_EQ(p.image->commands[i].kind, SVG_CUBIC_TO) << c.d;
        // Compared exactly: the last piece has to end on the coordinates as written, not on a
        // value from sine and cosine, or a following command would start slightly off.
        EXPECT_EQ(last_point(p.image), std::vector<float>({c.end_x, c.end_y})) << c.d;
        const float* first = p.image->commands[1].points;
        EXPECT_NEAR(first[4], c.first_x, 0.02) << c.d;
        EXPECT_NEAR(first[5], c.first_y, 0.02) << c.d;
    }
}

// One document holds the cases, so the shape indices below depend on their order. The path with
// neither fill nor stroke yields no shape, which leaves seven from eight elements.
TEST(SvgParse, PaintOpacityWidthAndTransforms) {
    Parsed p(svg("<g opacity='0.5' fill='#102030' stroke='currentColor' stroke-width='2'>"
                 "<g opacity='.5' transform='scale(3)'><path d='M0 0L1 0' fill-opacity='0.5' "
                 "stroke-linecap='round' stroke-linejoin='bevel' fill-rule='evenodd'/></g>"
                 "<path d='M0 0L1 1' style='fill: rgb(255 0 0 / 50%) ; stroke:none;opacity:2;fill-opacity:-1'/>"
                 "<path d='M0 0L1 1' fill='none' stroke='none'/>"
                 "<path d='M0 0L1 1' fill='transparent' stroke='url(#g)' stroke-linecap='wide'/>"
                 "<line x2='1' fill='red' stroke='hsl(120, 100%, 50%)' stroke-opacity='0.25' "
                 "stroke-width='-3'/></g>"
                 "<path d='M0 0L1 1' style='fill' fill='blue'/>"
                 "<path d='M0 0L1 1' fill='blue' style='fill:lime'/>"
                 "<path d='M0 0L1 1' style='fill:lime' fill='blue'/>"));
    ASSERT_NE(p.image, nullptr);
    const UiSvgImage& i = *p.image;
    // The checks below read up to s[6], so a smaller count has to stop the test here.
    ASSERT_EQ(i.shape_count, 7u);
    const SvgShape* s = i.shapes;
    // Colours are packed as alpha, red, green, blue from the top byte down; #102030 gets the
    // opaque alpha FF.
    EXPECT_EQ(s[0].fill, 0xFF102030u);
    // currentColor stays a marker in the image instead of being turned into a colour by the
    // parser.
    EXPECT_EQ(s[0].stroke, CSS_COLOR_CURRENT);
    // The opacities multiply down the tree: 0.5 * 0.5 from the two groups times the path's own
    // fill-opacity 0.5. The stroke has no factor of its own and stays at 0.25.
    EXPECT_FLOAT_EQ(s[0].fill_opacity, 0.125f);
    EXPECT_FLOAT_EQ(s[0].stroke_opacity, 0.25f);
    // The inherited width 2 grows with the inner group's scale(3), as the coordinates do.
    EXPECT_FLOAT_EQ(s[0].stroke_width, 6);
    EXPECT_EQ(std::vector<int>({s[0].linecap, s[0].linejoin, s[0].fill_rule}), std::vector<int>({1, 2, 1}));
    EXPECT_EQ(s[0].command_count, 2u);
    // Fifteen characters cover the first shape and the start of the second.
    EXPECT_EQ(dump_svg(&i).substr(0, 15), "M 0,0 L 3,0 | M");

    // An alpha of 50% is 127.5 of 255 and rounds up to 0x80.
    EXPECT_EQ(s[1].fill, 0x80FF0000u);
    EXPECT_EQ(s[1].stroke, 0u);
    // Opacities are clamped to 0..1: -1 gives 0 here, and opacity 2 counts as 1, which leaves the
    // stroke with the group's 0.5.
    EXPECT_FLOAT_EQ(s[1].fill_opacity, 0);
    EXPECT_FLOAT_EQ(s[1].stroke_opacity, 0.5f);
    // fill and stroke none: no shape and no commands; transparent fill,
    // a url() stroke keeps the inherited one.
    EXPECT_EQ(s[2].first_command, s[1].first_command + 2);
    EXPECT_EQ(s[2].fill, 0u);
    EXPECT_EQ(s[2].stroke, CSS_COLOR_CURRENT);
    // The unknown word "wide" is ignored. The round cap set on the first path was that path's own
    // and does not reach this one.
    EXPECT_EQ(s[2].linecap, 0);
    // A line is never filled; a negative width keeps the inherited one.
    EXPECT_EQ(s[3].fill, 0u);
    EXPECT_EQ(s[3].stroke, 0xFF00FF00u);
    EXPECT_FLOAT_EQ(s[3].stroke_opacity, 0.125f);
    EXPECT_FLOAT_EQ(s[3].stroke_width, 2);
    // A declaration without a colon ends the style; later settings win.
    EXPECT_EQ(s[4].fill, 0xFF0000FFu);
    // The order of writing within the tag decides between style and fill, not a higher rank of
    // style: lime wins here, and blue wins in s[6], where fill comes last.
    EXPECT_EQ(s[5].fill, 0xFF00FF00u);
    EXPECT_EQ(s[6].fill, 0xFF0000FFu);
    // The group has ended, so its stroke and its width of 2 are gone and the defaults apply.
    EXPECT_EQ(s[6].stroke, 0u);
    EXPECT_FLOAT_EQ(s[6].stroke_width, 1);
}

TEST(SvgParse, TransformFunctionsAndOrder) {
    struct Case {
        std::string group, element;
        std::string commands;
    };
    // The line runs from 1,1 to 2,1. In the first row scale(2) takes 1,1 to 2,2 and the group's
    // translate(10 0) takes that to 12,2; swapped, 1,1 goes to 11,1 and then 22,2. The matrix row
    // gives x = 1*1 + 3*1 + 5 = 9 and y = 2*1 + 4*1 + 6 = 12. A matrix of five numbers is dropped,
    // while the functions after it still apply.
    for (const Case& c : {
             // The element's list applies first, then its group's; within a
             // list the later function applies first.
             Case{"translate(10 0)", "scale(2)", "M 12,2 L 14,2"},
             Case{"scale(2)", "translate(10 0)", "M 22,2 L 24,2"},
             Case{"", "translate(10) scale(2,3)", "M 12,3 L 14,3"},
             Case{"", "scale(2,3),translate(10)", "M 22,3 L 24,3"},
             Case{"", "rotate(90)", "M -1,1 L -1,2"},
             Case{"", "rotate(90 1 1)", "M 1,1 L 1,2"},
             Case{"", "rotate(180, 2)", "M -1,-1 L -2,-1"},
             Case{"", "matrix(1 2 3 4 5 6)", "M 9,12 L 10,14"},
             Case{"", "matrix(1 2 3 4 5) translate(1)", "M 2,1 L 3,1"},
             Case{"", "skewX(45)", "M 2,1 L 3,1"},
             Case{"", "skewY(45)", "M 1,2 L 2,3"},
             Case{"", "translate() unknown(3) scale(2)", "M 2,2 L 4,2"},
             // A malformed svg_number ends the function with what was read.
             Case{"", "translate(3 x 4)", "M 4,1 L 5,1"},
             // An unclosed parenthesis ends the list.
             Case{"", "scale(2) translate(5", "M 2,2 L 4,2"},
         }) {
        Parsed p(svg("<g transform='" + c.group + "'><path d='M1 1L2 1' transform='" + c.element + "'/></g>"));
        ASSERT_NE(p.image, nullptr);
        EXPECT_EQ(dump_svg(p.image), c.commands) << c.group << " / " << c.element;
    }
}

TEST(SvgParse, SkippedElementsAndTheFortyFirstAttribute) {
    // Skipping has to count nested elements of the same name, or the inner end tag of defs would
    // let 8,8 through. The "</text>" in a comment is no tag, and the empty mask ends at once, so
    // the path behind it is drawn.
    Parsed p(svg("<defs><g><defs><path d='M9 9'/></defs><path d='M8 8'/></g></defs>"
                 "<clipPath id='c'><clipPath><rect width='1' height='1'/></clipPath><path d='M7 7'/></clipPath>"
                 "<text x='1'><tspan>hi</tspan><!-- </text> --><path d='M6 6'/></text>"
                 "<mask/><path d='M1 1'/><title>t</title><style>path { fill: red }</style>"
                 "<foreignObject><svg><path d='M5 5'/></svg></foreignObject><path d='M2 2'/>"));
    ASSERT_NE(p.image, nullptr);
    EXPECT_EQ(dump_svg(p.image), "M 1,1 | M 2,2");

    std::string attributes;
    // With 39 fillers, d is the fortieth attribute and is still read. The second path puts x in
    // between, which makes d the forty-first: it is dropped, and the path has nothing to draw.
    for (int i = 0; i < 39; ++i) attributes += " a" + std::to_string(i) + "='1'";
    Parsed q(svg("<path" + attributes + " d='M3 3'/><path" + attributes + " x='1' d='M4 4'/>"));
    ASSERT_NE(q.image, nullptr);
    EXPECT_EQ(dump_svg(q.image), "M 3,3");
}

// Groups past the limit lose their own settings, but their end tags must still be matched. If
// those closed stored levels instead, the second path would no longer be inside the red group.
TEST(SvgParse, GroupsDeeperThanTheStackKeepTheirAncestorsStyles) {
    std::string text = "<svg><g fill='red'>";
    for (int i = 0; i < 35; ++i) text += "<g opacity='0.5'>";
    text += "<path d='M0 0L1 1'/>";
    for (int i = 0; i < 35; ++i) text += "</g>";
    text += "<path d='M0 0L1 1'/></g><path d='M0 0L1 1'/></svg>";
    Parsed p(text);
    ASSERT_NE(p.image, nullptr);
    ASSERT_EQ(p.image->shape_count, 3u);
    // The root and the red group take two levels; 29 of the 35 fit.
    EXPECT_FLOAT_EQ(p.image->shapes[0].fill_opacity, std::pow(0.5f, 29));
    EXPECT_EQ(p.image->shapes[1].fill, 0xFFFF0000u);
    // The opacities have ended with their groups, and the red group remains.
    EXPECT_FLOAT_EQ(p.image->shapes[1].fill_opacity, 1);
    EXPECT_EQ(p.image->shapes[2].fill, 0xFF000000u);
}

TEST(SvgParse, RunningOutOfMemoryGivesNullAndLeaksNothing) {
    std::string text = "<svg>";
    for (int i = 0; i < 20; ++i) text += "<path d='M0 0L1 1L2 2L3 3L4 4'/>";
    text += "</svg>";
    bool parsed = false;
    // Fails the first allocation, then the second, and so on until a parse gets through, so every
    // allocation the parser makes has failed once by then.
    for (uint64_t n = 1; !parsed; ++n) {
        const int64_t live = alloc_live_count();
        alloc_fail_at(n);
        UiSvgImage* image = svg_parse(text.data(), text.size());
        // Failing is switched off before the checks, so that their own allocations are not hit.
        alloc_fail_at(0);
        parsed = image != nullptr;
        if (parsed) {
            EXPECT_EQ(image->shape_count, 20u);
        }
        svg_free(image);
        // Holds after a failure and after a success alike: whatever had been built before the
        // failing allocation must be freed.
        EXPECT_EQ(alloc_live_count(), live) << n;
        // Ends the loop if the parse does not succeed within a hundred rounds.
        ASSERT_LT(n, 100u);
    }
}

// Random bytes after a valid start, and every cut of a real icon, must parse
// without faults (the sanitizer build checks memory and arithmetic).
TEST(SvgParse, SurvivesRandomAndTruncatedInput) {
    const std::string icon =
        "<?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24' "
        "fill='none' stroke='currentColor' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>"
        "<!-- gear --><g transform='rotate(15 12 12) skewX(5)'><path d='M12.22 2h-.44a2 2 0 0 0-2 2v.18a2 2 0 "
        "0 1-1 1.73l-.43.25a2 2 0 0 1-2 0l-.15-.08a2 2 0 0 0-2.73.73l-.22.38a2 2 0 0 0 .73 2.73l.15.1a2 2 0 0 1 "
        "1 1.72v.51a2 2 0 0 1-1 1.74l-.15.09a2 2 0 0 0-.73 2.73l.22.38a2 2 0 0 0 2.73.73l.15-.08a2 2 0 0 1 2 0"
        "l.43.25a2 2 0 0 1 1 1.73V20a2 2 0 0 0 2 2h.44a2 2 0 0 0 2-2v-.18a2 2 0 0 1 1-1.73l.43-.25a2 2 0 0 1 2 0"
        "l.15.08a2 2 0 0 0 2.73-.73l.22-.39a2 2 0 0 0-.73-2.73l-.15-.08a2 2 0 0 1-1-1.74v-.5a2 2 0 0 1 1-1.74"
        "l.15-.09a2 2 0 0 0 .73-2.73l-.22-.38a2 2 0 0 0-2.73-.73l-.15.08a2 2 0 0 1-2 0l-.43-.25a2 2 0 0 1-1-1.73"
        "V4a2 2 0 0 0-2-2zQ1 2 3 4T5 6S7 8 9 9C1 1 1 1 1 1'/><circle cx='12' cy='12' r='3' style='fill:red;"
        "opacity:.5'/></g><rect x='1' y='1' width='5' height='5' rx='1'/><polygon points='1 1 2 2 3 1'/>"
        "<defs><linearGradient id='a'><stop/></linearGradient></defs><ellipse rx='1e38' ry='3e38' "
        "transform='matrix(1e30 0 0 1e30 0 0)'/><path d='M1e38 1e38A1e38 1e-38 1e38 1 1 -1e38 3'/></svg>";
    // Begins with empty input and ends with the whole text. The length alone tells the parser
    // where to stop, as no terminator stands at the cut.
    for (size_t cut = 0; cut <= icon.size(); ++cut) {
        UiSvgImage* image = svg_parse(icon.data(), cut);
        svg_free(image);
    }
    Parsed whole(icon);
    ASSERT_NE(whole.image, nullptr);
    // The path and circle in the group, the rect, the polygon, the ellipse and the last path; the
    // gradient in defs adds nothing. The ellipse counts although its transform takes it beyond the
    // range of float.
    EXPECT_EQ(whole.image->shape_count, 6u);

    // A fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(85);
    const std::string alphabet = "<>/=\"' \tMmLlHhVvCcSsQqTtAaZz0123456789.-+e,gsvpathrectfill();:#";
    for (int round = 0; round < 400; ++round) {
        std::string text = "<svg>";
        const size_t length = random() % 300;
        // About three in four characters come from the alphabet, which makes tags, path letters
        // and numbers likely; the rest can be any byte value.
        for (size_t i = 0; i < length; ++i)
            text += random() % 4 ? alphabet[random() % alphabet.size()] : char(random() % 256);
        UiSvgImage* image = svg_parse(text.data(), text.size());
        // The opening tag alone is enough for an image, whatever follows it.
        ASSERT_NE(image, nullptr);
        for (uint32_t s = 0; s < image->shape_count; ++s) {
            const SvgShape& shape = image->shapes[s];
            // Added in 64 bits, since a 32-bit sum could wrap around and make a bad range look
            // small.
            ASSERT_LE(uint64_t(shape.first_command) + shape.command_count, image->command_count);
        }
        svg_free(image);
    }
}

}  // namespace
}  // namespace varnikui
