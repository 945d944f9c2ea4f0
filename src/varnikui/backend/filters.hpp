// CSS filter and backdrop-filter effects computed on the CPU over
// premultiplied device-pixel images.
#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>
#include <vector>

#include "paint/display_list.hpp"
#include "style/computed_style.hpp"

class QPainter;

namespace varnikui {

constexpr uint32_t FILTER_MAX_ENTRIES = 8;
constexpr uint32_t FILTER_MAX_EFFECTS = 8;
constexpr uint32_t EFFECT_CHAIN_CACHE = 4;
constexpr uint32_t FILTER_LAYER_LIMIT = 8;

// Rows: input red, green, blue, alpha, constant; columns: output red, green,
// blue, alpha. Applied to premultiplied components.
struct ColorMatrix {
    float m[5][4];
};

// The colour matrix of a colour filter; the identity for kinds without one.
void filter_color_matrix(const FilterFn& fn, ColorMatrix* out);

// One step of a chain: a Gaussian blur (kernel over device pixels), a colour
// matrix, or the drop-shadow branch (its own kernel and colour).
struct Effect {
    uint8_t kind;  // FILTER_BLUR, FILTER_DROP_SHADOW, or a colour filter
    int input;     // effect feeding this one, -1 the source
    std::vector<float> kernel;  // taps -radius..radius, summing to 1
    int boxes[3];  // a wide blur: three box radii instead of the kernel (0: none)
    ColorMatrix matrix;
    float color[4];  // premultiplied shadow colour, 0..1
};

struct EffectChain {
    FilterFn filters[FILTER_MAX_ENTRIES];
    uint32_t n;
    uint32_t effect_count;
    Effect effects[FILTER_MAX_EFFECTS];
    int final_index;   // -1: the source itself is the result
    int shadow_index;  // -1: no shadow
    float shadow_dx, shadow_dy;  // CSS px
    uint32_t stamp;
};

// A renderer's filter state: its chains and the backdrop copy it reuses.
struct FilterCache {
    EffectChain chains[EFFECT_CHAIN_CACHE]{};
    QImage backdrop;
};

// The cached chain for this list at this scale (kernels are in device
// pixels); stamps come from the renderer's shared use counter.
EffectChain* get_effect_chain(FilterCache* cache, uint32_t* use_counter, float scale, const FilterFn* filters,
                              uint32_t count);

// Runs the chain over source: *image is the result (the source itself when
// the chain has no effect), *shadow the shadow branch's image or null.
void effect_chain_connect(const EffectChain* chain, const QImage& source, QImage* image, QImage* shadow,
                          float* sdx, float* sdy);

void effect_chain_clear(EffectChain* chain);

// Every chain cleared and the backdrop copy dropped.
void filter_cache_clear(FilterCache* cache);

// The largest blur radius of a list times three: how far a backdrop reads.
float filter_blur_margin(const FilterFn* filters, uint32_t count);

// How far (device px) a group's effects can move content: blur taps and the
// first shadow's offset and taps.
// A shadow's offset counts up to offset_limit (device px).
int filter_reach(const FilterFields& f, float scale, int offset_limit);

// The device pixels of a filter group's layer under the device matrix, on
// whole pixels; cut to the buffer grown by reach, beyond which nothing can
// reach the buffer. Empty for empty bounds.
QRect filter_layer_rect(const DisplayMatrix& device, const FilterFields& f, const QRect& buffer, int reach);

// Draws a layer's content through its chain at a device position of the
// painter's target: the shadow first, then the content.
void filter_composite(QPainter& painter, QPoint at, const QImage& content, const EffectChain* chain, float scale);

// The device pixels a backdrop copies: the element grown by three blur
// radii, on partial frames cut to the damage grown the same, within area.
QRect backdrop_box(const DisplayMatrix& device, const BackdropFields& f, float scale, const UiRect* damage,
                   const QRect& area);

// Copies rect of source into *dest, reusing its pixels when the size fits.
bool copy_pixels(const QImage& source, const QRect& rect, QImage* dest);

// Separable Gaussian blur of a premultiplied ARGB32 image in place,
// transparent outside it.
void blur_image(QImage* image, const std::vector<float>& kernel);

// Deviations (device px) up to this blur through the exact kernel; wider
// ones through three box blurs, whose cost does not grow with the radius.
constexpr float GAUSSIAN_KERNEL_MAX_SIGMA = 8;

// The normalised Gaussian taps for a standard deviation in device px, out to
// ceil(3 sigma); a single 1 when sigma is 0 or less (or not a number).
// Deviations past GAUSSIAN_KERNEL_MAX_SIGMA are taken as that.
std::vector<float> gaussian_kernel(float sigma);

// The radii of three successive box blurs that approximate a Gaussian of
// this deviation (device px); all 0 when sigma is 0 or less.
void gaussian_boxes(float sigma, int radii[3]);

// The same blur as blur_image through three box blurs of these radii.
void blur_image_boxes(QImage* image, const int radii[3]);

}  // namespace varnikui
