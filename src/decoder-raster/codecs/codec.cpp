/*
 * Works out which raster format a run of bytes or a file name stands for, opens the decoder for
 * it, and supplies helpers for orientation, size limits, blending and sample buffers. Content is
 * the stronger evidence: open_decoder_for asks detect_format first and turns to the caller's
 * fallback only when no signature or header rule matches. Both routes end in open_decoder, which
 * checks the format's table row before dispatching. Failures come back as CodecError values whose
 * fault tells bad data from something this decoder cannot handle.
 */
#include <algorithm>
#include <cctype>
#include <new>

#include <fmt/format.h>

#include "codec_impl.hpp"
#include "decoder-raster/format_table.hpp"
#include "base/ascii.hpp"

namespace quillmere {

// A recorded size takes precedence: when too_large is set, text and fault are not passed on.
DecodeError CodecError::decode_error() const {
  if (too_large) {
    // Saturates instead of truncating: a width of 2^32 + 1 is reported as 4294967295, where a bare
    // cast would give 1.
    const auto clamp = [](std::uint64_t v) { return std::uint32_t(std::min<std::uint64_t>(v, UINT32_MAX)); };
    return DecodeError::too_large(clamp(too_large->first), clamp(too_large->second));
  }
  return DecodeError::image(text, fault);
}

std::optional<RasterFormat> detect_format(std::span<const std::uint8_t> head) {
  // Callers may pass the whole file; signatures and header rules see at most its first 16 bytes.
  if (head.size() > 16) head = head.first(16);
  // Signatures at the start first (no two can match the same bytes), then
  // those further in, so that a box brand at 4 outranks a PNM or PCX reading
  // of the same bytes, then the header rules.
  for (int pass = 0; pass < 3; ++pass) {
    for (const FileFormat& row : FORMAT_TABLE) {
      if (!row.raster) continue;
      // Rules run only after both signature passes have failed for every row. When several rules
      // accept the same bytes, the earlier table row wins.
      if (pass == 2) {
        if (row.sniff.rule && row.sniff.rule(head)) return row.raster;
        continue;
      }
      for (const Signature& s : row.sniff.signatures)
        if ((s.at == 0) == (pass == 0) && s.matches(head)) return row.raster;
    }
  }
  return std::nullopt;
}

namespace {

// Takes the extension without its dot, in any case. Only names flagged HINT count, so a row may
// list extensions that are not accepted here.
std::optional<RasterFormat> format_of_extension(std::string ext) {
  std::ranges::transform(ext, ext.begin(), ascii_lower);
  for (const FileFormat& row : FORMAT_TABLE)
    for (const FormatExtension& e : row.extensions)
      if ((e.uses & HINT) && e.name == ext) return row.raster;
  return std::nullopt;
}

}  // namespace

std::optional<RasterFormat> format_from_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty()) return std::nullopt;
  return format_of_extension(ext.substr(1));
}

// A name without a dot is taken as the extension itself, so "png" and "photo.PNG" look up the same
// entry.
std::optional<RasterFormat> format_from_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return format_of_extension(std::string(dot == std::string_view::npos ? name : name.substr(dot + 1)));
}

