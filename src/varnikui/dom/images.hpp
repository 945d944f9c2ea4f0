// The document's image registry and the built-in header probe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.hpp"

namespace varnikui {

struct UiDocument;
struct UiSvgImage;

struct ImageEntry {
    Atom name;
    void* data;  // owned copy of the encoded bytes
    uint64_t size;
    UiSvgImage* svg;  // owned; null for raster data
    int32_t width;
    int32_t height;
    uint32_t generation;
    uint8_t requested;
    uint8_t queued;
    ImageEntry* next;
};

struct ImageProbe {
    void* user;
    int (*probe)(void* user, const void* bytes, size_t size, int32_t* width, int32_t* height);
};

const ImageProbe* default_image_probe();
// Reads the pixel size from a PNG, BMP, GIF or JPEG header.
int image_header_probe(void* user, const void* bytes, size_t size, int32_t* width, int32_t* height);
// An SVG's float size as a pixel count: rounded, limited to 1..2147483647.
int32_t image_size_from_float(float size);

ImageEntry* document_find_image(UiDocument* doc, Atom name);
bool document_request_images(UiDocument* doc);
void document_free_images(UiDocument* doc);

}  // namespace varnikui
