/*
 * Turns SVG bytes, plain or gzip-compressed, into premultiplied RGBA pixels. render_svg first
 * makes sure librsvg is loaded, because lib() reads its function table, then prepares the shared
 * font configuration and hands it to the calling thread's Pango map. Unpacking, the UTF-8 check,
 * parsing, sizing and drawing on a cairo surface follow, and the surface's rows are copied into
 * the result. A failing step returns an SvgError, which message() turns into text; render_svg_file
 * only puts the file reading in front.
 */
#include "decoder-svg/svg.hpp"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include <cairo.h>
#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <zlib.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/lazy_library.hpp"
#include "decoder-raster/vector_size.hpp"
#include "base/regular_file.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

// Merges several lambdas into one callable, so std::visit picks the one whose parameter fits the
// held alternative; an alternative without a lambda fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

constexpr const char* LOG_TARGET = "quillmere_decoder_svg";

SvgError parse_error(std::string text) { return {SvgError::Parse{std::move(text)}}; }

// The faces the generic CSS families name. They come before the system's
// own rules, which then resolve each name to an installed face (Arial to a
// metric-compatible one), so SVG text keeps its designed widths.
constexpr const char* GENERIC_FAMILIES = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="pattern"><test name="family"><string>serif</string></test>
    <edit name="family" mode="prepend" binding="same"><string>Times New Roman</string></edit></match>
  <match target="pattern"><test name="family"><string>sans-serif</string></test>
    <edit name="family" mode="prepend" binding="same"><string>Arial</string></edit></match>
  <match target="pattern"><test name="family"><string>cursive</string></test>
    <edit name="family" mode="prepend" binding="same"><string>Comic Sans MS</string></edit></match>
  <match target="pattern"><test name="family"><string>fantasy</string></test>
    <edit name="family" mode="prepend" binding="same"><string>Impact</string></edit></match>
  <match target="pattern"><test name="family"><string>monospace</string></test>
    <edit name="family" mode="prepend" binding="same"><string>Courier New</string></edit></match>
</fontconfig>
)";

// librsvg, with cairo and Pango behind it, is loaded for the first SVG page:
// linked, its libraries cost every start-up a sixth of its time. The
// library's handle also finds what cairo and Pango export.
#define SVG_CALLS(X)                                                                                  \
  X(rsvg_handle_new_from_data) X(rsvg_handle_set_dpi) X(rsvg_handle_get_intrinsic_size_in_pixels)     \
  X(rsvg_handle_get_intrinsic_dimensions) X(rsvg_handle_render_document) X(cairo_image_surface_create) \
  X(cairo_surface_status) X(cairo_create) X(cairo_scale) X(cairo_destroy) X(cairo_surface_flush)       \
  X(cairo_image_surface_get_data) X(cairo_image_surface_get_stride) X(cairo_surface_destroy)           \
  X(pango_cairo_font_map_get_default) X(pango_fc_font_map_get_type) X(pango_fc_font_map_get_config)    \
  X(pango_fc_font_map_set_config) X(g_object_unref) X(g_type_check_instance_is_a)
struct Rsvg {
  QM_LIBRARY_CALLS(SVG_CALLS)
};
constinit const LazyLibrary<Rsvg> rsvg{soname::LIBRSVG};

// Only once render_svg has found the library loaded.
const Rsvg& lib() { return *rsvg; }

FcConfig* svg_fonts = nullptr;  // set once by svg_font_database, never freed

// librsvg lays text out with the calling thread's default Pango font map.
void use_svg_fonts() {
  // This runs on every render, not once, since each thread has its own default map. While
  // svg_fonts is null the map keeps the configuration it already has.
  PangoFontMap* map = lib().pango_cairo_font_map_get_default();
  // The type check through the table: GObject is not linked.
  if (!svg_fonts || !map ||
      !lib().g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(map), lib().pango_fc_font_map_get_type()))
    return;
  auto* fc_map = reinterpret_cast<PangoFcFontMap*>(map);
  if (lib().pango_fc_font_map_get_config(fc_map) != svg_fonts) lib().pango_fc_font_map_set_config(fc_map, svg_fonts);
}

bool is_gzip(std::span<const std::uint8_t> data) { return data.size() >= 2 && data[0] == 0x1f && data[1] == 0x8b; }

