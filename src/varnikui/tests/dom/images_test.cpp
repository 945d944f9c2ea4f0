#include <gtest/gtest.h>

#include "support/names.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dom/images.hpp"
#include "dom/svg.hpp"
#include "support/document_fixture.hpp"
#include "support/fixtures.hpp"

namespace varnikui {
namespace {

using test::DocumentTest;
using ImagesTest = DocumentTest;
using Bytes = std::vector<unsigned char>;

struct Probed {
    int ok;
    int32_t width, height;
};

Probed probe(const Bytes& b) {
    Probed p{};
    p.ok = image_header_probe(nullptr, b.data(), b.size(), &p.width, &p.height);
    return p;
}

TEST(HeaderProbe, ReadsFilesMadeByImageMagick) {
    test::TempDir dir;
    struct Case {
        const char* file;
        std::vector<std::string> options;
        int32_t width, height;
    };
    const std::vector<Case> cases = {
        {"a.png", {}, 37, 23},
        {"a.bmp", {}, 41, 17},
        {"a.gif", {}, 13, 29},
        {"a.jpg", {}, 33, 21},
        {"p.jpg", {"-interlace", "Plane"}, 50, 40},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-size", std::to_string(c.width) + test::numbered("x", c.height),
                                      "gradient:red-blue"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.file(c.file));
        ASSERT_TRUE(test::run_convert(args)) << c.file;
        Probed p = probe(test::read_file(dir.file(c.file)));
        EXPECT_EQ(p.ok, 1) << c.file;
        EXPECT_EQ(p.width, c.width) << c.file;
        EXPECT_EQ(p.height, c.height) << c.file;
    }
}

Bytes images_png_header(uint32_t w, uint32_t h, const char* chunk = "IHDR") {
    static const unsigned char START[12] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    Bytes b(24, 0);
    std::memcpy(b.data(), START, 12);
    std::memcpy(b.data() + 12, chunk, 4);
    for (int i = 0; i < 4; ++i) {
        b[16 + i] = static_cast<unsigned char>(w >> (24 - 8 * i));
        b[20 + i] = static_cast<unsigned char>(h >> (24 - 8 * i));
    }
    return b;
}

Bytes bmp_header(int32_t w, int32_t h) {
    Bytes b(26, 0);
    b[0] = 'B';
    b[1] = 'M';
    for (int i = 0; i < 4; ++i) {
        b[18 + i] = static_cast<unsigned char>(static_cast<uint32_t>(w) >> (8 * i));
        b[22 + i] = static_cast<unsigned char>(static_cast<uint32_t>(h) >> (8 * i));
    }
    return b;
}

// SOI, the given segments, then padding so the walk has data left.
Bytes jpeg(const Bytes& segments) {
    Bytes b(2 + segments.size() + 16, 0);
    b[0] = 0xFF;
    b[1] = 0xD8;
    for (size_t i = 0; i < segments.size(); ++i) b[2 + i] = segments[i];
    return b;
}

const Bytes SOF0 = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x64, 0x00, 0xC8, 0x03};
const Bytes SOF2 = {0xFF, 0xC2, 0x00, 0x11, 0x08, 0x01, 0x00, 0x02, 0x00, 0x03};

