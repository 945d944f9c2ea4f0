// Netpbm P1 to P7 and Farbfeld: simple enough to read ourselves.

#include <bit>

#include "codec_impl.hpp"

namespace quillmere::codec {

namespace {

// Filled by parse_pnm and then trusted by PnmDecoder: after a successful parse, width and height
// are nonzero, depth is 1 to 4, maxval is 1 to 65535 and data_at is no larger than the file.
struct PnmHeader {
  char kind = 0;  // '1'..'7'
  std::uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  bool bitmap = false;  // one bit per sample, 1 is black (P1, P4)
  std::size_t data_at = 0;
};

// A cursor that tests the end of the data before each byte it reads. parse_pnm uses it for the
// headers, and decode uses it again for the samples of the text kinds.
class HeaderReader {
 public:
  HeaderReader(std::span<const std::uint8_t> bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {}

  // Skips blanks and comments, then reads a decimal number.
  std::optional<std::uint32_t> number() {
    skip_blanks();
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
      v = v * 10 + (bytes_[pos_++] - '0');
      // Tested after each digit, so the 64-bit value cannot wrap: 4294967295 is accepted and
      // 4294967296 is refused.
      if (v > 0xffffffffu) return std::nullopt;
      ++digits;
    }
    // No digit was found, either at the end of the data or at another character, which is left
    // unread.
    if (!digits) return std::nullopt;
    return std::uint32_t(v);
  }
  // Returns an empty string only at the end of the data, which parse_pnm relies on to notice a
  // header without ENDHDR.
  std::string word() {
    skip_blanks();
    std::string out;
    while (pos_ < bytes_.size() && !is_blank(bytes_[pos_])) out.push_back(char(bytes_[pos_++]));
    return out;
  }
  // The rest of the line, for PAM's TUPLTYPE.
  void skip_line() {
    while (pos_ < bytes_.size() && bytes_[pos_] != '\n') ++pos_;
  }
  // Exactly one blank separates the header from binary data.
  bool single_blank() {
    // skip_blanks would be wrong here: the first binary sample may itself have the value of a
    // blank or of '#', and would be swallowed.
    if (pos_ >= bytes_.size() || !is_blank(bytes_[pos_])) return false;
    ++pos_;
    return true;
  }
  std::size_t pos() const { return pos_; }
  void skip_blanks() {
    while (pos_ < bytes_.size()) {
      // skip_line stops on the newline, which the next turn then takes as a blank.
      if (bytes_[pos_] == '#') {
        skip_line();
      } else if (is_blank(bytes_[pos_])) {
        ++pos_;
      } else {
        break;
      }
    }
  }

 private:
  static bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
};

std::expected<PnmHeader, CodecError> parse_pnm(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7') return unsupported("not a PNM file");
  PnmHeader h;
  h.kind = char(bytes[1]);
  HeaderReader r(bytes, 2);
  if (h.kind == '7') {
    std::optional<std::uint32_t> w, ht, depth, maxval;
    std::string tuple;
    // Fields may come in any order, and a repeated one replaces the earlier value.
    for (;;) {
      const std::string key = r.word();
      if (key.empty()) return fail("PAM header is truncated");
      if (key == "ENDHDR") break;
      if (key == "WIDTH") w = r.number();
      else if (key == "HEIGHT") ht = r.number();
      else if (key == "DEPTH") depth = r.number();
      else if (key == "MAXVAL") maxval = r.number();
      else if (key == "TUPLTYPE") tuple = r.word(), r.skip_line();
      else return fail(fmt::format("unknown PAM header field {}", key));
    }
    // A field is empty here if it never appeared or if its number could not be read.
    if (!w || !ht || !depth || !maxval) return fail("PAM header lacks a field");
    if (*depth < 1) return fail("PAM depth is 0");
    // Valid PAMs beyond gray, RGB and their alpha (CMYK, more channels) are
    // for another decoder; read as RGBA they would show wrong colours.
    if (*depth > 4) return unsupported(fmt::format("PAM depth {} is not supported", *depth));
    // Plain CMYK has four channels, so it passes the depth test above and has to be caught by its
    // name.
    if (tuple.starts_with("CMYK")) return unsupported(fmt::format("PAM tuple type {} is not supported", tuple));
    h.width = *w, h.height = *ht, h.depth = *depth, h.maxval = *maxval;
    // ENDHDR ends its line.
    r.skip_line();
    // The reader stands on the newline, so the data starts one byte later. If the file ends
    // without a newline, the minimum keeps the offset within it.
    h.data_at = std::min(r.pos() + 1, bytes.size());
  } else {
    // Each call moves the cursor, so width, height and maxval must be read in this order.
    const auto w = r.number();
    const auto ht = r.number();
    if (!w || !ht) return fail("PNM header is truncated");
    h.width = *w, h.height = *ht;
    h.bitmap = h.kind == '1' || h.kind == '4';
    if (h.bitmap) {
      // Bitmap headers carry no maxval; 1 satisfies the range check below and selects the 8-bit
      // gray type.
      h.maxval = 1;
    } else {
      const auto maxval = r.number();
      if (!maxval) return fail("PNM header is truncated");
      h.maxval = *maxval;
    }
    h.depth = (h.kind == '3' || h.kind == '6') ? 3 : 1;
    // Binary kinds 4 to 6 need their one separator consumed. For the text kinds it is left, since
    // reading a sample skips blanks anyway.
    if (h.kind >= '4') {
      if (!r.single_blank()) return fail("PNM header is truncated");
    }
    h.data_at = r.pos();
  }
  if (h.width == 0 || h.height == 0) return fail("PNM image has no size");
  // Zero would be a divisor when samples are scaled, and a sample has at most two bytes.
  if (h.maxval == 0 || h.maxval > 65535) return fail(fmt::format("invalid PNM maxval {}", h.maxval));
  return h;
}

// Keeps a view of the file, not a copy, so the bytes must outlive the decoder.
class PnmDecoder final : public ImageDecoder {
 public:
  PnmDecoder(std::span<const std::uint8_t> bytes, PnmHeader h) : bytes_(bytes), h_(h) {}

