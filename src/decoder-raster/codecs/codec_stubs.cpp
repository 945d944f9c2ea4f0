/*
 * Defines eight open functions that fail at once with a fixed message, reading neither the bytes
 * nor the limits. Four have the same signatures as those in codec_pnm.cpp and codec_small.cpp, so
 * one program cannot link this together with them.
 */
#include "codec_impl.hpp"

namespace quillmere::codec {
DecoderResult open_bmp(std::span<const std::uint8_t>, CodecLimits) { return fail("BMP not yet"); }
DecoderResult open_ico(std::span<const std::uint8_t>, CodecLimits) { return fail("ICO not yet"); }
DecoderResult open_pnm(std::span<const std::uint8_t>, CodecLimits) { return fail("PNM not yet"); }
DecoderResult open_farbfeld(std::span<const std::uint8_t>, CodecLimits) { return fail("FF not yet"); }
DecoderResult open_tga(std::span<const std::uint8_t>, CodecLimits) { return fail("TGA not yet"); }
DecoderResult open_hdr(std::span<const std::uint8_t>, CodecLimits) { return fail("HDR not yet"); }
DecoderResult open_qoi(std::span<const std::uint8_t>, CodecLimits) { return fail("QOI not yet"); }
DecoderResult open_exr(std::span<const std::uint8_t>, CodecLimits) { return fail("EXR not yet"); }
}  // namespace quillmere::codec
