/*
 * Turns a list of filter functions into a short chain of effects and runs it on the CPU over
 * premultiplied ARGB32 images. get_effect_chain keeps built chains in a small cache with kernels
 * already sized in device pixels, so a change of scale needs filter_cache_clear first.
 * effect_chain_connect passes the content from effect to effect while a drop shadow branches off
 * into its own image, and filter_composite paints that shadow under the content. filter_reach and
 * filter_layer_rect size a group's layer beforehand; backdrop_box and copy_pixels pick the pixels
 * a backdrop filters.
 */
#include "backend/filters.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace varnikui {

// The cases fill p as output by input, and the loop at the end transposes it into the input by
// output layout that apply_matrix reads. Colours arrive multiplied by alpha, so an offset must
// scale with alpha too and goes in the alpha row, not the constant one. Contrast 0.5 gives a
// factor of 0.5 and k 0.25: opaque white turns to 0.75 and black to 0.25.
void filter_color_matrix(const FilterFn& fn, ColorMatrix* out) {
    // Grayscale and sepia are written in terms of c, so amount 0 (c = 1) reduces their rows to the
    // identity and amount 1 leaves the bare constants.
    const float a = fn.amount, c = 1 - a;
    // P[output][input] over red, green, blue; k the offset added per unit of
    // alpha, alpha the factor on alpha.
    float p[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float k = 0, alpha = 1;
    auto diagonal = [&](float d) {
        for (int i = 0; i < 3; ++i) p[i][i] = d;
    };
    auto rows = [&](const float (&v)[3][3]) { std::memcpy(p, v, sizeof p); };
    switch (fn.kind) {
        case FILTER_BRIGHTNESS: diagonal(a); break;
        case FILTER_CONTRAST:
            diagonal(a);
            // Keeps mid grey fixed whatever the amount: 0.5 * a + 0.5 - 0.5 * a is 0.5.
            k = 0.5f - 0.5f * a;
            break;
        case FILTER_GRAYSCALE:
            // The weights of a row sum to 1 for any c, so greys keep their value while colours
            // move towards their luminance.
            rows({{0.2126f + 0.7874f * c, 0.7152f - 0.7152f * c, 0.0722f - 0.0722f * c},
                  {0.2126f - 0.2126f * c, 0.7152f + 0.2848f * c, 0.0722f - 0.0722f * c},
                  {0.2126f - 0.2126f * c, 0.7152f - 0.7152f * c, 0.0722f + 0.9278f * c}});
            break;
        case FILTER_SATURATE:
            // Here amount 1 is the identity and 0 is grey. Amounts above 1 push some weights below
            // zero, so results can leave the valid range and rely on the clamps in apply_matrix.
            rows({{0.213f + 0.787f * a, 0.715f - 0.715f * a, 0.072f - 0.072f * a},
                  {0.213f - 0.213f * a, 0.715f + 0.285f * a, 0.072f - 0.072f * a},
                  {0.213f - 0.213f * a, 0.715f - 0.715f * a, 0.072f + 0.928f * a}});
            break;
        case FILTER_INVERT:
            // A value v of an opaque pixel becomes v * (1 - 2a) + a: amount 1 gives 1 - v, and
            // amount 0.5 gives 0.5 for every input.
            diagonal(1 - 2 * a);
            k = a;
            break;
        case FILTER_OPACITY:
            // Colours are stored multiplied by alpha, so they have to shrink by the same factor as
            // alpha; scaling alpha alone would leave them larger than it.
            diagonal(a);
            alpha = a;
            break;
        case FILTER_SEPIA:
            // At full strength the first row sums to 1.351, so opaque white overshoots in red and
            // is cut back to alpha by apply_matrix.
            rows({{0.393f + 0.607f * c, 0.769f - 0.769f * c, 0.189f - 0.189f * c},
                  {0.349f - 0.349f * c, 0.686f + 0.314f * c, 0.168f - 0.168f * c},
                  {0.272f - 0.272f * c, 0.534f - 0.534f * c, 0.131f + 0.869f * c}});
            break;
        case FILTER_HUE_ROTATE: {
            // The amount is in degrees. At 0 the cosine is 1 and the sine 0, which gives the
            // identity; the sine terms of a row cancel out, so greys survive any angle.
            const float rad = a * float(M_PI) / 180;
            const float C = std::cos(rad), S = std::sin(rad);
            rows({{0.213f + 0.787f * C - 0.213f * S, 0.715f - 0.715f * C - 0.715f * S,
                   0.072f - 0.072f * C + 0.928f * S},
                  {0.213f - 0.213f * C + 0.143f * S, 0.715f + 0.285f * C + 0.140f * S,
                   0.072f - 0.072f * C - 0.283f * S},
                  {0.213f - 0.213f * C - 0.787f * S, 0.715f - 0.715f * C + 0.715f * S,
                   0.072f + 0.928f * C + 0.072f * S}});
            break;
        }
        default: break;
    }
    *out = ColorMatrix{};
    // Swaps the indices from [output][input] to [input][output]. The reset above leaves the
    // constant row at zero, so a fully transparent pixel stays transparent black.
    for (int o = 0; o < 3; ++o)
        for (int i = 0; i < 3; ++i) out->m[i][o] = p[o][i];
    out->m[3][0] = out->m[3][1] = out->m[3][2] = k;
    out->m[3][3] = alpha;
}

// Samples the bell curve at whole pixels out to three deviations and divides by the sum. Sigma 1
// gives radius 3 and 7 taps; the cap of 8 gives radius 24 and 49 taps, which bounds the cost per
// pixel.
std::vector<float> gaussian_kernel(float sigma) {
    // Written as a negated comparison so that NaN lands here as well. The single tap makes
    // blur_image return early and makes blur_planes a plain copy.
    if (!(sigma > 0)) return {1.0f};
    sigma = std::min(sigma, GAUSSIAN_KERNEL_MAX_SIGMA);
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> k(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double v = std::exp(-double(i) * i / (2.0 * double(sigma) * sigma));
        k[size_t(i + radius)] = float(v);
        sum += v;
    }
    // Dividing by the sum makes the taps add up to 1, so a flat area keeps its brightness. Without
    // it the cut-off tails and the sampling would shift it.
    for (float& v : k) v = float(v / sum);
    return k;
}

namespace {

// Blurs w x h pixels of ch interleaved float channels; what lies outside
// counts as 0. load(y, row) fills a row of w * ch values, store(y, row)
// takes a blurred one. Rows blurred across wait in a ring of 2r + 1 for the
// vertical sums, so nothing of the image's size is allocated.
template <class Load, class Store>
void blur_planes(int w, int h, int ch, const std::vector<float>& kernel, Load load, Store store) {
    // The kernel has an odd number of taps, so integer halving gives the radius: 7 taps, radius 3.
    const int radius = int(kernel.size() / 2);
    const size_t line = size_t(w) * size_t(ch);
    const size_t taps = kernel.size();
    // Holds radius zero pixels on both sides of the row. load writes just the middle, so the
    // margins stay zero from row to row and the loops below need no edge checks.
    std::vector<float> padded(size_t(w + 2 * radius) * size_t(ch), 0.0f);
    std::vector<float> ring(taps * line);
    std::vector<float> out(line);
    int ready = 0;  // rows blurred across so far
    for (int y = 0; y < h; ++y) {
        // Blurs rows across until the window of row y is complete. Row y + radius takes the ring
        // slot of row y - radius - 1, which no later window needs: with radius 3, row 7 is loaded
        // at y = 4 and replaces row 0, while the window is 1 to 7.
        for (; ready < h && ready <= y + radius; ++ready) {
            load(ready, padded.data() + size_t(radius) * size_t(ch));
            // One scaled add per tap, which the compiler vectorises.
            float* row = ring.data() + size_t(ready % int(taps)) * line;
            // The slot still holds the row it carried before, and the taps below add to what is
            // there.
            std::fill(row, row + line, 0.0f);
            for (size_t t = 0; t < taps; ++t) {
                const float kt = kernel[t];
                // Tap t reads the row shifted by t pixels. At t = radius the shift equals the left
                // margin, so that tap falls on the pixel itself.
                const float* src = padded.data() + t * size_t(ch);
                for (size_t i = 0; i < line; ++i) row[i] += kt * src[i];
            }
        }
        std::fill(out.begin(), out.end(), 0.0f);
        // Rows above and below the image are left out and the taps are not rescaled to make up for
        // them. That equals adding transparent rows, so edges fade out.
        const int from = std::max(0, y - radius), to = std::min(h - 1, y + radius);
        for (int yy = from; yy <= to; ++yy) {
            const float kt = kernel[size_t(yy - y + radius)];
            const float* src = ring.data() + size_t(yy % int(taps)) * line;
            for (size_t i = 0; i < line; ++i) out[i] += kt * src[i];
        }
        store(y, out.data());
    }
}

// Three box blurs of w x h pixels of ch interleaved float channels, zero
// outside, in place: each output is a window of prefix sums (across) or of
// a running sum (down, with the last r + 1 rows' old values in a ring), so
// the cost is the same for any radius.
bool box_blur_planes(int w, int h, int ch, const int radii[3], float* plane) {
    const size_t line = size_t(w) * size_t(ch);
    std::vector<double> prefix, sum;
    std::vector<float> ring;
    try {
        // One pixel longer than the row: entry x is the sum of the pixels before x, so entry 0
        // must be zero. The sums are kept in double because the window values come from
        // subtracting large, close numbers.
        prefix.resize(line + size_t(ch));
        sum.resize(line);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int pass = 0; pass < 3; ++pass) {
        const int r = radii[pass];
        if (r <= 0) continue;
        // The divisor is the full window width even where the window hangs over an edge, since
        // outside counts as zero. With r = 2, the first pixel of a wide row is the sum of three
        // pixels divided by 5.
        const double scale = 1.0 / double(2 * r + 1);
        for (int y = 0; y < h; ++y) {
            float* row = plane + size_t(y) * line;
            for (int c = 0; c < ch; ++c) prefix[size_t(c)] = 0;
            // The whole row is summed before it is written, which lets the loop below overwrite it
            // in place.
            for (size_t i = 0; i < line; ++i) prefix[i + size_t(ch)] = prefix[i] + row[i];
            for (int x = 0; x < w; ++x) {
                // The window x - r to x + r, cut to the row, as a half-open range: its sum is
                // prefix[hi] - prefix[lo].
                const size_t hi = size_t(std::min(w, x + r + 1)), lo = size_t(std::max(0, x - r));
                for (int c = 0; c < ch; ++c)
                    row[size_t(x) * ch + c] =
                        float((prefix[hi * ch + size_t(c)] - prefix[lo * ch + size_t(c)]) * scale);
            }
        }
        // A row is needed again r + 1 rows later, so that many slots are enough. When the image
        // has r + 1 rows or fewer, none leaves the window and the slots are not read.
        const size_t kept = size_t(std::min(h, r + 1));
        try {
            ring.resize(kept * line);
        } catch (const std::bad_alloc&) {
            // The plane may be partly blurred at this point; box_blur_rows then drops it without
            // storing.
            return false;
        }
        std::fill(sum.begin(), sum.end(), 0.0);
        // Starts the sum with the first r rows. The loop below adds row y + r before writing row
        // y, so row 0 gets rows 0 to r.
        for (int y = 0; y < std::min(h, r); ++y) {
            const float* row = plane + size_t(y) * line;
            for (size_t i = 0; i < line; ++i) sum[i] += row[i];
        }
        for (int y = 0; y < h; ++y) {
            if (y + r < h) {
                // Row y + r lies below the rows written so far, so it still holds its values from
                // before the vertical step.
                const float* add = plane + size_t(y + r) * line;
                for (size_t i = 0; i < line; ++i) sum[i] += add[i];
            }
            // Row y - r - 1 left the window; its old values share row y's slot.
            float* slot = ring.data() + size_t(y % int(kept)) * line;
            // The order matters: take the departed row out of the sum, then save row y's old
            // values in the same slot, then overwrite row y. With r = 2 there are three slots, and
            // row 3 finds row 0 in slot 0 just as its window becomes 1 to 5.
            if (y - r - 1 >= 0)
                for (size_t i = 0; i < line; ++i) sum[i] -= slot[i];
            float* out = plane + size_t(y) * line;
            std::copy(out, out + line, slot);
            for (size_t i = 0; i < line; ++i) out[i] = float(sum[i] * scale);
        }
    }
    return true;
}

// Runs box_blur_planes over an image's rows: load(y, row) fills w * ch
// values, store(y, row) takes the blurred ones. False when memory runs out
// (nothing is stored then).
template <class Load, class Store>
bool box_blur_rows(int w, int h, int ch, const int radii[3], Load load, Store store) {
    const size_t line = size_t(w) * size_t(ch);
    std::unique_ptr<float[]> plane(new (std::nothrow) float[line * size_t(h)]);
    if (!plane) return false;
    // The whole image is loaded before the blur and stored after it, so a failure on the way
    // leaves the destination as it was.
    for (int y = 0; y < h; ++y) load(y, plane.get() + size_t(y) * line);
    if (!box_blur_planes(w, h, ch, radii, plane.get())) return false;
    for (int y = 0; y < h; ++y) store(y, plane.get() + size_t(y) * line);
    return true;
}

uint32_t to_byte(float v) { return uint32_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// Works in 0..1 on 32-bit ARGB words. Each output channel is the sum of the four inputs times its
// matrix column, plus the constant row.
void apply_matrix(QImage* image, const ColorMatrix& cm) {
    const auto& m = cm.m;
    for (int y = 0; y < image->height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image->scanLine(y));
        for (int x = 0; x < image->width(); ++x) {
            const uint32_t p = line[x];
            const float in[4] = {float((p >> 16) & 0xFF) / 255, float((p >> 8) & 0xFF) / 255, float(p & 0xFF) / 255,
                                 float(p >> 24) / 255};
            float out[4];
            for (int o = 0; o < 4; ++o)
                out[o] = in[0] * m[0][o] + in[1] * m[1][o] + in[2] * m[2][o] + in[3] * m[3][o] + m[4][o];
            // Premultiplied results stay valid: alpha in 0..1, colours
            // no larger than it.
            const float a = std::clamp(out[3], 0.0f, 1.0f);
            uint32_t v[4];
            for (int o = 0; o < 3; ++o) v[o] = to_byte(std::clamp(out[o], 0.0f, a) * 255);
            v[3] = to_byte(a * 255);
            for (int o = 0; o < 3; ++o) v[o] = std::min(v[o], v[3]);
            line[x] = v[3] << 24 | v[0] << 16 | v[1] << 8 | v[2];
        }
    }
}

// The shadow of an image: its alpha blurred, times the premultiplied colour.
QImage make_shadow(const QImage& source, const Effect& e) {
    const int w = source.width(), h = source.height();
    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    // No memory for the shadow: callers get a null image and skip drawing it.
    if (shadow.isNull()) return shadow;
    auto load = [&](int y, float* row) {
        const auto* line = reinterpret_cast<const uint32_t*>(source.constScanLine(y));
        for (int x = 0; x < w; ++x) row[x] = float(line[x] >> 24);
    };
    auto store = [&](int y, const float* alpha) {
        auto* line = reinterpret_cast<uint32_t*>(shadow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            uint32_t v[4];
            // color is the amount per unit of alpha, so a source alpha of 255 times 0.5 gives
            // 127.5, stored as 128.
            for (int c = 0; c < 4; ++c) v[c] = to_byte(alpha[x] * e.color[c]);
            for (int c = 0; c < 3; ++c) v[c] = std::min(v[c], v[3]);
            line[x] = v[3] << 24 | v[0] << 16 | v[1] << 8 | v[2];
        }
    };
    // A first box radius above zero marks a wide blur; set_blur then holds only a one-tap kernel,
    // so the choice must be made on boxes.
    if (e.boxes[0] > 0) {
        if (!box_blur_rows(w, h, 1, e.boxes, load, store)) return QImage();
    } else {
        blur_planes(w, h, 1, e.kernel, load, store);
    }
    return shadow;
}

// Compares the bits of the floats, so a NaN matches itself and still hits the cache. Zero and
// minus zero count as different, which costs no more than a second cached chain.
bool same_filter(const FilterFn& a, const FilterFn& b) {
    return a.kind == b.kind && std::memcmp(&a.amount, &b.amount, sizeof a.amount) == 0 &&
           std::memcmp(&a.x, &b.x, sizeof a.x) == 0 && std::memcmp(&a.y, &b.y, sizeof a.y) == 0 &&
           a.color == b.color;
}

}  // namespace

namespace {

// Premultiplied ARGB32 pixels to and from four float channels.
void load_argb(const QImage& source, int y, float* row) {
    // Channels go out as red, green, blue, alpha in 0..255, not the 0..1 of apply_matrix;
    // store_argb expects the same order and range.
    const int w = source.width();
    const auto* line = reinterpret_cast<const uint32_t*>(source.constScanLine(y));
    for (int x = 0; x < w; ++x) {
        const uint32_t p = line[x];
        row[4 * x] = float((p >> 16) & 0xFF);
        row[4 * x + 1] = float((p >> 8) & 0xFF);
        row[4 * x + 2] = float(p & 0xFF);
        row[4 * x + 3] = float(p >> 24);
    }
}

void store_argb(QImage* image, int y, const float* in) {
    const int w = image->width();
    auto* line = reinterpret_cast<uint32_t*>(image->scanLine(y));
    for (int x = 0; x < w; ++x) {
        // Alpha is rounded first and caps the colours, because float sums can leave a colour
        // slightly above alpha and premultiplied pixels must not have that.
        const uint32_t a = to_byte(in[4 * x + 3]);
        const uint32_t r = std::min(to_byte(in[4 * x]), a), g = std::min(to_byte(in[4 * x + 1]), a),
                       b = std::min(to_byte(in[4 * x + 2]), a);
        line[x] = a << 24 | r << 16 | g << 8 | b;
    }
}

}  // namespace

void gaussian_boxes(float sigma, int radii[3]) {
    radii[0] = radii[1] = radii[2] = 0;
    if (!(sigma > 0)) return;
    // Three boxes of odd widths wl and wl + 2 whose variances sum to sigma².
    const double s2 = double(sigma) * double(sigma);
    // A box of width w has variance (w² - 1) / 12, so three equal ones match sigma² at w = sqrt(4
    // sigma² + 1). That is rounded down to an odd width, since only odd windows centre on a pixel.
    int wl = int(std::floor(std::sqrt(4 * s2 + 1)));
    if (wl % 2 == 0) --wl;
    // How many of the three boxes take the smaller width. Sigma 10: the ideal 20.02 drops to 19, m
    // is 1.5 rounded to 2, so the widths are 19, 19 and 21 and the radii 9, 9 and 10.
    const double m = std::round((12 * s2 - 3.0 * wl * wl - 12.0 * wl - 9) / (-4.0 * wl - 4));
    for (int i = 0; i < 3; ++i) radii[i] = ((i < m ? wl : wl + 2) - 1) / 2;
}

void blur_image_boxes(QImage* image, const int radii[3]) {
    if (image->isNull() || (radii[0] <= 0 && radii[1] <= 0 && radii[2] <= 0)) return;
    const QImage source = image->copy();
    // The result is not checked: when memory runs out nothing is stored, and the image stays
    // unblurred.
    box_blur_rows(
        image->width(), image->height(), 4, radii, [&](int y, float* row) { load_argb(source, y, row); },
        [&](int y, const float* in) { store_argb(image, y, in); });
}

void blur_image(QImage* image, const std::vector<float>& kernel) {
    // A single tap is the kernel of a zero blur, so there is nothing to do.
    if (kernel.size() < 2 || image->isNull()) return;
    const int w = image->width(), h = image->height();
    // Rows are read ahead of the ones written, so the source is a copy.
    const QImage source = image->copy();
    blur_planes(
        w, h, 4, kernel, [&](int y, float* row) { load_argb(source, y, row); },
        [&](int y, const float* in) { store_argb(image, y, in); });
}

// Leaves n and stamp at zero. A chain with n = 0 matches no list, and the lowest stamp makes it
// the first to be reused.
void effect_chain_clear(EffectChain* chain) { *chain = EffectChain{}; }

void filter_cache_clear(FilterCache* cache) {
    for (EffectChain& c : cache->chains) effect_chain_clear(&c);
    cache->backdrop = QImage();
}

namespace {

// A blur of this deviation (device px): the exact kernel while it is small,
// three boxes past that.
void set_blur(Effect* e, float sigma) {
    // Reset first, because a first radius of zero is what tells the readers to use the kernel.
    e->boxes[0] = e->boxes[1] = e->boxes[2] = 0;
    if (sigma > GAUSSIAN_KERNEL_MAX_SIGMA) {
        e->kernel = {1.0f};
        gaussian_boxes(sigma, e->boxes);
    } else {
        e->kernel = gaussian_kernel(sigma);
    }
}

}  // namespace

// Looks the list up among the cached chains and, failing that, rebuilds the least recently used
// one. Scale is not part of the comparison, so chains built for another scale must be cleared
// before this is called. The pointer stays good until a later call reuses its slot or the cache is
// cleared.
EffectChain* get_effect_chain(FilterCache* cache, uint32_t* use_counter, float scale, const FilterFn* filters,
                              uint32_t count) {
    // A null list counts as empty, and entries past the limit are ignored. An empty list never
    // matches and is built afresh as a chain without effects.
    const uint32_t n = filters ? std::min(count, FILTER_MAX_ENTRIES) : 0;
    EffectChain* victim = &cache->chains[0];
    for (EffectChain& c : cache->chains) {
        if (n && c.n == n && std::equal(filters, filters + n, c.filters, same_filter)) {
            c.stamp = ++*use_counter;
            return &c;
        }
        // Cleared chains have stamp 0, so they are taken before any chain in use.
        if (c.stamp < victim->stamp) victim = &c;
    }
    EffectChain* c = victim;
    effect_chain_clear(c);
    // The entries are copied because later calls compare against them, when the caller's array may
    // be gone.
    std::copy(filters, filters + n, c->filters);
    c->n = n;
    c->final_index = -1;
    c->shadow_index = -1;
    c->stamp = ++*use_counter;
    for (uint32_t i = 0; i < n && c->effect_count < FILTER_MAX_EFFECTS; ++i) {
        const FilterFn& fn = filters[i];
        Effect& e = c->effects[c->effect_count];
        if (fn.kind == FILTER_BLUR) {
            // A blur without radius is dropped before it takes a slot. A shadow without radius is
            // kept below, as a sharp one.
            if (!(filter_blur_radius(fn.amount) > 0)) continue;
            e.kind = FILTER_BLUR;
            set_blur(&e, filter_blur_radius(fn.amount) * scale);
        } else if (fn.kind == FILTER_DROP_SHADOW) {
            // Only the first shadow counts; it branches off without moving
            // the chain, so later filters change the content alone.
            if (c->shadow_index >= 0) continue;
            e.kind = FILTER_DROP_SHADOW;
            set_blur(&e, filter_blur_radius(fn.amount) * scale);
            // The colour is multiplied by its alpha and ends up in 0..1. Half-transparent red,
            // 0x80FF0000, gives about 0.502 for red and alpha and 0 for the rest.
            const float a = float(fn.color >> 24) / 255;
            e.color[0] = float((fn.color >> 16) & 0xFF) * a;
            e.color[1] = float((fn.color >> 8) & 0xFF) * a;
            e.color[2] = float(fn.color & 0xFF) * a;
            e.color[3] = 255 * a;
            // Applied to alpha in 0..255: the colour per unit of alpha.
            for (float& v : e.color) v /= 255;
            c->shadow_index = int(c->effect_count);
            c->shadow_dx = fn.x;
            c->shadow_dy = fn.y;
        } else {
            e.kind = fn.kind;
            filter_color_matrix(fn, &e.matrix);
        }
        // Must be read before final_index moves. Blur, drop-shadow, grayscale gives inputs -1, 0
        // and 0, with the final index at 2 and the shadow at 1.
        e.input = c->final_index;
        if (e.kind != FILTER_DROP_SHADOW) c->final_index = int(c->effect_count);
        ++c->effect_count;
    }
    return c;
}

void effect_chain_connect(const EffectChain* chain, const QImage& source, QImage* image, QImage* shadow,
                          float* sdx, float* sdy) {
    // The chain is a line: every effect reads the one before it, the shadow
    // branch reads without moving the line's end.
    QImage current = source;
    *shadow = QImage();
    for (uint32_t i = 0; i < chain->effect_count; ++i) {
        const Effect& e = chain->effects[i];
        if (e.kind == FILTER_DROP_SHADOW) {
            *shadow = make_shadow(current, e);
        } else if (e.kind == FILTER_BLUR) {
            // Effects write in place, so each content step gets its own copy and the caller's
            // source is left as it was.
            current = current.copy();
            if (e.boxes[0] > 0)
                blur_image_boxes(&current, e.boxes);
            else
                blur_image(&current, e.kernel);
        } else {
            current = current.copy();
            apply_matrix(&current, e.matrix);
        }
    }
    *image = current;
    *sdx = chain->shadow_index >= 0 ? chain->shadow_dx : 0;
    *sdy = chain->shadow_index >= 0 ? chain->shadow_dy : 0;
}

// Takes the largest blur, not the sum: radii of 4 and 2 give 12. The result is in CSS px and
// shadows do not count.
float filter_blur_margin(const FilterFn* filters, uint32_t count) {
    float blur = 0;
    for (uint32_t i = 0; filters && i < count; ++i)
        if (filters[i].kind == FILTER_BLUR) blur = std::max(blur, filter_blur_radius(filters[i].amount));
    return blur * 3;
}

// Successive blurs add up, and the first shadow adds its own taps and offset to the blurs before
// it. At scale 2, a blur of radius 4, then a shadow offset by 10 with radius 2, gives 24 for the
// blur and 24 + 12 + 20 + 1 = 57 for the shadow, so 57 is returned.
int filter_reach(const FilterFields& f, float scale, int offset_limit) {
    double reach = 0, shadow = -1;
    const uint32_t n = f.filters ? std::min<uint32_t>(f.count, FILTER_MAX_ENTRIES) : 0;
    // A scale that is zero, negative, infinite or NaN counts as 1, and large ones stop at 64,
    // which keeps the final conversion to int in range.
    const double s = std::isfinite(scale) && scale > 0 ? std::min<double>(scale, 64) : 1;
    for (uint32_t i = 0; i < n; ++i) {
        const FilterFn& fn = f.filters[i];
        const double taps = std::ceil(3 * double(filter_blur_radius(fn.amount)) * s);
        if (fn.kind == FILTER_BLUR) reach += taps;
        if (fn.kind == FILTER_DROP_SHADOW && shadow < 0) {
            // Content farther off than the buffer's size is not kept for
            // its shadow to bring back: the layer stays bounded.
            double offset = std::max(std::fabs(double(fn.x)), std::fabs(double(fn.y))) * s;
            // The negated comparison also replaces a NaN offset by the limit.
            if (!(offset <= offset_limit)) offset = offset_limit;
            shadow = reach + taps + std::ceil(offset) + 1;
        }
    }
    return int(std::max(reach, shadow));
}

QRect filter_layer_rect(const DisplayMatrix& device, const FilterFields& f, const QRect& buffer, int reach) {
    const UiRect b = rect_bounds_under_matrix(UiRect{f.x, f.y, f.w, f.h}, device, 0);
    // Negated so that NaN sizes count as empty too.
    if (!(b.width > 0) || !(b.height > 0)) return {};
    const QRect limit = buffer.adjusted(-reach, -reach, reach, reach);
    const double left = std::max(std::floor(double(b.x)), double(limit.left()));
    const double top = std::max(std::floor(double(b.y)), double(limit.top()));
    // QRect::right() is the last pixel inside, hence the + 1 for an open edge. Rounding goes
    // outwards: a left edge at 10.3 with width 20 covers pixels 10 to 30, so 21 columns.
    const double right = std::min(std::ceil(double(b.x) + b.width), double(limit.right()) + 1);
    const double bottom = std::min(std::ceil(double(b.y) + b.height), double(limit.bottom()) + 1);
    if (right <= left || bottom <= top) return {};
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

void filter_composite(QPainter& painter, QPoint at, const QImage& content, const EffectChain* chain, float scale) {
    QImage image, shadow;
    float sdx, sdy;
    effect_chain_connect(chain, content, &image, &shadow, &sdx, &sdy);
    painter.save();
    // Both positions are already in target pixels, so the item transform must not apply to them.
    painter.setWorldTransform(QTransform());
    // Without a device the rectangle is empty, nothing intersects it and the shadow is skipped.
    const QRectF device(painter.device() ? QRectF(0, 0, painter.device()->width(), painter.device()->height())
                                         : QRectF());
    const QPointF to(double(at.x()) + double(sdx) * scale, double(at.y()) + double(sdy) * scale);
    // A shadow thrown off the target draws nothing (and its coordinates
    // may be past what the painter takes).
    if (!shadow.isNull() && std::isfinite(to.x()) && std::isfinite(to.y()) &&
        QRectF(to, QSizeF(shadow.size())).intersects(device)) {
        // Resampled only when the offset is off the pixel grid.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, to != QPointF(to.toPoint()));
        painter.drawImage(to, shadow);
    }
    if (!image.isNull()) painter.drawImage(at, image);
    painter.restore();
}

// The margin is added in the element's own units before the transform, so it turns and scales with
// the element. Damage is not under that transform and is just multiplied by the scale. With x 10,
// width 100 and margin 12 at scale 1, the box runs from -2 to 122, and an area starting at 0 cuts
// it to 0.
QRect backdrop_box(const DisplayMatrix& device, const BackdropFields& f, float scale, const UiRect* damage,
                   const QRect& area) {
    const float m = filter_blur_margin(f.filters, f.count);
    UiRect b = rect_bounds_under_matrix(UiRect{f.x - m, f.y - m, f.w + 2 * m, f.h + 2 * m}, device, 0);
    double x0 = b.x, y0 = b.y, x1 = double(b.x) + b.width, y1 = double(b.y) + b.height;
    if (damage) {
        x0 = std::max(x0, (double(damage->x) - m) * scale);
        y0 = std::max(y0, (double(damage->y) - m) * scale);
        x1 = std::min(x1, (double(damage->x) + damage->width + m) * scale);
        y1 = std::min(y1, (double(damage->y) + damage->height + m) * scale);
    }
    const double left = std::max(std::floor(x0), double(area.left()));
    const double top = std::max(std::floor(y0), double(area.top()));
    const double right = std::min(std::ceil(x1), double(area.right()) + 1);
    const double bottom = std::min(std::ceil(y1), double(area.bottom()) + 1);
    if (!(right > left) || !(bottom > top)) return {};
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

bool copy_pixels(const QImage& source, const QRect& rect, QImage* dest) {
    const QRect cut = rect & source.rect();
    // The rectangle must lie wholly inside the source. Otherwise nothing is copied and dest keeps
    // its old pixels.
    if (cut != rect || rect.isEmpty()) return false;
    if (dest->size() != rect.size() || dest->format() != QImage::Format_ARGB32_Premultiplied)
        *dest = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
    if (dest->isNull()) return false;
    // Copied row by row because the two images may differ in bytes per line; both use 4 bytes per
    // pixel.
    for (int y = 0; y < rect.height(); ++y)
        std::memcpy(dest->scanLine(y), source.constScanLine(rect.top() + y) + size_t(rect.left()) * 4,
                    size_t(rect.width()) * 4);
    return true;
}

}  // namespace varnikui
