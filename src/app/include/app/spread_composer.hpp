#pragma once

// Two pages on one canvas, and one page in half of it: the decoders'
// compose_spread and compose_half_spread, unless a test sets others here.

#include <functional>
#include <optional>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

using ComposePagesFn =
    std::function<std::optional<DecodedImage>(const DecodedImage& left, const DecodedImage& right, float slot_aspect, float gap)>;
using ComposeLoneFn =
    std::function<std::optional<DecodedImage>(const DecodedImage& page, bool left_slot, float slot_aspect, float gap)>;

void set_spread_composers(ComposePagesFn pages, ComposeLoneFn lone);

std::optional<DecodedImage> compose_pages(const DecodedImage& left, const DecodedImage& right, float slot_aspect, float gap);
std::optional<DecodedImage> compose_lone_page(const DecodedImage& page, bool left_slot, float slot_aspect, float gap);

}  // namespace quillmere
