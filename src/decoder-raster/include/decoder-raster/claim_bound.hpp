#pragma once

// The one bound on what a file can make a decoder spend: a coding turns a
// coded byte into a bounded number of decoded bytes (or pixels) at best, so
// the size a header claims needs at least so many coded bytes. Every decode
// road asks it before a page buffer is made: our codecs, libtiff's RGBA road,
// and ImageMagick's step, for the formats whose headers are simple.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "decoder-raster/codec.hpp"

namespace quillmere {

// At most `out` decoded units from `in` coded bytes.
struct BestRatio {
  std::uint64_t out = 1;
  std::uint64_t in = 1;
};

namespace best_ratio {
inline constexpr BestRatio RAW{1, 1};
// A run of 128 bytes in two (TIFF, PSD, TGA-like run-length).
inline constexpr BestRatio PACKBITS{128, 2};
// 258-byte matches of two bits.
inline constexpr BestRatio DEFLATE{1032, 1};
// A code of 9 bits or more stands for 4096 bytes at most.
inline constexpr BestRatio LZW{32768, 9};
// Zstandard: a run-length block of 128 KiB takes a 3-byte header and its byte.
inline constexpr BestRatio ZSTD{32768, 1};
// LZMA: a repeated match of 273 bytes is 13 range-coded decisions, each at
// least 0.022 bits at the coder's most certain probability.
inline constexpr BestRatio LZMA{8192, 1};
// Fax pixels past those left uncoded: a blank row costs a bit whatever its
// width, so a page is paid at the longest run one-dimensional coding has,
// 2560 pixels in a 12-bit code; real drawings take several times more.
inline constexpr BestRatio FAX_PIXELS{2560 * 2, 3};
// Codings whose best case has no small bound of their own (LZMA, Zstandard,
// LERC, JBIG, DWA, ...): far above what any of them reaches on real data.
inline constexpr BestRatio UNBOUNDED{65536, 1};
}  // namespace best_ratio

// Pixels a format may leave to a background colour that no byte codes: a
// run-length stream that ends early or skips rows, a GIF screen outside its
// images. A fixed count, as a decompression-bomb limit bounds a whole image:
// a 128 MiB page at the most.
inline constexpr std::uint64_t UNCODED_PIXELS = std::uint64_t(1) << 25;

// What a decoder may take in one buffer, unproven, for data in a coding
// with no bound of its own (libtiff's RGBA road takes and clears a whole
// strip before decoding it): as much as a page may leave uncoded.
inline constexpr std::uint64_t UNPROVEN_BUFFER_BYTES = UNCODED_PIXELS * 4;

struct Claim {
  std::string_view format;  // names the format in the error text
  std::uint64_t width = 0, height = 0;
  std::uint64_t decoded = 0;  // units the coding must produce
  BestRatio best = best_ratio::RAW;
  std::uint64_t uncoded = 0;  // of `decoded`, how many may be left to no byte
};

// The fewest coded bytes that can stand for `decoded` units.
std::uint64_t least_coded_bytes(std::uint64_t decoded, BestRatio best);

// Refuses, as a data error ("<format> data too short for an image of WxH"),
// a claim that `have` coded bytes cannot hold.
std::expected<void, CodecError> bound_by_bytes(const Claim& claim, std::uint64_t have);

// The claim of an OpenEXR header (every part of the file it needs: the chunk
// table, chunk headers and the pixel data at its compression's best ratio)
// against the file's bytes.
std::expected<void, CodecError> bound_exr_claim(std::span<const std::uint8_t> bytes);

// What a file that goes to ImageMagick claims, where its header is simple
// (PSD and PSB with their layers, DDS, PCX, OpenEXR, JPEG 2000's SIZ and
// ihdr, HEIF and AVIF's ispe) or our own codecs read it (TIFF's strips
// whatever their layout; the others' headers at the most any coding gives),
// against its bytes; other files pass.
std::expected<void, CodecError> bound_header_claim(std::span<const std::uint8_t> bytes);

// The most pixels a file's bytes can make, whatever its header says: what
// may be left uncoded and the rest at the best ratio of the strongest coding
// its format has. ImageMagick's limits for the file are set by it.
std::uint64_t most_pixels(std::span<const std::uint8_t> bytes);

}  // namespace quillmere
