#pragma once

// A lossless WebP (VP8L) bitstream decoded as a stream: the coded pixels go
// through a window no longer than the farthest back-reference the format
// allows, each finished row through the inverse transforms (each keeping the
// row above at its own stage) and straight into the caller's RGBA rows. The
// transform and entropy sub-images, a sixteenth of the image at the most
// each, are decoded whole. Every read is bounded by the stream's bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace quillmere::codec::vp8l {

struct Header {
  std::uint32_t width = 0, height = 0;
  bool alpha = false;  // the header's hint that alpha is used
};

// The stream's signature, size and version, or none when they are not those
// of a VP8L stream.
std::optional<Header> read_header(std::span<const std::uint8_t> stream);

// What a decode of a width x height image holds besides the caller's rows,
// at the most, but for its prefix codes' tables: the window, the rows of the
// transform stages and the sub-images at their finest subsampling.
std::uint64_t work_bytes(std::uint32_t width, std::uint32_t height);

enum class Status {
  Ok,
  Bitstream,  // a stream that breaks the format, or ends before the image does
  TooMuchWork,  // its prefix codes' tables would pass the table budget
  OutOfMemory,
};

struct Output {
  std::uint8_t* rgba = nullptr;  // height rows of stride bytes, straight alpha
  std::size_t stride = 0;
  // Alpha 255 everywhere, whatever the pixels carry: the image says it has none.
  bool opaque = false;
  // The most the prefix codes' tables may take.
  std::uint64_t table_budget = 0;
  // Now and then: rows [0, rows) are final, and the stream's bytes before
  // `consumed` will not be read again.
  std::function<void(std::uint32_t rows, std::size_t consumed)> progress;
};

// Decodes the whole stream (header included) into `out`; the size is the
// header's. Rows past the last one reported are undefined on failure.
Status decode(std::span<const std::uint8_t> stream, const Output& out);

}  // namespace quillmere::codec::vp8l
