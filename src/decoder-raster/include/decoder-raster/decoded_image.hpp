#pragma once

// The record every decoder delivers, and the error every decoder shares.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/regular_file.hpp"
#include "decoder-raster/pixel_buffer.hpp"

namespace quillmere {

inline constexpr std::uint32_t MAX_IMAGE_SIDE = 32768;
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 268435456;  // 2^28

using FrameDelay = std::chrono::nanoseconds;

// A frame kept as what it changes: the rectangle at (x, y) of the frame
// before is replaced by `pixels` (premultiplied RGBA8, stride width * 4);
// the rest of the canvas stays. Memory then follows what the file codes.
struct AnimationFrame {
  PixelBuffer pixels;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  FrameDelay delay{};
};

struct Animation {
  FrameDelay first_delay{};             // the first frame's pixels are the image's own
  std::vector<AnimationFrame> frames;   // second and later frames, in display order, each over the one before
};

enum class Compression : std::uint8_t { Lossless = 0, Lossy = 1, Unknown = 2 };

struct SourceInfo {
  std::string format;        // "PNG", "JPEG XL", "SVG", "PDF", ...
  std::string pixel_format;  // "Gray8", "RGBA32", "RGB96F", ...
  bool vector = false;       // can be rendered again at another size
  Compression compression = Compression::Unknown;

  bool operator==(const SourceInfo&) const = default;
};

struct DecodeTarget {
  enum class Kind : std::uint8_t { Full, Fit };
  Kind kind = Kind::Full;
  std::uint32_t width = 0;  // the box the page will be shown in (Fit only)
  std::uint32_t height = 0;

  static DecodeTarget full() { return {}; }
  static DecodeTarget fit(std::uint32_t w, std::uint32_t h) { return {Kind::Fit, w, h}; }
  bool is_fit() const { return kind == Kind::Fit; }

  // For log fields: "Full" or "Fit { width: W, height: H }".
  std::string debug_text() const;

  bool operator==(const DecodeTarget&) const = default;
};

struct DecodeError {
  // What an Image error means, which alone decides whether another decoder
  // may be given the same bytes (second_chance). Each codec names the
  // meaning where it knows it; where the error came from says nothing.
  enum class Fault : std::uint8_t {
    Data,         // the data is proven wrong: truncated, a checksum failure, a
                  // code outside its table, a claim the bytes cannot hold
    Unsupported,  // not recognised, or valid but not decoded here (a variant,
                  // code size, layout or compression), or more work memory
                  // than our own bound
    Limit,        // beyond the viewer's image limits, which every decoder keeps
    Library,      // the format's library could not be loaded
  };
  struct Image {
    std::string text;  // the codec library's own message
    Fault fault = Fault::Data;
  };
  struct Io {
    int code = 0;  // errno
  };
  struct TooLarge {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct PixelCount {
    std::uint64_t got = 0;
    std::uint64_t want = 0;
  };

  std::variant<Image, Io, TooLarge, PixelCount> value;

  static DecodeError image(std::string text, Fault fault = Fault::Data);  // trailing blanks and line breaks dropped
  static DecodeError io(int code) { return {Io{code}}; }
  // A file refused by read_regular_file: the errno, or its size over the limit.
  static DecodeError file_read(const FileReadError& e);
  static DecodeError too_large(std::uint32_t w, std::uint32_t h) { return {TooLarge{w, h}}; }
  static DecodeError pixel_count(std::uint64_t got, std::uint64_t want) { return {PixelCount{got, want}}; }

  // User text in CURRENT_LANGUAGE, produced when called.
  std::string message() const;

  // Whether a second decoder (ImageMagick) may be tried on the same source,
  // read from the error's meaning alone. It may for what was not decoded
  // here (Unsupported) and a file that could not be read. It may not for
  // data proven wrong, an image over the size limits (the second decoder
  // keeps the same limits), and a format whose library failed to load (the
  // second decoder links the same library).
  bool second_chance() const;
};

// TooLarge when a side exceeds MAX_IMAGE_SIDE or the 64-bit pixel product
// exceeds MAX_IMAGE_PIXELS.
std::expected<void, DecodeError> check_image_limits(std::uint32_t width, std::uint32_t height);

// (C * A + 127) / 255 on every colour channel of every pixel whose alpha is
// not 255; the one premultiplication every producer uses.
void premultiply_rgba8(std::span<std::uint8_t> pixels);

struct DecodedImage {
  PixelBuffer pixels;  // premultiplied RGBA8, stride width * 4
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t full_width = 0;   // the size the user is told
  std::uint32_t full_height = 0;
  std::optional<std::pair<float, float>> natural_size;  // vector sources, CSS pixels
  std::optional<Animation> animation;                   // two frames or more
  std::optional<SourceInfo> info;

  // Takes straight RGBA8 pixels, checks the limits and the length, and
  // premultiplies in place, but for the first `final_rows` (premultiplied
  // already, as a growing decode published them). The buffer is consumed in
  // both outcomes.
  static std::expected<DecodedImage, DecodeError> from_rgba8(std::uint32_t width, std::uint32_t height,
                                                             PixelBuffer&& pixels, std::uint32_t final_rows = 0);

  static DecodedImage with_info(DecodedImage image, SourceInfo info);
};

using SharedImage = std::shared_ptr<const DecodedImage>;

}  // namespace quillmere