  RasterFormat format() const override { return RasterFormat::Pnm; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {h_.width, h_.height}; }

  // Names the layout of the file, not of the buffer decode fills. A maxval of 255 is still 8-bit;
  // 256 makes it 16-bit.
  static ColorType color_of(const PnmHeader& h) {
    const bool wide = h.maxval > 255;
    switch (h.depth) {
      case 1: return wide ? ColorType::L16 : ColorType::L8;
      case 2: return wide ? ColorType::La16 : ColorType::La8;
      case 3: return wide ? ColorType::Rgb16 : ColorType::Rgb8;
      default: return wide ? ColorType::Rgba16 : ColorType::Rgba8;
    }
  }

  // Samples go straight into the 8-bit RGBA buffer the page keeps, scaled
  // to the full range as the standard conversion would from the codec's
  // own layout: to 8 bits, or to 16 and then rounded to 8.
  std::expected<RasterImage, CodecError> decode() override {
    const ColorType color = color_of(h_);
    // Widened before multiplying: 65536 by 65536 would give 0 in 32 bits.
    const std::uint64_t pixels = std::uint64_t(h_.width) * h_.height;
    // The samples the claim needs: binary ones whole; a plain (text) sample
    // is a digit, and all but the last a blank after it.
    const std::uint64_t left = bytes_.size() - h_.data_at;
    // For example, a P4 row 10 pixels wide takes 2 bytes, and a P3 image of 2 by 1 has 6 samples,
    // so at least 11 bytes.
    std::uint64_t least = 0;
    if (h_.kind == '4') least = (std::uint64_t(h_.width) + 7) / 8 * h_.height;
    else if (h_.kind >= '5') least = pixels * h_.depth * (h_.maxval > 255 ? 2 : 1);
    else if (h_.kind == '1') least = pixels;
    else least = pixels * h_.depth * 2 - 1;
    // Comes before the allocation, so a short file with a huge claimed size costs no memory. For
    // text kinds this is only a lower bound, and the loops below still check each sample.
    if (left < least) return fail("PNM pixel data is truncated");
    auto data = alloc_samples_uninit(pixels * 4);  // every byte written below, or the decode fails
    if (!data) return std::unexpected(data.error());
    pixel_memory::FaultAhead ahead(data->data(), data->size());
    ahead.produced(data->size());  // every sample is in the file: it proves the buffer
    std::uint8_t* out = data->data();
    const bool wide = h_.maxval > 255;
    const std::uint32_t max = h_.maxval, depth = h_.depth;
    std::vector<std::uint8_t> scale8;  // by sample value, for 8-bit files
    if (!wide) {
      scale8.resize(256);
      // Rounds to nearest: with a maxval of 100, sample 50 gives (12750 + 50) / 100 = 128. Values
      // above maxval become 255, and 256 entries let any byte be an index.
      for (std::uint32_t v = 0; v < 256; ++v) scale8[v] = std::uint8_t((std::min(v, max) * 255 + max / 2) / max);
    }
    auto level = [&](std::uint32_t v) -> std::uint8_t {
      // A text sample may be larger than 255; entry 255 already holds full intensity, so the clamp
      // changes no result.
      if (!wide) return scale8[std::min<std::uint32_t>(v, 255)];
      v = std::min(v, max);
      // With a maxval of 1023, sample 512 becomes 32800 in 16 bits and then 128 in 8.
      const std::uint32_t s16 = std::uint32_t((std::uint64_t(v) * 65535 + max / 2) / max);
      return std::uint8_t((s16 * 255 + 32767) / 65535);
    };
    // One pixel of `depth` levels.
    auto put = [&](std::uint64_t i, const std::uint8_t* v) {
      std::uint8_t* p = out + i * 4;
      // Gray is copied to three channels, and alpha is 255 where the file has none.
      switch (depth) {
        case 1: p[0] = p[1] = p[2] = v[0], p[3] = 255; break;
        case 2: p[0] = p[1] = p[2] = v[0], p[3] = v[1]; break;
        case 3: p[0] = v[0], p[1] = v[1], p[2] = v[2], p[3] = 255; break;
        default: p[0] = v[0], p[1] = v[1], p[2] = v[2], p[3] = v[3]; break;
      }
    };
    const std::uint8_t* p = bytes_.data() + h_.data_at;
    std::uint8_t v[4] = {};
    if (h_.kind == '4') {
      const std::uint64_t stride = (std::uint64_t(h_.width) + 7) / 8;
      for (std::uint32_t y = 0; y < h_.height; ++y)
        for (std::uint32_t x = 0; x < h_.width; ++x) {
          // The leftmost pixel is the highest bit: x = 10 reads bit 5 of the row's second byte.
          // Padding bits at the end of a row are never read.
          const bool black = (p[y * stride + x / 8] >> (7 - x % 8)) & 1;
          // Set directly, because level would turn a 1 into white.
          v[0] = black ? 0 : 255;
          put(std::uint64_t(y) * h_.width + x, v);
        }
    } else if (h_.kind >= '5') {
      const std::size_t step = wide ? 2 : 1;
      // No bounds test is needed in this loop, as the size check above counted exactly these
      // bytes.
      for (std::uint64_t i = 0; i < pixels; ++i) {
        for (std::uint32_t c = 0; c < depth; ++c, p += step) v[c] = level(wide ? be16(p) : *p);
        put(i, v);
      }
    } else {
      HeaderReader r(bytes_, h_.data_at);
      for (std::uint64_t i = 0; i < pixels; ++i) {
        // number() would read "0110" as a single value, so P1 takes one character at a time.
        if (h_.kind == '1') {
          // Bits may be written without separators.
          r.skip_blanks();
          if (r.pos() >= bytes_.size() || (bytes_[r.pos()] != '0' && bytes_[r.pos()] != '1'))
            return fail("PNM pixel data is truncated");
          v[0] = bytes_[r.pos()] == '1' ? 0 : 255;
          // Moves one byte on by starting a new reader there.
          r = HeaderReader(bytes_, r.pos() + 1);
          put(i, v);
          continue;
        }
        for (std::uint32_t c = 0; c < depth; ++c) {
          const auto n = r.number();
          // Also reached for a character that is no digit, or a value beyond 32 bits.
          if (!n) return fail("PNM pixel data is truncated");
          v[c] = level(*n);
        }
        put(i, v);
      }
    }
    // The color type records the file's layout, while rgba8 marks that the buffer holds four 8-bit
    // channels per pixel.
    RasterImage image{color, std::move(*data), h_.width, h_.height};
    image.rgba8 = true;
    return image;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  PnmHeader h_;
};

// After a 16-byte header come four big-endian 16-bit samples per pixel, alpha included, with no
// padding between rows.
class FarbfeldDecoder final : public ImageDecoder {
 public:
  FarbfeldDecoder(std::span<const std::uint8_t> bytes, std::uint32_t w, std::uint32_t h)
      : bytes_(bytes), width_(w), height_(h) {}
  RasterFormat format() const override { return RasterFormat::Farbfeld; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }
  // 16-bit samples rounded to 8 into the buffer the page keeps.
  std::expected<RasterImage, CodecError> decode() override {
    const std::uint64_t samples = std::uint64_t(width_) * height_ * 4;
    if (16 + samples * 2 > bytes_.size()) return fail("Farbfeld pixel data is truncated");
    auto data = alloc_samples_uninit(samples);
    if (!data) return std::unexpected(data.error());
    pixel_memory::FaultAhead ahead(data->data(), data->size());
    ahead.produced(data->size());  // every sample is in the file: it proves the buffer
    const std::uint8_t* p = bytes_.data() + 16;
    // Adding 32767 rounds to nearest: 32896 gives exactly 128.
    for (std::uint64_t i = 0; i < samples; ++i) (*data)[i] = std::uint8_t((std::uint32_t(be16(p + i * 2)) * 255 + 32767) / 65535);
    RasterImage image{ColorType::Rgba16, std::move(*data), width_, height_};
    image.rgba8 = true;
    return image;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint32_t width_, height_;
};

}  // namespace

// The header alone is enough to open an image; whether the pixel data is complete is tested only
// in decode.
DecoderResult open_pnm(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  auto h = parse_pnm(bytes);
  if (!h) return std::unexpected(h.error());
  if (auto ok = check_image(h->width, h->height, 0, limits); !ok) return std::unexpected(ok.error());
  return std::make_unique<PnmDecoder>(bytes, *h);
}

DecoderResult open_farbfeld(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  // The length is tested first, so that the comparison and the two size reads below stay inside
  // the data.
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "farbfeld", 8) != 0) return unsupported("not a Farbfeld file");
  const std::uint32_t w = be32(&bytes[8]), h = be32(&bytes[12]);
  if (w == 0 || h == 0) return fail("Farbfeld image has no size");
  if (auto ok = check_image(w, h, 0, limits); !ok) return std::unexpected(ok.error());
  return std::make_unique<FarbfeldDecoder>(bytes, w, h);
}

}  // namespace quillmere::codec
