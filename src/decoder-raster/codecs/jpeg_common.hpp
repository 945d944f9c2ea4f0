#pragma once

// libjpeg's default error handler ends the process; every decompressor here
// leaves through longjmp to the caller's setjmp instead, with the message kept.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include <jpeglib.h>

#include "decoder-raster/claim_bound.hpp"

namespace quillmere::codec {

struct JpegErrors {
  jpeg_error_mgr mgr{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};

  // What the last error means, from libjpeg's message code: a valid stream
  // this build of libjpeg does not decode (12- or 16-bit precision, a
  // feature left out, a colour conversion it lacks), or more memory than it
  // may use, is not a fault of the data.
  bool unsupported() const;
};

// What a frame header claims, for the bound by the bytes: each component's
// share of an MCU takes one bit at the least with Huffman codes (a DC code
// and an end of block); an arithmetic coder's likeliest decision costs no
// less than 2^-15 bits, and a block takes two.
inline Claim jpeg_claim(const jpeg_decompress_struct& cinfo) {
  const std::uint64_t w = cinfo.image_width, h = cinfo.image_height;
  const std::uint64_t mcu_w = 8 * std::uint64_t(cinfo.max_h_samp_factor > 0 ? cinfo.max_h_samp_factor : 1);
  const std::uint64_t mcu_h = 8 * std::uint64_t(cinfo.max_v_samp_factor > 0 ? cinfo.max_v_samp_factor : 1);
  const std::uint64_t mcus = ((w + mcu_w - 1) / mcu_w) * ((h + mcu_h - 1) / mcu_h);
  const std::uint64_t units = mcus * std::uint64_t(cinfo.num_components > 0 ? cinfo.num_components : 1);
  return {"JPEG", w, h, units, cinfo.arith_code ? BestRatio{8 << 14, 1} : BestRatio{8, 1}};
}

// Installs the handler and creates the decompressor.
void jpeg_create_with_errors(jpeg_decompress_struct& cinfo, JpegErrors& errors);

// The source over bytes in memory, as jpeg_mem_src reads them (a fake end
// of image past their end), handed to libjpeg a piece at a time so that the
// pages of a mapped file behind the decoder go back. The bytes outlive the
// decompressor, whose pool holds the source.
void jpeg_span_src(jpeg_decompress_struct& cinfo, std::span<const std::uint8_t> bytes);
// The bytes the decompressor has not read yet.
std::size_t jpeg_bytes_left(const jpeg_decompress_struct& cinfo);

}  // namespace quillmere::codec