// Walks the first directory of a TIFF block for tag 274 and returns its value only if it is 1 to
// 8. Anything malformed gives nullopt rather than an error.
std::optional<std::uint8_t> exif_orientation(std::span<const std::uint8_t> tiff) {
  const std::size_t n = tiff.size();
  if (n < 8) return std::nullopt;
  bool le;
  if (tiff[0] == 'I' && tiff[1] == 'I') le = true;
  else if (tiff[0] == 'M' && tiff[1] == 'M') le = false;
  else return std::nullopt;
  // Neither reader checks bounds, so each offset must be proved in range first; the 8-byte minimum
  // above covers the reads at 2 and 4.
  auto u16 = [&](std::size_t at) { return le ? codec::le16(&tiff[at]) : codec::be16(&tiff[at]); };
  auto u32 = [&](std::size_t at) { return le ? codec::le32(&tiff[at]) : codec::be32(&tiff[at]); };
  if (u16(2) != 42) return std::nullopt;
  // Held in 64 bits so that an offset near 2^32 cannot wrap in the additions below and pass the
  // range checks.
  const std::uint64_t ifd = u32(4);
  if (ifd + 2 > n) return std::nullopt;
  const std::uint32_t count = u16(std::size_t(ifd));
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes each after a 2-byte count: with the directory at 8, entry 2 starts at 8
    // + 2 + 24 = 34.
    const std::uint64_t e = ifd + 2 + std::uint64_t(i) * 12;
    if (e + 12 > n) return std::nullopt;
    if (u16(std::size_t(e)) != 274) continue;
    const std::uint16_t type = u16(std::size_t(e + 2));
    std::uint32_t value;
    // A 16-bit value fills the first two bytes of the 4-byte field. Read as 32 bits in a
    // big-endian block, orientation 6 would come out as 393216.
    if (type == 3) value = u16(std::size_t(e + 8));
    else if (type == 4) value = u32(std::size_t(e + 8));
    else return std::nullopt;
    if (value < 1 || value > 8) return std::nullopt;
    return std::uint8_t(value);
  }
  return std::nullopt;
}

// Falls back to 1, the upright orientation, when there is no block or no usable tag in it, so
// damaged metadata does not stop the image.
std::expected<std::uint8_t, CodecError> ImageDecoder::orientation() {
  auto block = exif();
  if (!block) return std::uint8_t(1);
  return exif_orientation(*block).value_or(1);
}

namespace codec {

std::expected<void, CodecError> check_limits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                                             const CodecLimits& limits) {
  if (width > limits.max_width || height > limits.max_height)
    return too_large(fmt::format("image of {}x{} exceeds the reader's limit of {}x{}", width, height,
                                 std::min<std::uint64_t>(limits.max_width, 0xffffffffu),
                                 std::min<std::uint64_t>(limits.max_height, 0xffffffffu)),
                     width, height);
  // Sides are at most 2^32 and bpp small, so the product cannot overflow.
  const unsigned __int128 bytes = (unsigned __int128)width * height * bytes_per_pixel;
  // Another decoder may manage with more memory.
  if (bytes > limits.max_alloc)
    return unsupported(fmt::format("image of {}x{} needs more memory than the decoder may allocate", width, height));
  return {};
}

// Without max_pixels, the RGBA output and work_bytes share max_alloc. With it, the pixel count is
// capped instead and work_bytes has an allowance of its own.
std::expected<void, CodecError> check_image(std::uint64_t width, std::uint64_t height, std::uint64_t work_bytes,
                                            const CodecLimits& limits) {
  if (!limits.max_pixels) {
    if (auto ok = check_limits(width, height, 4, limits); !ok) return ok;
    // The call above tested the pixels alone; this adds the working memory. A 1000x1000 image with
    // 500000 work bytes needs 4500000.
    if ((unsigned __int128)width * height * 4 + work_bytes > limits.max_alloc)
      return unsupported(fmt::format("image of {}x{} needs more memory than the decoder may allocate", width, height));
    return {};
  }
  CodecLimits sides = limits;
  // Lifts the memory cap in a copy, leaving check_limits to judge the sides.
  sides.max_alloc = UINT64_MAX;
  if (auto ok = check_limits(width, height, 4, sides); !ok) return ok;
  if ((unsigned __int128)width * height > *limits.max_pixels)
    return too_large(fmt::format("image of {}x{} has more pixels than the reader's limit of {}", width, height,
                                 *limits.max_pixels),
                     width, height);
  // The allowance grows with the image: 1000x1000 adds 4000000 bytes to work_limit(). The 128-bit
  // sum cannot wrap.
  if (work_bytes > (unsigned __int128)limits.work_limit() + (unsigned __int128)width * height * 4)
    return unsupported(fmt::format("image of {}x{} needs more memory than the decoder may allocate", width, height));
  return {};
}