Bytes cat(const Bytes& a, const Bytes& b) {
    Bytes out(a.size() + b.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = a[i];
    for (size_t i = 0; i < b.size(); ++i) out[a.size() + i] = b[i];
    return out;
}

TEST(HeaderProbe, HandBuiltHeaders) {
    struct Case {
        const char* what;
        Bytes bytes;
        Probed expected;
    };
    const Bytes dht = {0xFF, 0xC4, 0x00, 0x04, 0x00, 0x00};
    const std::vector<Case> cases = {
        {"png", images_png_header(640, 480), {1, 640, 480}},
        {"png width 0", images_png_header(0, 480), {0, 0, 0}},
        {"png negative when signed", images_png_header(0x80000000u, 4), {0, 0, 0}},
        {"png other chunk", images_png_header(640, 480, "IDAT"), {0, 0, 0}},
        {"png cut", [] { Bytes b = images_png_header(640, 480); b.pop_back(); return b; }(), {0, 0, 0}},
        {"bmp", bmp_header(300, 200), {1, 300, 200}},
        {"bmp top-down", bmp_header(300, -300), {1, 300, 300}},
        {"bmp most negative height", bmp_header(300, std::numeric_limits<int32_t>::min()), {0, 0, 0}},
        {"bmp width 0", bmp_header(0, 10), {0, 0, 0}},
        {"gif", {'G', 'I', 'F', '8', '9', 'a', 0x10, 0x00, 0x20, 0x01}, {1, 16, 288}},
        {"gif 9 bytes", {'G', 'I', 'F', '8', '9', 'a', 0x10, 0x00, 0x20}, {0, 0, 0}},
        {"gif zero height", {'G', 'I', 'F', '8', '7', 'a', 0x10, 0x00, 0x00, 0x00}, {0, 0, 0}},
        {"jpeg sof0", jpeg(SOF0), {1, 200, 100}},
        {"jpeg progressive", jpeg(SOF2), {1, 512, 256}},
        {"jpeg fill bytes", jpeg(cat({0xFF, 0xFF}, SOF0)), {1, 200, 100}},
        {"jpeg dht first", jpeg(cat(dht, SOF0)), {1, 200, 100}},
        {"jpeg first marker without ff", jpeg(cat({0x00}, SOF0)), {0, 0, 0}},
        {"jpeg scan before frame", jpeg(cat({0xFF, 0xDA, 0x00, 0x02}, SOF0)), {0, 0, 0}},
        {"jpeg zero width", jpeg({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x64, 0x00, 0x00}), {0, 0, 0}},
        {"jpeg cut", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x64, 0x00, 0xC8}, {0, 0, 0}},
        {"unknown", Bytes(64, 0x42), {0, 0, 0}},
        {"empty", {}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Probed p = probe(c.bytes);
        EXPECT_EQ(p.ok, c.expected.ok) << c.what;
        EXPECT_EQ(p.width, c.expected.width) << c.what;
        EXPECT_EQ(p.height, c.expected.height) << c.what;
    }
    EXPECT_EQ(default_image_probe()->probe, image_header_probe);
}

TEST(ImageSize, SaturatesFloatSizes) {
    struct Case {
        float size;
        int32_t pixels;
    };
    for (Case c : {Case{0.4f, 1}, Case{10.5f, 11}, Case{2.49f, 2}, Case{-5, 1}, Case{std::numeric_limits<float>::infinity(), INT32_MAX},
                   Case{3e9f, INT32_MAX}, Case{std::numeric_limits<float>::quiet_NaN(), 1},
                   Case{-std::numeric_limits<float>::infinity(), 1}})
        EXPECT_EQ(image_size_from_float(c.size), c.pixels) << c.size;
}

std::string svg(const std::string& w, const std::string& h) {
    return "<?xml version=\"1.0\"?>\n<!-- icon -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w +
           "\" height=\"" + h + "\"><path d=\"M0 0\"/></svg>";
}

ImageEntry* entry_named(UiDocument* doc, const char* name) {
    return document_find_image(doc, atom_find(&doc->atoms, name, std::strlen(name)));
}

TEST_F(ImagesTest, SvgSizesAreRoundedAndSaturated) {
    struct Case {
        std::string w, h;
        int32_t width, height;
    };
    for (const Case& c : {Case{"0.4", "0.4", 1, 1}, Case{"10.5", "2.49", 11, 2},
                          Case{"1e40", "16px", INT32_MAX, 16}, Case{"100%", "5", 24, 24}}) {
        std::string text = svg(c.w, c.h);
        ASSERT_EQ(image_set(doc, "icon", 4, text.data(), text.size()), UI_OK) << c.w;
        ImageEntry* e = entry_named(doc, "icon");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->width, c.width) << c.w;
        EXPECT_EQ(e->height, c.height) << c.h;
        EXPECT_NE(e->svg, nullptr);
    }
}

TEST_F(ImagesTest, ReplacingAnImageKeepsOneEntryAndRelayoutsItsUsers) {
    attach_root();
    UiNode* user = element("img");
    UiNode* other = element("img");
    UiNode* empty = element("img");
    set(user, "src", "pic");
    set(other, "src", "elsewhere");
    set(empty, "src", "");
    for (UiNode* n : {user, other, empty}) append_child(doc->body, n);
    Bytes first = images_png_header(10, 20), second = images_png_header(30, 40);
    ASSERT_EQ(image_set(doc, "pic", 3, first.data(), first.size()), UI_OK);
    ImageEntry* e = entry_named(doc, "pic");
    ASSERT_NE(e, nullptr);
    uint32_t generation = e->generation;
    for (UiNode* n : {user, other, empty}) n->dirty = 0;
    ASSERT_EQ(image_set(doc, "pic", 3, second.data(), second.size()), UI_OK);
    EXPECT_EQ(entry_named(doc, "pic"), e);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_GT(e->generation, generation);
    EXPECT_EQ(e->width, 30);
    EXPECT_EQ(e->height, 40);
    EXPECT_EQ(e->svg, nullptr);
    EXPECT_EQ(user->dirty & 6, 6);
    EXPECT_EQ(other->dirty, 0);
    EXPECT_EQ(empty->dirty, 0);
}

