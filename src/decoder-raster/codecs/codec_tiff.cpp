#include <bit>
#include <cstdarg>
#include <cstdio>

#include <tiffio.h>

#include "base/lazy_library.hpp"
#include "base/mapped_file.hpp"

#include "../icc.hpp"
#include "codec_impl.hpp"

namespace quillmere::codec {

namespace {

struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  std::uint64_t pos = 0;
  std::string error;
};

tmsize_t mem_read(thandle_t h, void* out, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (size <= 0 || f->pos >= f->bytes.size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(size), f->bytes.size() - f->pos);
  std::memcpy(out, f->bytes.data() + f->pos, std::size_t(n));
  f->pos += n;
  return tmsize_t(n);
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t mem_seek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  else if (whence == SEEK_END) base = f->bytes.size();
  f->pos = base + offset;
  return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int mem_map(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(h);
  *base = const_cast<std::uint8_t*>(f->bytes.data());
  *size = f->bytes.size();
  return 1;
}
void mem_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* f = static_cast<MemoryFile*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (f->error.empty()) f->error = module && *module ? fmt::format("{}: {}", module, text) : std::string(text);
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Undo libtiff's RGBA-interface premultiplication; the road premultiplies once itself.
void unpremultiply(std::span<std::uint8_t> px) {
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    const unsigned a = px[i + 3];
    if (a == 255) continue;
    if (a == 0) {
      px[i] = px[i + 1] = px[i + 2] = 0;
      continue;
    }
    for (int c = 0; c < 3; ++c) px[i + c] = std::uint8_t(std::min(255u, (px[i + c] * 255u + a / 2) / a));
  }
}

// libtiff, with LERC, JBIG and libdeflate behind it, is opened with the
// first TIFF page: linked, their relocations cost every start-up.
#define TIFF_CALLS(X)                                                                              \
  X(TIFFClientOpenExt) X(TIFFClose) X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree)                 \
  X(TIFFOpenOptionsSetMaxSingleMemAlloc) X(TIFFOpenOptionsSetErrorHandlerExtR)                     \
  X(TIFFOpenOptionsSetWarningHandlerExtR) X(TIFFGetField) X(TIFFGetFieldDefaulted) X(TIFFIsTiled)  \
  X(TIFFReadScanline) X(TIFFScanlineSize64) X(TIFFRGBAImageOK)                                             \
  X(TIFFIsCODECConfigured) X(TIFFNumberOfStrips) X(TIFFNumberOfTiles) X(TIFFTileSize64)                 \
  X(TIFFStripSize64) X(TIFFVStripSize64) X(TIFFRGBAImageBegin) X(TIFFRGBAImageGet) X(TIFFRGBAImageEnd)
struct LibTiff {
  QM_LIBRARY_CALLS(TIFF_CALLS)
};
constinit const LazyLibrary<LibTiff> libtiff{soname::LIBTIFF};

// Only once open_tiff has found the library loaded.
const LibTiff& tiff() { return *libtiff; }

class TiffDecoder final : public ImageDecoder {
 public:
  TiffDecoder(std::span<const std::uint8_t> bytes, CodecLimits limits) : limits_(limits) { file_.bytes = bytes; }
  ~TiffDecoder() override {
    if (tif_) tiff().TIFFClose(tif_);
  }

