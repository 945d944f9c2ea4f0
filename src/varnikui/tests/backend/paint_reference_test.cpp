// The paint reference pages drawn by the engine through the offscreen host
// and the renderer, against headless Chromium's screenshots of the same
// pages at scales 1 and 2 (scripts/paint-reference.sh).
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/reference_pages.hpp"
#include "varnikui/varnikui.hpp"
#include "window/host_renderer.hpp"
#include "window/view.hpp"

namespace varnikui {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::reference_pages;
using test::style_text;

// Anti-aliasing and gradient dithering differ a little everywhere: a pixel
// counts as different past this much in one channel, and a page may have
// this share of such pixels.
constexpr int CHANNEL_TOLERANCE = 24;
constexpr double PIXEL_SHARE = 0.02;

int channel_difference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The page drawn by a view on an offscreen host of the screenshot's size;
// null image when something failed (reported).
QImage draw_page(const std::string& page, const fs::path& folder, int width, int height, float scale) {
    UiView* view = view_create();
    EXPECT_NE(view, nullptr);
    if (!view) return {};
    QImage out;
    const std::string css = style_text(page);
    UiDocument* doc = view_document(view);
    bool ok = load_css(view, css.data(), css.size()) == UI_OK && load_html(view, page.data(), page.size()) == UI_OK;
    for (const auto& entry : fs::directory_iterator(folder / "images")) {
        const std::string name = "images/" + entry.path().filename().string();
        const std::string bytes = read_text(entry.path());
        ok = ok && image_set(doc, name.data(), name.size(), bytes.data(), bytes.size()) == UI_OK;
    }
    ok = ok && view_attach_offscreen(view, width, height, scale) == UI_OK &&
         host_window_use_renderer(view->host_window) == 1;
    EXPECT_TRUE(ok) << "the page did not load";
    if (ok) {
        view_frame(view);
        // Text draws differently in the two; the pages hold none.
        for (uint32_t i = 0; i < view->current.count; ++i)
            EXPECT_NE(view->current.items[i].kind, UI_ITEM_TEXT) << "item " << i << " is text";
        const QImage* buffer = renderer_back_buffer(host_window_renderer(view->host_window));
        EXPECT_NE(buffer, nullptr);
        if (buffer) out = buffer->convertToFormat(QImage::Format_RGB32);
    }
    view_destroy(view);
    return out;
}

TEST(PaintReference, PagesMatchChromiumAtScalesOneAndTwo) {
    const fs::path folder = fs::path(VARNIKUI_PAINT_PAGES);
    int shots = 0;
    for (const test::ReferencePage& p : reference_pages(folder, "scripts/paint-reference.sh")) {
        for (const char* scale : {"1", "2"}) {
            const std::string where = p.name + " at scale " + scale;
            SCOPED_TRACE(where);
            const nlohmann::json& shot = p.answer["scales"][scale];
            const int s = std::atoi(scale);
            const int width = shot["width"].get<int>(), height = shot["height"].get<int>();
            // The script checked this too; a hand-edited answer must not
            // compare a crop.
            ASSERT_EQ(width, p.answer["window"]["width"].get<int>() * s);
            ASSERT_EQ(height, p.answer["window"]["height"].get<int>() * s);
            QImage theirs(QString::fromStdString((folder / shot["screenshot"].get<std::string>()).string()));
            ASSERT_FALSE(theirs.isNull()) << "no screenshot";
            ASSERT_EQ(theirs.size(), QSize(width, height));
            theirs = theirs.convertToFormat(QImage::Format_RGB32);

            const QImage ours = draw_page(p.text, folder, width, height, float(s));
            ASSERT_EQ(ours.size(), theirs.size());
            int64_t different = 0;
            int worst = 0;
            QImage diff(ours.size(), QImage::Format_RGB32);
            for (int y = 0; y < height; ++y) {
                const auto* a = reinterpret_cast<const QRgb*>(ours.constScanLine(y));
                const auto* b = reinterpret_cast<const QRgb*>(theirs.constScanLine(y));
                auto* d = reinterpret_cast<QRgb*>(diff.scanLine(y));
                for (int x = 0; x < width; ++x) {
                    const int delta = channel_difference(a[x], b[x]);
                    worst = std::max(worst, delta);
                    different += delta > CHANNEL_TOLERANCE;
                    d[x] = delta > CHANNEL_TOLERANCE ? qRgb(255, 0, 0) : qRgb(delta * 5, delta * 5, delta * 5);
                }
            }
            const double share = double(different) / (double(width) * height);
            if (share > PIXEL_SHARE) {
                // Both images and the difference, to look at.
                const std::string base = ::testing::TempDir() + "paint-reference-" + p.name + "." + scale + "x";
                ours.save(QString::fromStdString(base + ".ours.png"));
                diff.save(QString::fromStdString(base + ".diff.png"));
                ADD_FAILURE() << where << ": " << different << " pixels (" << share * 100 << " %) differ by more than "
                              << CHANNEL_TOLERANCE << ", at most " << worst << "; see " << base << ".*.png";
            }
            ++shots;
        }
    }
    EXPECT_GE(shots, 8);
}

}  // namespace
}  // namespace varnikui