TEST_F(ImagesTest, RejectedInputKeepsTheEntry) {
    Bytes good = images_png_header(10, 20);
    ASSERT_EQ(image_set(doc, "pic", 3, good.data(), good.size()), UI_OK);
    ImageEntry* e = entry_named(doc, "pic");
    uint32_t generation = e->generation;
    struct Case {
        const char* name;
        size_t name_length;
        const void* data;
        size_t size;
        const char* message;
    };
    Bytes junk(40, 7);
    for (Case c : {Case{nullptr, 3, good.data(), good.size(), "image_set: bad argument"},
                   Case{"pic", 0, good.data(), good.size(), "image_set: bad argument"},
                   Case{"pic", 3, nullptr, 10, "image_set: bad argument"},
                   Case{"pic", 3, good.data(), 0, "image_set: bad argument"},
                   Case{"pic", 3, junk.data(), junk.size(), "image_set: unsupported or corrupt image 'pic'"}}) {
        EXPECT_EQ(image_set(doc, c.name, c.name_length, c.data, c.size), UI_BAD_ARGUMENT) << c.message;
        EXPECT_STREQ(last_error(), c.message);
    }
    EXPECT_EQ(image_set(nullptr, "pic", 3, good.data(), good.size()), UI_BAD_ARGUMENT);

    std::string text = svg("8", "8");
    alloc_fail_at(1);  // the parse itself runs out of memory
    EXPECT_EQ(image_set(doc, "pic", 3, text.data(), text.size()), UI_BAD_ARGUMENT);
    EXPECT_STREQ(last_error(), "image_set: cannot parse SVG 'pic'");

    Bytes next = images_png_header(50, 60);
    for (uint64_t n = 1;; ++n) {
        set_last_error("none");
        alloc_fail_at(n);
        UiStatus s = image_set(doc, "pic", 3, next.data(), next.size());
        alloc_fail_at(0);
        if (s == UI_OK) break;
        EXPECT_EQ(s, UI_OUT_OF_MEMORY);
        EXPECT_STREQ(last_error(), "out of memory");
        EXPECT_EQ(e->generation, generation);
        EXPECT_EQ(e->width, 10);
        ASSERT_LT(n, 10u);
    }
    EXPECT_EQ(e->width, 50);
    for (uint64_t n = 1;; ++n) {  // a new name: the atom and the entry can fail too
        std::string name = test::numbered("new", n);
        alloc_fail_at(n);
        UiStatus s = image_set(doc, name.data(), name.size(), next.data(), next.size());
        alloc_fail_at(0);
        if (s == UI_OK) break;
        EXPECT_EQ(s, UI_OUT_OF_MEMORY);
        EXPECT_EQ(entry_named(doc, name.c_str()), nullptr);
        ASSERT_LT(n, 10u);
    }
}

TEST_F(ImagesTest, HostProbeIsUsedWhenSet) {
    static const ImageProbe everything{nullptr, [](void*, const void*, size_t, int32_t* w, int32_t* h) {
                                           *w = 7;
                                           *h = 9;
                                           return 1;
                                       }};
    doc->probe = &everything;
    Bytes junk(5, 1);
    ASSERT_EQ(image_set(doc, "x", 1, junk.data(), junk.size()), UI_OK);
    EXPECT_EQ(entry_named(doc, "x")->height, 9);
}

struct Requests {
    UiDocument* doc;
    std::vector<std::string> names;
    bool nested_result = true;
    bool serve = false;
};

void on_request(UiDocument* doc, const char* name, size_t length, void* user) {
    auto* r = static_cast<Requests*>(user);
    r->names.emplace_back(name, length);
    r->nested_result = document_request_images(doc);
    if (r->serve) {
        Bytes b = images_png_header(1, 1);
        image_set(doc, name, length, b.data(), b.size());
        // A name queued from inside a hook is served in the same call.
        document_find_image(doc, atom_intern(&doc->atoms, "late", 4));
    }
}

TEST_F(ImagesTest, MissingImagesAreRequestedOnce) {
    Atom a = atom_intern(&doc->atoms, "a", 1);
    EXPECT_EQ(document_find_image(doc, a), nullptr);
    EXPECT_EQ(doc->images, nullptr);  // without a hook nothing is queued
    EXPECT_FALSE(document_request_images(doc));

    Requests r;
    r.doc = doc;
    doc->request_image = on_request;
    doc->request_user = &r;
    EXPECT_EQ(document_find_image(doc, a), nullptr);
    EXPECT_EQ(document_find_image(doc, a), nullptr);
    EXPECT_EQ(document_find_image(doc, 0), nullptr);
    EXPECT_TRUE(document_request_images(doc));
    EXPECT_EQ(r.names, std::vector<std::string>{"a"});
    EXPECT_FALSE(r.nested_result);
    EXPECT_EQ(document_find_image(doc, a), nullptr);  // asked already
    EXPECT_FALSE(document_request_images(doc));

    r.serve = true;
    Atom b = atom_intern(&doc->atoms, "b", 1);
    document_find_image(doc, b);
    EXPECT_TRUE(document_request_images(doc));
    EXPECT_EQ(r.names, (std::vector<std::string>{"a", "b", "late"}));
    EXPECT_NE(document_find_image(doc, b), nullptr);
}

TEST(Svg, Sniffing) {
    struct Case {
        std::string text;
        int svg;
    };
    for (const Case& c : {Case{"<svg/>", 1}, Case{"\xEF\xBB\xBF  <svg>", 1},
                          Case{"<?xml?><!DOCTYPE svg><!-- c --><svg\nwidth='1'>", 1}, Case{"<svg", 1},
                          Case{"<svgx>", 0}, Case{"<html><svg>", 0}, Case{"<!-- never closed <svg>", 0},
                          Case{"", 0}})
        EXPECT_EQ(svg_sniff(c.text.data(), c.text.size()), c.svg) << c.text;
}

}  // namespace
}  // namespace varnikui
