#include <csetjmp>

#include <png.h>

#include "base/mapped_file.hpp"

#include "codec_impl.hpp"
#include "png_chunks.hpp"

namespace quillmere::codec {

namespace {

constexpr std::uint32_t PNG_SIDE_MAX = 0x7fffffff;

// The IDAT payload bytes the file holds.
std::uint64_t idat_bytes(std::span<const std::uint8_t> bytes) {
  std::uint64_t total = 0;
  std::uint64_t pos = 8;
  while (pos + 8 <= bytes.size()) {
    const std::uint64_t length = be32(bytes.data() + pos);
    const std::uint8_t* type = bytes.data() + pos + 4;
    if (std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "IDAT", 4) == 0) total += std::min<std::uint64_t>(length, bytes.size() - pos - 8);
    pos += 12 + length;
  }
  return total;
}

class PngDecoder final : public ImageDecoder {
 public:
  PngDecoder(std::span<const std::uint8_t> bytes, CodecLimits limits) : bytes_(bytes), limits_(limits) {}
  ~PngDecoder() override {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  }

  std::expected<void, CodecError> open() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngDecoder::on_error, &PngDecoder::on_warning);
    if (!png_) return fail("cannot create the PNG reader");
    info_ = png_create_info_struct(png_);
    if (!info_) return fail("cannot create the PNG reader");
    if (!read_header()) return fail(error_);
    // libpng writes 8-bit RGBA rows straight into the buffer the page keeps.
    return check_image(width_, height_, std::uint64_t(height_) * sizeof(png_bytep), limits_);
  }

  RasterFormat format() const override { return RasterFormat::Png; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }

  std::expected<std::optional<std::vector<std::uint8_t>>, CodecError> icc_profile() override {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png_, info_, &name, &compression, &profile, &length) != PNG_INFO_iCCP || !profile)
      return std::optional<std::vector<std::uint8_t>>{};
    return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(profile, profile + length));
  }

  std::optional<std::vector<std::uint8_t>> exif() override {
    png_uint_32 length = 0;
    png_bytep data = nullptr;
    if (png_get_eXIf_1(png_, info_, &length, &data) == 0 || !data) return std::nullopt;
    return std::vector<std::uint8_t>(data, data + length);
  }

  // Rows are final as libpng writes them (those with alpha once premultiplied).
  bool grow_into(GrowingImage* image) override {
    growing_ = image;
    return growing_ != nullptr;
  }

  std::expected<RasterImage, CodecError> decode() override {
    // Deflate makes at most 1032 bytes of 258-byte matches of two bits:
    // fewer compressed bytes than that ratio allows cannot hold the image.
    // (Checked here, not when opened: a size probe has the head alone.)
    const std::uint64_t raw = (std::uint64_t(width_) * sample_bits_ + 7) / 8 * height_;
    if (auto ok = bound_by_bytes({"PNG", width_, height_, raw, best_ratio::DEFLATE}, idat_bytes(bytes_)); !ok)
      return std::unexpected(ok.error());
    read_past(bytes_, bytes_.size());  // the walk over the chunks touched them all
    // libpng writes every byte of every row (each pixel belongs to one
    // interlace pass) or fails.
    const std::size_t row_bytes = std::size_t(width_) * 4;
    auto data = alloc_samples_uninit(std::uint64_t(row_bytes) * height_);
    if (!data) return std::unexpected(data.error());
    pixel_memory::FaultAhead ahead(data->data(), data->size());
    GrowingRows growing(growing_);
    growing.start(data->data(), width_, height_, has_alpha(color_));
    std::vector<png_bytep> rows(height_);
    for (std::uint32_t y = 0; y < height_; ++y) rows[y] = data->data() + y * row_bytes;
    // Which rows each pass leaves final: a row is once the last pass that
    // holds pixels of it has written them.
    std::vector<std::uint8_t> final_rows(growing && interlaced() ? height_ : 0);
    progress_ = {&ahead, &growing, final_rows.data(), 0};
    const bool read = read_rows(rows.data());
    progress_ = {};
    if (!read) return fail(error_);
    growing.finish();
    RasterImage out{color_, std::move(*data), width_, height_};
    out.rgba8 = true;
    return out;
  }

 private:
  static void on_error(png_structp png, png_const_charp message) {
    auto* self = static_cast<PngDecoder*>(png_get_error_ptr(png));
    self->error_ = message ? message : "PNG error";
    png_longjmp(png, 1);
  }
  static void on_warning(png_structp, png_const_charp) {}
  static void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* self = static_cast<PngDecoder*>(png_get_io_ptr(png));
    if (length > self->bytes_.size() - self->pos_) png_error(png, "unexpected end of file");
    std::memcpy(out, self->bytes_.data() + self->pos_, length);
    self->pos_ += length;
    read_past(self->bytes_, self->pos_);
  }

  // Kept free of objects with destructors: libpng leaves through longjmp.
  bool read_header() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_user_limits(png_, std::min(limits_.max_width, PNG_SIDE_MAX), std::min(limits_.max_height, PNG_SIDE_MAX));
    png_set_chunk_malloc_max(png_, png_alloc_size_t(limits_.max_alloc));
    png_set_read_fn(png_, this, &PngDecoder::on_read);
    png_read_info(png_, info_);
    width_ = png_get_image_width(png_, info_);
    height_ = png_get_image_height(png_, info_);
    const int type = png_get_color_type(png_, info_);
    const int depth = png_get_bit_depth(png_, info_);
    sample_bits_ = std::uint32_t(png_get_channels(png_, info_)) * std::uint32_t(depth);
    // The label names the layout of the plain expansion (palette to RGB,
    // gray to 8 bits, tRNS to alpha); libpng then goes on to 8-bit RGBA
    // itself, so the rows land in the final buffer as they are decoded.
    const bool trns = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    const bool wide = depth == 16;
    const bool gray = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA;
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    if (gray) color_ = alpha ? (wide ? ColorType::La16 : ColorType::La8) : (wide ? ColorType::L16 : ColorType::L8);
    else color_ = alpha ? (wide ? ColorType::Rgba16 : ColorType::Rgba8) : (wide ? ColorType::Rgb16 : ColorType::Rgb8);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    if (trns) png_set_tRNS_to_alpha(png_);
    // v * 255 / 65535 rounded to nearest, as the standard conversion does.
    if (wide) png_set_scale_16(png_);
    if (gray) png_set_gray_to_rgb(png_);
    if (!alpha) png_set_add_alpha(png_, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    if (png_get_color_type(png_, info_) != PNG_COLOR_TYPE_RGB_ALPHA || png_get_bit_depth(png_, info_) != 8 ||
        png_get_rowbytes(png_, info_) != std::size_t(width_) * 4)
      png_error(png_, "unexpected PNG row layout");
    return true;
  }

  bool interlaced() const { return png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE; }

  // The last Adam7 pass that holds pixels of row y.
  int last_pass(std::uint32_t y) const {
    static constexpr std::uint32_t x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1},
                                   dy[] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 6; p >= 0; --p)
      if (x0[p] < width_ && y % dy[p] == y0[p]) return p;
    return 0;
  }

  // The row y of `pass` is written: what it finishes is reported.
  void row_read(int pass, std::uint32_t y) {
    if (passes_ == 1) {
      progress_.ahead->produced(std::size_t(y + 1) * width_ * 4);
      progress_.growing->rows_done(y + 1);
      return;
    }
    if (!progress_.final_rows) return;
    if (pass == last_pass(y)) progress_.final_rows[y] = 1;
    std::uint32_t done = progress_.done;
    while (done < height_ && progress_.final_rows[done]) ++done;
    progress_.done = done;
    progress_.growing->rows_done(done);
  }

  // Row by row as png_read_image reads them (each pass over every row, a
  // row outside the pass left alone). Kept free of objects with
  // destructors: libpng leaves through longjmp.
  bool read_rows(png_bytep* rows) {
    if (setjmp(png_jmpbuf(png_))) return false;
    passes_ = png_set_interlace_handling(png_);
    for (int pass = 0; pass < passes_; ++pass)
      for (std::uint32_t y = 0; y < height_; ++y) {
        png_read_row(png_, rows[y], nullptr);
        row_read(pass, y);
      }
    return true;
  }

  struct Progress {
    pixel_memory::FaultAhead* ahead = nullptr;
    GrowingRows* growing = nullptr;
    std::uint8_t* final_rows = nullptr;  // per row, when interlaced and growing
    std::uint32_t done = 0;
  };

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  CodecLimits limits_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::string error_;
  Progress progress_;  // while the rows are read
  int passes_ = 1;
  GrowingImage* growing_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint32_t sample_bits_ = 0;  // bits of one pixel as the file stores it
  ColorType color_ = ColorType::Rgba8;
};

}  // namespace

DecoderResult open_png(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  auto decoder = std::make_unique<PngDecoder>(bytes, limits);
  if (auto ok = decoder->open(); !ok) return std::unexpected(ok.error());
  return decoder;
}

bool png_has_animation(std::span<const std::uint8_t> bytes) {
  // acTL must come before the first IDAT.
  std::size_t pos = 8;
  while (pos + 8 <= bytes.size()) {
    const std::uint64_t length = be32(bytes.data() + pos);
    const std::uint8_t* type = bytes.data() + pos + 4;
    if (std::memcmp(type, "acTL", 4) == 0) return true;
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return false;
    const std::uint64_t next = pos + 12 + length;
    if (next > bytes.size()) return false;
    pos = std::size_t(next);
  }
  return false;
}

}  // namespace quillmere::codec