std::expected<std::vector<std::uint8_t>, SvgError> gunzip(std::span<const std::uint8_t> data) {
  const SvgError malformed = parse_error("provided data has a malformed GZip content");
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // wrapper.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::unexpected(malformed);
  // The floor of 4096 keeps the buffer non-empty, so the doubling below always makes room.
  std::vector<std::uint8_t> out(std::max<std::size_t>(data.size() * 4, 4096));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = uInt(std::min<std::size_t>(data.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.total_out == out.size()) out.resize(out.size() * 2);
    // total_out is the write offset. The pointer is taken anew on each pass because resize may
    // have moved the buffer.
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = uInt(std::min<std::size_t>(out.size() - zs.total_out, UINT32_MAX));
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    // Only spare room in the output proves that the input ran dry. When the buffer is exactly
    // full, inflate may still hold output, so the loop goes round again with a larger one.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;  // input ended early
  }
  const std::size_t produced = zs.total_out;
  inflateEnd(&zs);
  // Z_STREAM_END is reported only after the trailer's checksum and length have matched, so damaged
  // data does not pass as a short document. Bytes after the first gzip member are ignored.
  if (rc != Z_STREAM_END) return std::unexpected(malformed);
  out.resize(produced);
  return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // These bounds apply to the second byte alone, where the lead byte can narrow them. ED A0 80
    // would be the surrogate U+D800: ED lowers hi to 0x9F, so A0 is refused.
    std::uint8_t lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Must come before the reads of s[i + 1] and beyond, which would otherwise run past a sequence
    // cut off at the end.
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Takes over the error and frees it, so callers must not use their pointer afterwards. The text is
// copied out first, and a null error gives "unknown error".
SvgError from_gerror(GError* error) {
  // librsvg's descriptions end in a line break.
  std::string text(trim_end_space(error && error->message ? error->message : "unknown error"));
  g_clear_error(&error);
  if (text.find("cannot load more than") != std::string::npos && text.find("XML elements") != std::string::npos)
    return parse_error("the maximum number of SVG elements has been reached");
  return parse_error("SVG data parsing failed cause " + text);
}

// The size the document states, in CSS pixels: its width and height, else
// its viewBox, else 100 x 100.
std::pair<float, float> natural_size(RsvgHandle* handle) {
  double w = 0, h = 0;
  // Fails when the width or height cannot be turned into pixels, for example a percentage.
  // Physical units depend on the handle's DPI, so that must be set before: 2in at 96 DPI is 192.
  if (lib().rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) return {float(w), float(h)};
  gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
  RsvgLength lw{}, lh{};
  RsvgRectangle vb{};
  lib().rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
  if (has_vb) return {float(vb.width), float(vb.height)};
  return {100.0f, 100.0f};
}

// The three deleters release through the loaded table, so their owners may exist only after the
// library has loaded.
struct HandleDeleter {
  void operator()(RsvgHandle* h) const { lib().g_object_unref(h); }
};
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { lib().cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { lib().cairo_destroy(c); }
};

}  // namespace

std::string SvgError::message() const {
  return std::visit(
      Overload{
          [](const Io& e) { return fmt::format("{}: {}", tr("error.io"), os_error_text(e.code)); },
          [](const Parse& e) { return fmt::format("{}: {}", tr("error.svgParse"), e.text); },
          [](const BadSize& e) {
            // The shortest form prints 50 as "50" and 1.5 as "1.5", without padding zeros.
            return fmt::format("{}: {}x{}", tr("error.svgBadSize"), shortest_float_text(e.width),
                               shortest_float_text(e.height));
          },
          [](const Alloc& e) { return fmt::format("{}: {}x{}", tr("error.svgAlloc"), e.width, e.height); },
          [](const Raster& e) { return e.error.message(); },
      },
      value);
}

// The static local makes the first caller do the work while concurrent callers wait for it, so
// svg_fonts is written once, before any of them goes on to read it.
const SvgSettings& svg_font_database() {
  // librsvg finds fonts through Pango and fontconfig; preparing fontconfig's
  // cache here keeps that slow scan to the first SVG page.
  static const SvgSettings settings = [] {
    SvgSettings s;
    FcInit();
    FcConfig* config = FcConfigCreate();
    // Order matters: the generic families go in ahead of the system's rules, and fonts are built
    // last because the loaded rules name the directories to scan. The first failure stops the
    // chain and leaves svg_fonts null.
    if (config && FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(GENERIC_FAMILIES), FcTrue) &&
        FcConfigParseAndLoad(config, nullptr, FcTrue) && FcConfigBuildFonts(config)) {
      svg_fonts = config;
    } else if (config) {
      FcConfigDestroy(config);  // the system's configuration then serves as it is
    }
    FcPattern* pattern = FcPatternCreate();
    // FcFontList merges fonts that agree on all listed properties; file plus index keeps the faces
    // of one collection file apart in the count.
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
    // The empty pattern matches every font. A null svg_fonts makes fontconfig list its current
    // configuration instead.
    if (FcFontSet* set = FcFontList(svg_fonts, pattern, objects)) {
      s.font_faces = std::size_t(set->nfont);
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    log::get(LOG_TARGET).debug("SVG 폰트 준비됨", {{"fonts", s.font_faces}});
    return s;
  }();
  return settings;
}

