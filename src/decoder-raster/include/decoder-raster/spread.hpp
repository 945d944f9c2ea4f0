#pragma once

// Two pages side by side on one transparent canvas, each in a slot of the
// same size with a gap between the slots.

#include <cstdint>
#include <optional>
#include <span>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

// The most the two slots together may take, in bytes, without reduction.
inline constexpr std::uint64_t SPREAD_BYTE_BUDGET = 268435456;
// Drawn (or, when shrinking, source) pixels from which pages scale on threads.
inline constexpr std::uint64_t PAGE_PARALLEL_MIN_PIXELS = 1048576;

// The left page hugs the centre from the left, the right page from the right.
// `slot_aspect` is a slot's width over its height; `gap_factor` the gap's share
// of the two slots' width. None for an empty or short page or an impossible size.
std::optional<DecodedImage> compose_spread(const DecodedImage& left, const DecodedImage& right, float slot_aspect,
                                           float gap_factor);

// One page in the left (against the centre) or the right slot of an otherwise
// empty spread.
std::optional<DecodedImage> compose_half_spread(const DecodedImage& page, bool left_slot, float slot_aspect,
                                                float gap_factor);

// Scales a page into the slot at column x of the canvas, centred vertically,
// against the slot's right edge when right_align is set, else its left edge.
void draw_page_scaled(std::span<std::uint8_t> canvas, std::size_t stride, std::uint32_t x, std::uint32_t slot_width,
                      std::uint32_t slot_height, const DecodedImage& page, bool right_align);

}  // namespace quillmere