  // The claim alone, whatever the layout: for a file another decoder is to read.
  std::expected<void, CodecError> check_claim() {
    if (auto ok = open_file(); !ok) return ok;
    std::uint16_t compression = COMPRESSION_NONE;
    tiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    std::uint32_t w = 0, h = 0;
    tiff().TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w);
    tiff().TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h);
    if (w == 0 || h == 0) return {};
    return check_strips(w, h, compression, 0, 0);
  }

  std::expected<void, CodecError> open_file() {
    TIFFOpenOptions* options = tiff().TIFFOpenOptionsAlloc();
    if (!options) return fail("out of memory");
    tiff().TIFFOpenOptionsSetMaxSingleMemAlloc(options,
                                               tmsize_t(std::min<std::uint64_t>(limits_.max_alloc, INT64_MAX)));
    tiff().TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &file_);
    tiff().TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &file_);
    tif_ = tiff().TIFFClientOpenExt("image", "r", &file_, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                             mem_unmap, options);
    tiff().TIFFOpenOptionsFree(options);
    if (!tif_) return failure("cannot open the TIFF image");
    return {};
  }

  std::expected<void, CodecError> open() {
    if (auto ok = open_file(); !ok) return ok;
    std::uint16_t compression = COMPRESSION_NONE;
    tiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    if (!tiff().TIFFIsCODECConfigured(compression))
      return unsupported(fmt::format("TIFF compression {} is not supported", compression));
    std::uint32_t w = 0, h = 0;
    tiff().TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w);
    tiff().TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h);
    width_ = w;
    height_ = h;
    if (w == 0 || h == 0) return fail("TIFF image has no size");

    std::uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, sample_format = SAMPLEFORMAT_UINT;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    tiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps);
    tiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
    tiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    tiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &sample_format);
    tiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (!tiff().TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = spp >= 3 ? PHOTOMETRIC_RGB : 1;
    const bool assoc_alpha = extra_count > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    // libtiff's RGBA road gives alpha only from an extra sample.
    rgba_alpha_ = extra_count > 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    tiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &orientation);
    orientation_ = (orientation >= 1 && orientation <= 8) ? std::uint8_t(orientation) : 1;

    contiguous_ = false;
    if (!tiff().TIFFIsTiled(tif_) && planar == PLANARCONFIG_CONTIG && !assoc_alpha) {
      const bool uint_samples = sample_format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16);
      const bool wide = bps == 16;
      if (uint_samples && photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2)) {
        color_ = spp == 1 ? (wide ? ColorType::L16 : ColorType::L8) : (wide ? ColorType::La16 : ColorType::La8);
        contiguous_ = true;
      } else if (uint_samples && photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)) {
        color_ = spp == 3 ? (wide ? ColorType::Rgb16 : ColorType::Rgb8) : (wide ? ColorType::Rgba16 : ColorType::Rgba8);
        contiguous_ = true;
      } else if (sample_format == SAMPLEFORMAT_IEEEFP && bps == 32 && photometric == PHOTOMETRIC_RGB &&
                 (spp == 3 || spp == 4)) {
        color_ = spp == 3 ? ColorType::Rgb32F : ColorType::Rgba32F;
        contiguous_ = true;
      }
    }
    // CIELab is converted here as Little CMS converts it: libtiff's RGBA
    // interface converts it for a display model of its own, whose colours
    // are others. A Lab layout not read here goes to another decoder.
    lab_ = photometric == PHOTOMETRIC_CIELAB;
    if (lab_) {
      const bool alpha = spp == 4 && extra_count == 1 && extra && extra[0] != EXTRASAMPLE_ASSOCALPHA;
      const bool whole = (sample_format == SAMPLEFORMAT_UINT || sample_format == SAMPLEFORMAT_INT);
      if (tiff().TIFFIsTiled(tif_) || planar != PLANARCONFIG_CONTIG || (bps != 8 && bps != 16) ||
          (spp != 3 && !alpha) || !whole ||
          std::uint64_t(tiff().TIFFScanlineSize64(tif_)) != std::uint64_t(w) * spp * (bps / 8))
        return unsupported("this TIFF CIELab layout is not supported");
      contiguous_ = false;
      color_ =
          bps == 16 ? (alpha ? ColorType::Rgba16 : ColorType::Rgb16) : (alpha ? ColorType::Rgba8 : ColorType::Rgb8);
      compression_ = compression, bps_ = bps, spp_ = spp;
      return check_image(w, h, std::uint64_t(w) * (spp * (bps / 8) + 3 * sizeof(float)), limits_);
    }
    // Bilevel rows (fax pages most of all) are read here a row at a time,
    // so that the page is faulted in only behind rows decoded; libtiff's
    // RGBA road would write the whole page in one call.
    bilevel_ = !contiguous_ && !tiff().TIFFIsTiled(tif_) && planar == PLANARCONFIG_CONTIG && bps == 1 && spp == 1 &&
               (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) &&
               std::uint64_t(tiff().TIFFScanlineSize64(tif_)) == (std::uint64_t(w) + 7) / 8;
    if (bilevel_) {
      white_is_zero_ = photometric == PHOTOMETRIC_MINISWHITE;
      color_ = ColorType::Rgba8;  // as libtiff's RGBA road names it
      compression_ = compression, bps_ = bps, spp_ = spp;
      return check_image(w, h, (std::uint64_t(w) + 7) / 8, limits_);
    }
    if (!contiguous_) color_ = ColorType::Rgba8;
    if (contiguous_ && std::uint64_t(tiff().TIFFScanlineSize64(tif_)) != std::uint64_t(w) * bytes_per_pixel(color_))
      contiguous_ = false, color_ = ColorType::Rgba8;
    if (!contiguous_) {
      char why[1024] = {};
      if (!tiff().TIFFRGBAImageOK(tif_, why)) return unsupported(why[0] ? why : "unsupported TIFF layout");
      // libtiff's RGBA road takes each strip or tile whole before a byte of
      // it is decoded: in a coding whose best case has no bound, a large one
      // is left to a decoder that reads it in parts.
      const std::uint64_t piece = std::uint64_t(tiff().TIFFIsTiled(tif_) ? tiff().TIFFTileSize64(tif_)
                                                                         : tiff().TIFFStripSize64(tif_));
      const BestRatio best = best_ratio_of(compression);
      if (best.out == best_ratio::UNBOUNDED.out && best.in == best_ratio::UNBOUNDED.in && !fax(compression) &&
          piece > UNPROVEN_BUFFER_BYTES)
        return unsupported(fmt::format("TIFF strip of {} bytes in compression {} is beyond what may be taken unproven",
                                       piece, compression));
    }
    // Rows are read one at a time and turned into 8-bit RGBA in the buffer
    // the page keeps; libtiff's own buffers are bound by the option above.
    const std::uint64_t row = contiguous_ ? std::uint64_t(w) * bytes_per_pixel(color_) : 0;
    compression_ = compression, bps_ = bps, spp_ = spp;
    return check_image(w, h, row, limits_);
  }

  // Every road writes rows final (those with alpha once premultiplied): row
  // by row, or libtiff's RGBA road a band of strips or tiles at a time.
  bool grow_into(GrowingImage* image) override {
    growing_ = image;
    return growing_ != nullptr;
  }

  RasterFormat format() const override { return RasterFormat::Tiff; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {width_, height_}; }
  std::expected<std::uint8_t, CodecError> orientation() override { return orientation_; }

  std::expected<std::optional<std::vector<std::uint8_t>>, CodecError> icc_profile() override {
    // Lab pixels leave the codec in sRGB already.
    if (lab_) return std::optional<std::vector<std::uint8_t>>{};
    std::uint32_t count = 0;
    void* data = nullptr;
    if (!tiff().TIFFGetField(tif_, TIFFTAG_ICCPROFILE, &count, &data) || !data)
      return std::optional<std::vector<std::uint8_t>>{};
    auto* p = static_cast<const std::uint8_t*>(data);
    return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(p, p + count));
  }

  std::expected<RasterImage, CodecError> decode() override {
    if (auto ok = check_strips(width_, height_, compression_, bps_, spp_); !ok) return std::unexpected(ok.error());
    // From here an error libtiff records is of the data, even where the
    // read it came from reports success (a fax strip that ends badly).
    file_.error.clear();
    // Every byte is written below, or the decode fails.
    auto data = alloc_samples_uninit(std::uint64_t(width_) * height_ * 4);
    if (!data) return std::unexpected(data.error());
    // Faulted in only behind rows read.
    pixel_memory::FaultAhead ahead(data->data(), data->size());
    if (lab_) return decode_lab(std::move(*data));
    GrowingRows growing(growing_);
    growing.start(data->data(), width_, height_,
                  bilevel_ ? false : contiguous_ ? has_alpha(color_) : rgba_alpha_);
    if (bilevel_) {
      const std::size_t out_row = std::size_t(width_) * 4;
      std::vector<std::uint8_t> row((std::size_t(width_) + 7) / 8);
      const std::uint8_t zero = white_is_zero_ ? 255 : 0;
      for (std::uint32_t y = 0; y < height_; ++y) {
        if (!read_row(row.data(), y)) return failure("cannot read a TIFF scanline");
        std::uint8_t* out = data->data() + y * out_row;
        for (std::uint32_t x = 0; x < width_; ++x) {
          const std::uint8_t v = (row[x >> 3] >> (7 - (x & 7)) & 1) ? std::uint8_t(~zero) : zero;
          out[x * 4] = out[x * 4 + 1] = out[x * 4 + 2] = v;
          out[x * 4 + 3] = 255;
        }
        // Checked each row: libtiff's fax decoders go on past a bad code.
        if (auto ok = recorded_error(); !ok) return std::unexpected(ok.error());
        ahead.produced((std::size_t(y) + 1) * out_row);
        growing.rows_done(y + 1);
      }
      growing.finish();
      RasterImage image{color_, std::move(*data), width_, height_};
      image.rgba8 = true;
      image.opaque = true;
      return image;
    }
    if (contiguous_) {
      const std::size_t out_row = std::size_t(width_) * 4;
      std::uint8_t* out = data->data();
      if (color_ == ColorType::Rgba8) {
        for (std::uint32_t y = 0; y < height_; ++y) {
          if (!read_row(out + y * out_row, y))
            return failure("cannot read a TIFF scanline");
          ahead.produced((std::size_t(y) + 1) * out_row);
          if (file_.error.empty()) growing.rows_done(y + 1);
        }
      } else {
        std::vector<std::uint8_t> row(std::size_t(width_) * bytes_per_pixel(color_));
        for (std::uint32_t y = 0; y < height_; ++y) {
          if (!read_row(row.data(), y)) return failure("cannot read a TIFF scanline");
          convert_to_rgba8(color_, row.data(), out + y * out_row, width_);
          ahead.produced((std::size_t(y) + 1) * out_row);
          // A row read past an error libtiff recorded is not the file's: none is shown from there.
          if (file_.error.empty()) growing.rows_done(y + 1);
        }
      }
      if (auto ok = recorded_error(); !ok) return std::unexpected(ok.error());
      growing.finish();
      RasterImage image{color_, std::move(*data), width_, height_};
      image.rgba8 = true;
      return image;
    }
    if (auto ok = read_rgba_bands(data->data(), ahead, growing); !ok) return std::unexpected(ok.error());
    growing.finish();
    return RasterImage{ColorType::Rgba8, std::move(*data), width_, height_};
  }

 private:
  // One row; then the pages of the file before its strip are given back
  // (libtiff reads the strips from the bytes in place).
  bool read_row(void* out, std::uint32_t y) {
    if (tiff().TIFFReadScanline(tif_, out, y, 0) < 0) return false;
    if (!strip_offsets_) {
      if (!tiff().TIFFGetField(tif_, TIFFTAG_STRIPOFFSETS, &strip_offsets_)) strip_offsets_ = nullptr;
      tiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows_per_strip_);
      strips_ = tiff().TIFFNumberOfStrips(tif_);
    }
    if (strip_offsets_ && rows_per_strip_ && y / rows_per_strip_ < strips_)
      read_past(file_.bytes, std::size_t(std::min<std::uint64_t>(strip_offsets_[y / rows_per_strip_], SIZE_MAX)));
    return true;
  }

  // libtiff's RGBA road a band of whole strips or tile rows at a time, each
  // band straight RGBA and final before the next is read. The file's own
  // orientation is requested so that libtiff flips nothing; the road turns
  // the result like every other image.
  std::expected<void, CodecError> read_rgba_bands(std::uint8_t* out, pixel_memory::FaultAhead& ahead,
                                                  GrowingRows& growing) {
    char why[1024] = {};
    TIFFRGBAImage img{};
    if (!tiff().TIFFRGBAImageOK(tif_, why) || !tiff().TIFFRGBAImageBegin(&img, tif_, 1, why))
      return unsupported(why[0] ? why : "unsupported TIFF layout");
    struct End {
      TIFFRGBAImage* img;
      ~End() { tiff().TIFFRGBAImageEnd(img); }
    } end{&img};
    img.req_orientation = orientation_;
    if (img.width != width_ || img.height != height_) return fail("TIFF image size changed");
    // Whole strips or rows of tiles, a few together where they are thin.
    std::uint32_t piece = height_;
    if (tiff().TIFFIsTiled(tif_)) tiff().TIFFGetField(tif_, TIFFTAG_TILELENGTH, &piece);
    else tiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &piece);
    piece = std::clamp<std::uint32_t>(piece, 1, height_);
    const std::uint32_t band = std::min<std::uint64_t>(height_, (std::uint64_t(63) / piece + 1) * piece);
    const std::size_t row = std::size_t(width_) * 4;
    for (std::uint32_t y = 0; y < height_; y += band) {
      const std::uint32_t rows = std::min(band, height_ - y);
      std::uint8_t* at = out + y * row;
      img.row_offset = int(y);
      if (!tiff().TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(at), width_, rows))
        return failure("cannot read the TIFF image");
      if (auto ok = recorded_error(); !ok) return ok;
      if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < std::size_t(width_) * rows; ++i) {
          std::uint32_t v;
          std::memcpy(&v, at + i * 4, 4);
          std::uint8_t* p = at + i * 4;
          p[0] = std::uint8_t(TIFFGetR(v)), p[1] = std::uint8_t(TIFFGetG(v));
          p[2] = std::uint8_t(TIFFGetB(v)), p[3] = std::uint8_t(TIFFGetA(v));
        }
      }
      unpremultiply({at, rows * row});
      ahead.produced((std::size_t(y) + rows) * row);
      growing.rows_done(y + rows);
    }
    return {};
  }

  // Rows of L*, a*, b* (and alpha) to 8-bit RGBA in the page's buffer.
  // 8-bit L* runs 0..255 for 0..100, a* and b* are signed bytes; 16-bit
  // L* runs 0..65535, a* and b* are signed in 1/256 steps.
  std::expected<RasterImage, CodecError> decode_lab(PixelBuffer data) {
    // Lab is relative to the white the file names; Photoshop, which writes
    // most Lab files, names none and means D50.
    std::optional<std::pair<float, float>> white;
    if (float* xy = nullptr; tiff().TIFFGetField(tif_, TIFFTAG_WHITEPOINT, &xy) && xy) white = std::pair{xy[0], xy[1]};
    auto lab = LabToSrgb::make(white);
    GrowingRows growing(growing_);
    if (!lab) return unsupported(lab.error());
    growing.start(data.data(), width_, height_, spp_ == 4);
    const bool wide = bps_ == 16;
    const std::size_t w = width_;
    std::vector<std::uint8_t> row(w * spp_ * (bps_ / 8));
    std::vector<float> values(w * 3);
    for (std::uint32_t y = 0; y < height_; ++y) {
      if (!read_row(row.data(), y)) return failure("cannot read a TIFF scanline");
      std::uint8_t* out = data.data() + y * w * 4;
      for (std::size_t x = 0; x < w; ++x) {
        float* v = &values[x * 3];
        if (wide) {
          std::uint16_t s[4] = {};
          std::memcpy(s, &row[x * spp_ * 2], std::size_t(spp_) * 2);
          v[0] = float(s[0]) * 100.0f / 65535.0f;
          v[1] = float(std::int16_t(s[1])) / 256.0f;
          v[2] = float(std::int16_t(s[2])) / 256.0f;
          out[x * 4 + 3] = spp_ == 4 ? std::uint8_t((s[3] + 128u) / 257u) : 255;
        } else {
          const std::uint8_t* s = &row[x * spp_];
          v[0] = float(s[0]) * 100.0f / 255.0f;
          v[1] = float(std::int8_t(s[1]));
          v[2] = float(std::int8_t(s[2]));
          out[x * 4 + 3] = spp_ == 4 ? s[3] : 255;
        }
      }
      lab->convert(values.data(), out, w);
      if (file_.error.empty()) growing.rows_done(y + 1);
    }
    if (auto ok = recorded_error(); !ok) return std::unexpected(ok.error());
    growing.finish();
    RasterImage image{color_, std::move(data), width_, height_};
    image.rgba8 = true;
    image.opaque = spp_ == 3;
    return image;
  }

  // The most decoded bytes one coded byte can give in each compression.
  // Fax codings code a row in a bit at best, whatever its width: each strip
  // is counted in rows, and the page in pixels.
  static bool fax(std::uint16_t compression) {
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
           compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
  }
  static BestRatio best_ratio_of(std::uint16_t compression) {
    switch (compression) {
      case COMPRESSION_NONE: return best_ratio::RAW;
      case COMPRESSION_LZW: return best_ratio::LZW;
      case COMPRESSION_ADOBE_DEFLATE:
      case COMPRESSION_DEFLATE: return best_ratio::DEFLATE;
      case COMPRESSION_PACKBITS: return best_ratio::PACKBITS;
      // A bit for each 8x8 block, decoded to as many as 64 pixels of 16-bit
      // RGB at the widest subsampling.
      case COMPRESSION_OJPEG:
      case COMPRESSION_JPEG: return BestRatio{4096, 1};
      case COMPRESSION_THUNDERSCAN: return BestRatio{64, 1};
      case COMPRESSION_PIXARLOG: return BestRatio{1032 * 2, 1};  // deflate, then 16 bits to float
      case COMPRESSION_SGILOG:
      case COMPRESSION_SGILOG24: return BestRatio{256, 1};  // runs of bytes, then float RGB
      case COMPRESSION_ZSTD: return best_ratio::ZSTD;
      case COMPRESSION_LZMA: return best_ratio::LZMA;
      default: return best_ratio::UNBOUNDED;
    }
  }

  // The strips or tiles must lie in the file and hold data enough for the
  // claim at the compression's best ratio: each strip or tile on its own
  // (libtiff decodes one whole into a buffer of its size) and all of them
  // within the file's bytes (strips may share data). (Checked before
  // decoding, not when opened: a size probe has the head alone.)
  std::expected<void, CodecError> check_strips(std::uint32_t w, std::uint32_t h, std::uint16_t compression,
                                               std::uint16_t, std::uint16_t) {
    const bool tiled = tiff().TIFFIsTiled(tif_) != 0;
    const std::uint64_t count = tiled ? tiff().TIFFNumberOfTiles(tif_) : tiff().TIFFNumberOfStrips(tif_);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* sizes = nullptr;
    if (!tiff().TIFFGetField(tif_, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !tiff().TIFFGetField(tif_, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes) || !offsets ||
        !sizes || count == 0)
      return fail("TIFF image has no data");
    const bool rows = fax(compression);
    const BestRatio best = rows ? BestRatio{8, 1} : best_ratio_of(compression);
    std::uint32_t rows_per_strip = h, tile_h = 0;
    if (tiled) tiff().TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tile_h);
    else tiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, h);
    const std::uint64_t strips_per_plane = (std::uint64_t(h) + rows_per_strip - 1) / rows_per_strip;
    const std::uint64_t tile_bytes = tiled ? std::uint64_t(tiff().TIFFTileSize64(tif_)) : 0;
    const std::uint64_t strip_bytes = tiled ? 0 : std::uint64_t(tiff().TIFFStripSize64(tif_));
    const std::uint64_t last_rows = h - (strips_per_plane - 1) * rows_per_strip;
    const std::uint64_t last_bytes = tiled ? 0 : std::uint64_t(tiff().TIFFVStripSize64(tif_, std::uint32_t(last_rows)));
    const std::uint64_t file = file_.bytes.size();
    std::uint64_t held = 0, decoded = 0;
    // Old-style JPEG strips point into one JPEG stream: counted together.
    const bool each = compression != COMPRESSION_OJPEG;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t in = offsets[i] < file ? std::min(sizes[i], file - offsets[i]) : 0;
      const bool last = !tiled && i % strips_per_plane == strips_per_plane - 1;
      const std::uint64_t out = rows ? (tiled ? tile_h : last ? last_rows : rows_per_strip)
                                     : (tiled ? tile_bytes : last ? last_bytes : strip_bytes);
      if (each && in < least_coded_bytes(out, best)) return bound_by_bytes({"TIFF", w, h, out, best}, in);
      held += in;
      decoded += out;
    }
    if (rows) {
      // A row per bit would let a few bytes make a page of any size; beyond
      // what may be left uncoded, the page's pixels are paid for.
      const std::uint64_t pixels = std::uint64_t(w) * h;
      if (auto ok = bound_by_bytes({"TIFF", w, h, pixels, best_ratio::FAX_PIXELS, UNCODED_PIXELS}, std::min(held, file));
          !ok)
        return ok;
    }
    return bound_by_bytes({"TIFF", w, h, decoded, best}, std::min(held, file));
  }

  // An error libtiff recorded during a read that returned success: the
  // pixels it made are not the file's.
  std::expected<void, CodecError> recorded_error() const {
    if (file_.error.empty()) return {};
    return fail(file_.error);
  }

  std::string error_text(const char* fallback) const { return file_.error.empty() ? fallback : file_.error; }

  // libtiff's error with its meaning: libtiff says "can not handle" (its
  // RGBA interface, a codec's sample layout) or "not supported" of what is
  // valid but not decoded by it; everything else it reports of the data.
  std::unexpected<CodecError> failure(const char* fallback) const {
    std::string text = error_text(fallback);
    std::string lower = text;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // And its allocation limit is ours, not a fault of the data.
    for (std::string_view mark : {"can not handle", "cannot handle", "not supported", "unsupported", "not configured",
                                  "not implemented", "byte limit defined in open options"})
      if (lower.find(mark) != std::string::npos) return unsupported(std::move(text));
    return fail(std::move(text));
  }

  MemoryFile file_;
  CodecLimits limits_;
  TIFF* tif_ = nullptr;
  std::uint64_t* strip_offsets_ = nullptr;  // once a row was read
  std::uint32_t rows_per_strip_ = 0;
  std::uint32_t strips_ = 0;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint8_t orientation_ = 1;
  bool contiguous_ = false;
  bool lab_ = false;
  bool bilevel_ = false, white_is_zero_ = false;
  bool rgba_alpha_ = false;
  ColorType color_ = ColorType::Rgba8;
  GrowingImage* growing_ = nullptr;
  std::uint16_t compression_ = COMPRESSION_NONE, bps_ = 1, spp_ = 1;
};

}  // namespace

std::expected<void, CodecError> bound_tiff_claim(std::span<const std::uint8_t> bytes) {
  // Without libtiff there is nothing to judge by; the other decoder has its own.
  if (const auto& loaded = libtiff.get(); !loaded) return {};
  TiffDecoder decoder(bytes, CodecLimits::alloc_only());
  auto ok = decoder.check_claim();
  // Only a claim the bytes cannot hold is refused here; what libtiff cannot
  // open is for the other decoder to judge.
  if (!ok && ok.error().text.find("data too short") == std::string::npos) return {};
  return ok;
}

DecoderResult open_tiff(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  if (const auto& loaded = libtiff.get(); !loaded) return library_failed(loaded.error());
  auto decoder = std::make_unique<TiffDecoder>(bytes, limits);
  if (auto ok = decoder->open(); !ok) return std::unexpected(ok.error());
  return decoder;
}

}  // namespace quillmere::codec