std::expected<DecodedImage, SvgError> render_svg(std::span<const std::uint8_t> data, DecodeTarget target) {
  if (const auto& loaded = rsvg.get(); !loaded) return std::unexpected(parse_error(loaded.error()));
  // Has to precede use_svg_fonts, which reads the svg_fonts pointer set here.
  const SvgSettings& settings = svg_font_database();
  use_svg_fonts();

  // Declared outside the branch because data is pointed at it and is still read when the handle is
  // made.
  std::vector<std::uint8_t> unpacked;
  if (is_gzip(data)) {
    auto inflated = gunzip(data);
    if (!inflated) return std::unexpected(inflated.error());
    unpacked = std::move(*inflated);
    data = unpacked;
  }
  // Checked after unpacking, so both forms meet the same rule. An encoding named in the XML
  // declaration makes no difference.
  if (!valid_utf8(data)) return std::unexpected(parse_error("provided data has not an UTF-8 encoding"));

  // From data, with no base file: librsvg then refuses every external
  // reference (images, style sheets, other documents).
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, HandleDeleter> handle(lib().rsvg_handle_new_from_data(data.data(), data.size(), &error));
  if (!handle) return std::unexpected(from_gerror(error));
  // Set before natural_size, which converts physical units with it.
  lib().rsvg_handle_set_dpi(handle.get(), settings.dpi);

  const auto [w, h] = natural_size(handle.get());
  // NaN, infinite, zero and negative sides all stop here; the sizes are divisors below and in
  // vector_render_size.
  if (!(std::isfinite(w) && w > 0 && std::isfinite(h) && h > 0))
    return std::unexpected(SvgError{SvgError::BadSize{w, h}});
  const RenderSize size = vector_render_size(w, h, target);
  // Checked before the surface is made, so an oversized page costs no allocation.
  if (auto ok = check_image_limits(size.width, size.height); !ok)
    return std::unexpected(SvgError{SvgError::Raster{ok.error()}});

  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      lib().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(size.width), int(size.height)));
  // cairo reports failure through the status of the surface it returns, not through a null
  // pointer.
  if (lib().cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return std::unexpected(SvgError{SvgError::Alloc{size.width, size.height}});
  {
    // The inner scope ends the drawing context before the surface is flushed and its bytes are
    // read.
    std::unique_ptr<cairo_t, ContextDeleter> cr(lib().cairo_create(surface.get()));
    // Each axis has its own scale because the sides were rounded separately. A height of 33.3 at
    // scale 8 gives 266 rows, so y uses 266 / 33.3, about 7.988, and the page fills the surface
    // exactly.
    lib().cairo_scale(cr.get(), double(size.width) / w, double(size.height) / h);
    // In document units, since the scale above already maps them to pixels.
    const RsvgRectangle viewport{0, 0, double(w), double(h)};
    if (!lib().rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error))
      return std::unexpected(from_gerror(error));
  }
  lib().cairo_surface_flush(surface.get());

  // Cairo's ARGB32 is a native-endian word: B, G, R, A bytes here, already
  // premultiplied, which is what the page keeps.
  PixelBuffer pixels;  // every byte copied from the surface below
  try {
    pixels.resize(std::size_t(size.width) * size.height * 4);
  } catch (const std::bad_alloc&) {
    return std::unexpected(SvgError{SvgError::Alloc{size.width, size.height}});
  }
  const std::uint8_t* src = lib().cairo_image_surface_get_data(surface.get());
  // cairo may pad its rows, so source rows advance by stride while the packed result advances by
  // row_bytes.
  const std::size_t stride = std::size_t(lib().cairo_image_surface_get_stride(surface.get()));
  const std::size_t row_bytes = std::size_t(size.width) * 4;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const std::uint8_t* s = src + y * stride;
    std::uint8_t* d = pixels.data() + y * row_bytes;
    for (std::size_t x = 0; x < row_bytes; x += 4) {
      // Swaps red and blue: opaque red is 00 00 FF FF in the surface and becomes FF 00 00 FF.
      // Alpha and the premultiplied values stay as they are.
      d[x] = s[x + 2];
      d[x + 1] = s[x + 1];
      d[x + 2] = s[x];
      d[x + 3] = s[x + 3];
    }
  }
  const std::uint64_t want = std::uint64_t(size.width) * size.height * 4;
  if (pixels.size() != want)
    return std::unexpected(SvgError{SvgError::Raster{DecodeError::pixel_count(pixels.size(), want)}});

  DecodedImage image;
  image.pixels = std::move(pixels);
  image.width = size.width;
  image.height = size.height;
  // The size at the cap, whatever was drawn: a 100x50 page rendered at 800x400 still reports
  // 4096x2048.
  image.full_width = size.full_width;
  image.full_height = size.full_height;
  image.natural_size = std::pair{w, h};
  return DecodedImage::with_info(std::move(image), SourceInfo{"SVG", "RGBA32", true, Compression::Unknown});
}

std::expected<DecodedImage, SvgError> render_svg_file(const std::filesystem::path& path, DecodeTarget target) {
  auto bytes = read_regular_file(path, SVG_FILE_LIMIT);
  if (!bytes) {
    // A file over the limit becomes a Raster error that keeps the reader's details; other failures
    // keep only their error code, for Io.
    if (bytes.error().too_big()) return std::unexpected(SvgError{SvgError::Raster{DecodeError::file_read(bytes.error())}});
    return std::unexpected(SvgError{SvgError::Io{bytes.error().code}});
  }
  return render_svg(*bytes, target);
}

}  // namespace quillmere
