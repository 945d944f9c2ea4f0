// The SVG-icon subset: sniffed, parsed and drawn on a QImage at two sizes,
// headless (QPainter on an image needs no application object).
#include <QImage>
#include <QPainter>

#include <cstdint>

#include "backend/svg_render.hpp"
#include "dom/images.hpp"
#include "dom/svg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnikui;
    (void)svg_sniff(data, size);
    UiSvgImage* svg = svg_parse(reinterpret_cast<const char*>(data), size);
    if (!svg) return 0;
    ImageEntry entry{};
    entry.svg = svg;
    entry.generation = 1;
    SvgRenderCache cache;
    uint32_t use_counter = 0;
    QImage image(48, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    {
        QPainter painter(&image);
        draw_svg_image(&cache, &use_counter, painter, &entry, QRectF(0, 0, 48, 32), 0xFF336699);
        painter.scale(2.5, 0.75);
        draw_svg_image(&cache, &use_counter, painter, &entry, QRectF(1.5, 2, 7, 40), 0x80FF0000);
    }
    svg_free(svg);
    return 0;
}