void blend_over(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, dst += 4, src += 4) {
    const std::uint32_t sa = src[3];
    if (sa == 255) {
      std::memcpy(dst, src, 4);
      continue;
    }
    // Also keeps the division below sound: with both alphas 0, oa would be 0.
    if (sa == 0) continue;
    // Source alpha 128 over an opaque pixel gives da = 255 * 127 = 32385 and oa = 32640 + 32385 =
    // 65025, which is alpha 255 again. Colours 200 over 100 then give 150.
    const std::uint32_t da = dst[3] * (255 - sa);  // scaled by 255
    const std::uint32_t oa = sa * 255 + da;        // scaled by 255
    for (int c = 0; c < 3; ++c) dst[c] = std::uint8_t((src[c] * sa * 255 + dst[c] * da + oa / 2) / oa);
    dst[3] = std::uint8_t((oa + 127) / 255);
  }
}

// Turns allocation exceptions into a CodecError, so decoders can pass the failure on like any
// other.
std::expected<PixelBuffer, CodecError> alloc_samples(std::uint64_t size) {
  try {
    return zeroed_pixels(std::size_t(size));
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::length_error&) {
    return fail("out of memory");
  }
}

// The contents are indeterminate: a caller must write each byte before the buffer is read or
// handed on.
std::expected<PixelBuffer, CodecError> alloc_samples_uninit(std::uint64_t size) {
  try {
    return uninitialised_pixels(std::size_t(size));
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::length_error&) {
    return fail("out of memory");
  }
}

}  // namespace codec

std::expected<std::unique_ptr<ImageDecoder>, CodecError> open_decoder(RasterFormat format,
                                                                      std::span<const std::uint8_t> bytes,
                                                                      CodecLimits limits) {
  using namespace codec;
  // Recognised here, read by ImageMagick.
  if (const FileFormat& row = format_row(format); row.kind != BackendKind::Raster)
    return unsupported(fmt::format("{} images are not supported", row.name));
  switch (format) {
    case RasterFormat::Png: return open_png(bytes, limits);
    case RasterFormat::Jpeg: return open_jpeg(bytes, limits);
    case RasterFormat::Gif: return open_gif(bytes, limits);
    case RasterFormat::WebP: return open_webp(bytes, limits);
    case RasterFormat::Tiff: return open_tiff(bytes, limits);
    case RasterFormat::Bmp: return open_bmp(bytes, limits);
    case RasterFormat::Ico: return open_ico(bytes, limits);
    case RasterFormat::Pnm: return open_pnm(bytes, limits);
    case RasterFormat::Farbfeld: return open_farbfeld(bytes, limits);
    case RasterFormat::Tga: return open_tga(bytes, limits);
    case RasterFormat::Hdr: return open_hdr(bytes, limits);
    case RasterFormat::Qoi: return open_qoi(bytes, limits);
    case RasterFormat::OpenExr: return open_exr(bytes, limits);
    // These have no opener here, so they end in the error below even if their table row names the
    // raster backend.
    case RasterFormat::Dds:
    case RasterFormat::Avif:
    case RasterFormat::Pcx: break;
  }
  return unsupported("unknown image format");
}

std::expected<std::unique_ptr<ImageDecoder>, CodecError> open_decoder_for(std::span<const std::uint8_t> bytes,
                                                                          std::optional<RasterFormat> fallback,
                                                                          CodecLimits limits) {
  // A detected format is final: if its decoder refuses the bytes, the fallback is not tried.
  if (std::optional<RasterFormat> format = detect_format(bytes)) return open_decoder(*format, bytes, limits);
  if (!fallback) return codec::unsupported("the image format could not be determined");
  auto decoder = open_decoder(*fallback, bytes, limits);
  // Content without the hinted format's signature is not that format, so
  // its codec's refusal says nothing about the data; a format without a
  // signature (TGA) is recognised by its header, whose refusal stands.
  if (!decoder && !format_row(*fallback).sniff.empty() && decoder.error().fault == DecodeError::Fault::Data)
    decoder.error().fault = DecodeError::Fault::Unsupported;
  return decoder;
}

}  // namespace quillmere
