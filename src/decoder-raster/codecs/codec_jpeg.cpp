#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/mapped_file.hpp"
#include "codec_impl.hpp"
#include "decoder-raster/growing_image.hpp"
#include "jpeg_common.hpp"

#include <jerror.h>

namespace quillmere::codec {

namespace {

void on_error_exit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (a stream cut short mid-scan among them) are not errors and are not printed.
void on_output_message(j_common_ptr) {}

class JpegDecoder final : public ImageDecoder {
 public:
  JpegDecoder(std::span<const std::uint8_t> bytes, CodecLimits limits) : bytes_(bytes), limits_(limits) {}
  ~JpegDecoder() override {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }

  std::expected<void, CodecError> open() {
    if (bytes_.empty()) return fail("empty JPEG data");
    if (!read_header()) return failure();
    const std::uint64_t w = cinfo_.image_width, h = cinfo_.image_height;
    if (!limits_.max_pixels) return check_limits(w, h, bytes_per_pixel(color_), limits_);
    // libjpeg writes the pixels straight into the one output buffer, so that
    // buffer is bound by the image limits; libjpeg's own memory keeps the
    // work limit.
    if (w * h > *limits_.max_pixels)
      return too_large(fmt::format("image of {}x{} has more pixels than the reader's limit of {}", w, h, *limits_.max_pixels),
                       w, h);
    CodecLimits sides = limits_;
    sides.max_alloc = UINT64_MAX;
    if (auto ok = check_limits(w, h, 4, sides); !ok) return ok;
    // The buffer is only taken for data that can fill it: a header claiming
    // a huge image over a few bytes fails here rather than after writing
    // gigabytes of grey.
    return bound_by_bytes(jpeg_claim(cinfo_), jpeg_bytes_left(cinfo_));
  }

  RasterFormat format() const override { return RasterFormat::Jpeg; }
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override {
    return {cinfo_.image_width, cinfo_.image_height};
  }

  std::expected<std::optional<std::vector<std::uint8_t>>, CodecError> icc_profile() override {
    JOCTET* data = nullptr;
    unsigned int length = 0;
    if (!read_icc(&data, &length)) return failure();
    if (!data) return std::optional<std::vector<std::uint8_t>>{};
    std::vector<std::uint8_t> profile(data, data + length);
    std::free(data);
    return std::optional<std::vector<std::uint8_t>>(std::move(profile));
  }

  std::optional<std::vector<std::uint8_t>> exif() override {
    for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m; m = m->next) {
      if (m->marker != JPEG_APP0 + 1 || m->data_length < 6) continue;
      if (std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
      return std::vector<std::uint8_t>(m->data + 6, m->data + m->data_length);
    }
    return std::nullopt;
  }

  std::expected<RasterImage, CodecError> decode() override {
    // On every road (thumbnails too), now that the bytes are all there.
    if (auto ok = bound_by_bytes(jpeg_claim(cinfo_), jpeg_bytes_left(cinfo_)); !ok)
      return std::unexpected(ok.error());
    const std::uint32_t w = cinfo_.image_width, h = cinfo_.image_height;
    // libjpeg writes RGBA straight into the final buffer, every byte of it.
    const std::size_t row_bytes = std::size_t(w) * 4;
    // Ended before the buffer goes, whichever way the decode ends.
    struct Ending {
      GrowingImage* image;
      bool whole = false;
      ~Ending() {
        if (image) image->end(whole);
      }
    };
    auto data = alloc_samples_uninit(std::uint64_t(row_bytes) * h);
    Ending ending{growing_};
    if (!data) return std::unexpected(data.error());
    pixel_memory::FaultAhead ahead(data->data(), data->size());
    std::vector<std::uint8_t> cmyk_row(cmyk_ ? std::size_t(w) * 4 : 0);
    if (growing_) growing_->start(data->data(), w, h);
    if (!read_pixels(data->data(), row_bytes, cmyk_row.data(), ahead)) return failure();
    ending.whole = true;
    RasterImage out{color_, std::move(*data), w, h};
    out.rgba8 = true;
    return out;
  }

  bool grow_into(GrowingImage* image) override {
    growing_ = image;
    return image != nullptr;
  }

 private:
  std::unexpected<CodecError> failure() const {
    return fail(errors_.message, errors_.unsupported() ? DecodeError::Fault::Unsupported : DecodeError::Fault::Data);
  }

  bool read_header() {
    errors_.mgr.output_message = on_output_message;
    if (setjmp(errors_.jump)) return false;
    jpeg_create_with_errors(cinfo_, errors_);
    errors_.mgr.output_message = on_output_message;
    created_ = true;
    cinfo_.mem->max_memory_to_use = long(std::min<std::uint64_t>(limits_.work_limit(), LONG_MAX));
    jpeg_span_src(cinfo_, bytes_);
    jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(&cinfo_, TRUE);
    switch (cinfo_.jpeg_color_space) {
      case JCS_GRAYSCALE:
        cinfo_.out_color_space = JCS_EXT_RGBA;  // gray spread to R, G and B by libjpeg
        color_ = ColorType::L8;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        cinfo_.out_color_space = JCS_CMYK;
        cmyk_ = true;
        color_ = ColorType::Rgb8;
        break;
      default:
        cinfo_.out_color_space = JCS_EXT_RGBA;
        color_ = ColorType::Rgb8;
        break;
    }
    return true;
  }

  // Huffman coding spends at least one bit on the DC value of every block,
  // and every MCU holds a block of each component: a stream with fewer bits
  // after its header than MCUs times components ends before the image does.
  // Arithmetic coding has no such floor.
  bool read_icc(JOCTET** data, unsigned int* length) {
    if (setjmp(errors_.jump)) return false;
    if (!jpeg_read_icc_profile(&cinfo_, data, length)) *data = nullptr;
    return true;
  }

