#include "dom/images.hpp"

#include <climits>
#include <cstring>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "dom/svg.hpp"
#include "style/computed_style.hpp"

namespace varnikui {
namespace {

uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t le32(const unsigned char* p) {
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
uint32_t be16(const unsigned char* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t le16(const unsigned char* p) { return (uint32_t{p[1]} << 8) | p[0]; }

bool probe_png(const unsigned char* b, size_t size, int32_t* w, int32_t* h) {
    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size < 24 || std::memcmp(b, SIGNATURE, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0)
        return false;
    *w = static_cast<int32_t>(be32(b + 16));
    *h = static_cast<int32_t>(be32(b + 20));
    return *w > 0 && *h > 0;
}

bool probe_bmp(const unsigned char* b, size_t size, int32_t* w, int32_t* h) {
    if (size < 26 || b[0] != 'B' || b[1] != 'M') return false;
    int32_t width = static_cast<int32_t>(le32(b + 18));
    int32_t height = static_cast<int32_t>(le32(b + 22));
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    *w = width;
    *h = height < 0 ? -height : height;  // top-down bitmaps are stored negated
    return true;
}

bool probe_gif(const unsigned char* b, size_t size, int32_t* w, int32_t* h) {
    if (size < 10 || std::memcmp(b, "GIF8", 4) != 0) return false;
    *w = static_cast<int32_t>(le16(b + 6));
    *h = static_cast<int32_t>(le16(b + 8));
    return *w != 0 && *h != 0;
}

bool probe_jpeg(const unsigned char* b, size_t size, int32_t* w, int32_t* h) {
    if (size < 4 || b[0] != 0xFF || b[1] != 0xD8 || size <= 11) return false;
    size_t pos = 2;
    while (pos + 9 < size) {
        if (b[pos] != 0xFF) return false;
        unsigned char marker = b[pos + 1];
        if (marker == 0xFF) {
            ++pos;  // fill byte
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            *h = static_cast<int32_t>(be16(b + pos + 5));
            *w = static_cast<int32_t>(be16(b + pos + 7));
            return *w != 0 && *h > 0;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;
        pos += 2 + be16(b + pos + 2);
    }
    return false;
}

const ImageProbe DEFAULT_PROBE{nullptr, image_header_probe};

ImageEntry* find_entry(UiDocument* doc, Atom name) {
    for (ImageEntry* e = doc->images; e; e = e->next)
        if (e->name == name) return e;
    return nullptr;
}

ImageEntry* new_entry(UiDocument* doc, Atom name) {
    auto* e = static_cast<ImageEntry*>(ui_calloc(1, sizeof(ImageEntry)));
    if (!e) return nullptr;
    e->name = name;
    e->next = doc->images;
    doc->images = e;
    return e;
}

// Every img element showing the image needs a new layout.
bool uses_as_background(const UiNode* element, Atom name) {
    const ComputedStyle* style = element->style;
    if (!style) return false;
    for (uint8_t i = 0; i < style->background_layer_count; ++i)
        if (style->background_layers[i].image == name) return true;
    return false;
}

void invalidate_users(UiDocument* doc, Atom name) {
    Atom src = atom_find(&doc->atoms, "src", 3);
    UiNode* top = doc->document_node;
    for (UiNode* n = top; n;) {
        if (n->kind == NODE_ELEMENT && uses_as_background(n, name)) {
            node_invalidate(n, UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT);
        } else if (src && n->kind == NODE_ELEMENT && n->tag_id == TAG_IMG) {
            for (UiAttribute* a = n->attributes; a; a = a->next) {
                if (a->name != src) continue;
                if (a->value_length && atom_find(&doc->atoms, a->value, a->value_length) == name)
                    node_invalidate(n, UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT);
                break;
            }
        }
        if (n->first_child) {
            n = n->first_child;
            continue;
        }
        while (n != top && !n->next_sibling) n = n->parent;
        n = n == top ? nullptr : n->next_sibling;
    }
}

int name_precision(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

}  // namespace

int image_header_probe(void*, const void* bytes, size_t size, int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
    const auto* b = static_cast<const unsigned char*>(bytes);
    if (probe_png(b, size, width, height) || probe_bmp(b, size, width, height) ||
        probe_gif(b, size, width, height) || probe_jpeg(b, size, width, height))
        return 1;
    *width = 0;
    *height = 0;
    return 0;
}

const ImageProbe* default_image_probe() { return &DEFAULT_PROBE; }

int32_t image_size_from_float(float size) {
    double v = static_cast<double>(size) + 0.5;
    if (!(v >= 1.0)) return 1;  // NaN too
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

UiStatus image_set(UiDocument* doc, const char* name, size_t name_length, const void* data,
                   size_t size) {
    if (!doc || !name || !data || name_length == 0 || size == 0) {
        set_last_error("image_set: bad argument");
        return UI_BAD_ARGUMENT;
    }
    UiSvgImage* svg = nullptr;
    int32_t width = 0, height = 0;
    if (svg_sniff(data, size)) {
        svg = svg_parse(static_cast<const char*>(data), size);
        if (!svg) {
            set_last_error("image_set: cannot parse SVG '%.*s'", name_precision(name_length), name);
            return UI_BAD_ARGUMENT;
        }
        width = image_size_from_float(svg->width);
        height = image_size_from_float(svg->height);
    } else {
        const ImageProbe* probe = doc->probe ? doc->probe : default_image_probe();
        if (!probe->probe(probe->user, data, size, &width, &height)) {
            set_last_error("image_set: unsupported or corrupt image '%.*s'",
                           name_precision(name_length), name);
            return UI_BAD_ARGUMENT;
        }
    }
    void* copy = ui_malloc(size);
    Atom atom = copy ? atom_intern(&doc->atoms, name, name_length) : 0;
    ImageEntry* entry = atom ? find_entry(doc, atom) : nullptr;
    if (atom && !entry) entry = new_entry(doc, atom);
    if (!entry) {
        ui_free(copy);
        svg_free(svg);
        set_last_error("out of memory");
        return UI_OUT_OF_MEMORY;
    }
    std::memcpy(copy, data, size);
    ui_free(entry->data);
    svg_free(entry->svg);
    entry->data = copy;
    entry->size = size;
    entry->svg = svg;
    entry->width = width;
    entry->height = height;
    entry->generation = ++doc->image_generation;
    entry->requested = 0;
    invalidate_users(doc, atom);
    return UI_OK;
}

ImageEntry* document_find_image(UiDocument* doc, Atom name) {
    if (!doc || !name) return nullptr;
    ImageEntry* entry = find_entry(doc, name);
    if (entry && entry->data) return entry;
    if (!doc->request_image || (entry && (entry->requested || entry->queued))) return nullptr;
    if (!entry) entry = new_entry(doc, name);
    if (!entry) return nullptr;
    entry->queued = 1;
    doc->requests_pending = 1;
    return nullptr;
}

bool document_request_images(UiDocument* doc) {
    if (!doc || doc->requesting) return false;
    doc->requesting = 1;
    bool any = false;
    while (doc->requests_pending) {
        doc->requests_pending = 0;
        for (;;) {
            ImageEntry* e = doc->images;
            while (e && !e->queued) e = e->next;
            if (!e) break;
            e->queued = 0;
            if (doc->request_image) {
                e->requested = 1;
                any = true;
                doc->request_image(doc, atom_str(&doc->atoms, e->name), atom_len(&doc->atoms, e->name),
                                   doc->request_user);
            }
        }
    }
    doc->requesting = 0;
    return any;
}

void document_free_images(UiDocument* doc) {
    ImageEntry* e = doc->images;
    while (e) {
        ImageEntry* next = e->next;
        ui_free(e->data);
        svg_free(e->svg);
        ui_free(e);
        e = next;
    }
    doc->images = nullptr;
}

}  // namespace varnikui