  bool read_pixels(std::uint8_t* out, std::size_t row_bytes, std::uint8_t* cmyk_row, pixel_memory::FaultAhead& ahead) {
    if (setjmp(errors_.jump)) return false;
    jpeg_start_decompress(&cinfo_);
    if (cinfo_.output_width != cinfo_.image_width || cinfo_.output_height != cinfo_.image_height ||
        cinfo_.output_components != 4) {
      std::snprintf(errors_.message, sizeof errors_.message, "unexpected JPEG output size");
      errors_.mgr.msg_code = 0;
      std::longjmp(errors_.jump, 1);
    }
    // Adobe writes CMYK inverted; without its marker the values are plain.
    const bool inverted = cinfo_.saw_Adobe_marker;
    while (cinfo_.output_scanline < cinfo_.output_height) {
      std::uint8_t* row = out + std::size_t(cinfo_.output_scanline) * row_bytes;
      JSAMPROW target = cmyk_ ? cmyk_row : row;
      if (jpeg_read_scanlines(&cinfo_, &target, 1) != 1) break;
      ahead.produced(std::size_t(cinfo_.output_scanline) * row_bytes);
      if (!cmyk_) {
        if (growing_) growing_->rows_done(cinfo_.output_scanline);
        continue;
      }
      // Each row goes to RGBA as libjpeg delivers it, while it is in cache.
      for (std::uint32_t x = 0; x < cinfo_.output_width; ++x) {
        unsigned c = cmyk_row[x * 4], m = cmyk_row[x * 4 + 1], y = cmyk_row[x * 4 + 2], k = cmyk_row[x * 4 + 3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        row[x * 4] = std::uint8_t((c * k + 127) / 255);
        row[x * 4 + 1] = std::uint8_t((m * k + 127) / 255);
        row[x * 4 + 2] = std::uint8_t((y * k + 127) / 255);
        row[x * 4 + 3] = 255;
      }
      if (growing_) growing_->rows_done(cinfo_.output_scanline);
    }
    jpeg_finish_decompress(&cinfo_);
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  CodecLimits limits_;
  jpeg_decompress_struct cinfo_{};
  JpegErrors errors_;
  bool created_ = false;
  bool cmyk_ = false;
  GrowingImage* growing_ = nullptr;
  ColorType color_ = ColorType::Rgb8;
};

}  // namespace

bool JpegErrors::unsupported() const {
  switch (mgr.msg_code) {
    case JERR_BAD_PRECISION:
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_ARITH_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
    // Limits of memory, not faults of the data: a large progressive image
    // needs more coefficients than libjpeg may keep.
    case JERR_NO_BACKING_STORE:
    case JERR_OUT_OF_MEMORY: return true;
    default: return false;
  }
}

namespace {

// A megabyte a piece: few calls, and a decoder a piece behind holds little.
constexpr std::size_t SOURCE_PIECE = std::size_t(1) << 20;
const JOCTET FAKE_EOI[2] = {0xFF, JPEG_EOI};

struct SpanSource {
  jpeg_source_mgr pub;
  std::span<const std::uint8_t> bytes;
  std::size_t next = 0;  // the first byte not handed out yet
};

void span_init(j_decompress_ptr) {}
void span_term(j_decompress_ptr) {}

boolean span_fill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<SpanSource*>(cinfo->src);
  if (src->next >= src->bytes.size()) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = FAKE_EOI;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  read_past(src->bytes, src->next);
  const std::size_t n = std::min(SOURCE_PIECE, src->bytes.size() - src->next);
  src->pub.next_input_byte = src->bytes.data() + src->next;
  src->pub.bytes_in_buffer = n;
  src->next += n;
  return TRUE;
}

void span_skip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<SpanSource*>(cinfo->src);
  std::size_t n = std::size_t(count);
  if (n > src->pub.bytes_in_buffer) {
    // Over the pieces not handed out yet, then on as libjpeg's own skip.
    n -= src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
    const std::size_t over = std::min(n, src->bytes.size() - src->next);
    src->next += over;
    n -= over;
    while (n > src->pub.bytes_in_buffer) {
      n -= src->pub.bytes_in_buffer;
      span_fill(cinfo);
    }
  }
  src->pub.next_input_byte += n;
  src->pub.bytes_in_buffer -= n;
}

}  // namespace

void jpeg_span_src(jpeg_decompress_struct& cinfo, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) ERREXIT(&cinfo, JERR_INPUT_EMPTY);  // as jpeg_mem_src refuses it
  auto* src = static_cast<SpanSource*>(
      (*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, sizeof(SpanSource)));
  src->pub.init_source = span_init;
  src->pub.fill_input_buffer = span_fill;
  src->pub.skip_input_data = span_skip;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = span_term;
  src->pub.next_input_byte = nullptr;
  src->pub.bytes_in_buffer = 0;
  src->bytes = bytes;
  src->next = 0;
  cinfo.src = &src->pub;
}

std::size_t jpeg_bytes_left(const jpeg_decompress_struct& cinfo) {
  const auto* src = reinterpret_cast<const SpanSource*>(cinfo.src);
  return src->pub.bytes_in_buffer + (src->bytes.size() - src->next);
}

void jpeg_create_with_errors(jpeg_decompress_struct& cinfo, JpegErrors& errors) {
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = on_error_exit;
  errors.mgr.output_message = on_output_message;
  jpeg_create_decompress(&cinfo);
}

DecoderResult open_jpeg(std::span<const std::uint8_t> bytes, CodecLimits limits) {
  auto decoder = std::make_unique<JpegDecoder>(bytes, limits);
  if (auto ok = decoder->open(); !ok) return std::unexpected(ok.error());
  return decoder;
}

}  // namespace quillmere::codec
