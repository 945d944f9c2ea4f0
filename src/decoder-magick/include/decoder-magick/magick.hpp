#pragma once

// Formats we do not decode ourselves (PSD, JPEG 2000, DDS, PCX, HEIC, AVIF,
// camera raw), read through ImageMagick's MagickWand library. The library is
// loaded at run time, once per process, from vendor/magick beside the
// executable (or QUILLMERE_MAGICK_DIR); a failed load is final for the run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/lazy_library.hpp"
#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

struct MagickError {
  struct Load {
    std::string text;
  };
  struct Read {
    std::string text;
  };
  struct TooLarge {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct Export {
    std::string text;
  };
  struct Raster {
    DecodeError error;
  };

  std::variant<Load, Read, TooLarge, Export, Raster> value;

  static MagickError load(std::string text) { return {Load{std::move(text)}}; }
  static MagickError read(std::string text) { return {Read{std::move(text)}}; }
  static MagickError too_large(std::uint32_t w, std::uint32_t h) { return {TooLarge{w, h}}; }
  static MagickError export_failed(std::string text) { return {Export{std::move(text)}}; }
  static MagickError raster(DecodeError e) { return {Raster{std::move(e)}}; }

  // User text in CURRENT_LANGUAGE.
  std::string message() const;
};

// The MagickWand entry points we call, declared with types of our own (the
// library is never linked, nor its headers read). A wand is an opaque
// pointer; booleans are non-zero for success.
using MagickWandPtr = void*;
using MagickBool = unsigned int;

}  // namespace quillmere

extern "C" {
quillmere::MagickWandPtr NewMagickWand();
quillmere::MagickWandPtr DestroyMagickWand(quillmere::MagickWandPtr);
quillmere::MagickBool MagickReadImageBlob(quillmere::MagickWandPtr, const void*, std::size_t);
quillmere::MagickBool MagickSetFormat(quillmere::MagickWandPtr, const char*);
quillmere::MagickBool MagickGetImageAlphaChannel(quillmere::MagickWandPtr);
quillmere::MagickBool MagickSetIteratorIndex(quillmere::MagickWandPtr, std::ptrdiff_t);
quillmere::MagickBool MagickAutoOrientImage(quillmere::MagickWandPtr);
std::uint32_t MagickGetImageColorspace(quillmere::MagickWandPtr);
quillmere::MagickBool MagickTransformImageColorspace(quillmere::MagickWandPtr, std::uint32_t);
std::size_t MagickGetImageWidth(quillmere::MagickWandPtr);
std::size_t MagickGetImageHeight(quillmere::MagickWandPtr);
quillmere::MagickBool MagickExportImagePixels(quillmere::MagickWandPtr, std::ptrdiff_t, std::ptrdiff_t, std::size_t,
                                              std::size_t, const char*, std::uint32_t, void*);
char* MagickGetException(quillmere::MagickWandPtr, std::uint32_t*);
void* MagickRelinquishMemory(void*);
quillmere::MagickBool MagickSetResourceLimit(std::uint32_t, unsigned long long);
// Optional: only an old library needs starting up and shutting down.
void MagickWandGenesis();
void MagickWandTerminus();
}

namespace quillmere {

// Sample storage of MagickExportImagePixels: 8-bit unsigned.
inline constexpr std::uint32_t MAGICK_CHAR_PIXEL = 1;

// ImageMagick's resources (its ResourceType) that the viewer bounds.
enum class MagickResource : std::uint32_t { Area = 1, Disk = 2, Map = 4, Memory = 5, Width = 9, Height = 10 };

// What ImageMagick may spend on one file, no more than our own codecs may:
// sides above our own limit (so that our size check reports the size), the
// pixel limit, and memory for such an image; no pixel cache on disk or in
// mapped files. No time limit: ImageMagick counts it from the first image
// of the process and ends the process when it runs out.
struct MagickLimit {
  MagickResource resource;
  unsigned long long value;
};
inline constexpr MagickLimit MAGICK_LIMITS[] = {
    {MagickResource::Width, 65536},
    {MagickResource::Height, 65536},
    {MagickResource::Area, MAX_IMAGE_PIXELS},
    {MagickResource::Memory, 3ull << 29},  // 1.5 GiB: a page and the work our codecs may take
    {MagickResource::Map, 0},
    {MagickResource::Disk, 0},
};

// Per file, below those: no more pixels than the file's bytes can make
// (`most_pixels`), and memory for as many at ImageMagick's 16-bit samples
// (four channels and an index).
inline constexpr std::uint64_t MAGICK_PIXEL_BYTES = 10;
struct MagickFileLimits {
  unsigned long long area, memory;
};
MagickFileLimits magick_limits_for(std::uint64_t pixels);

// ImageMagick finds its coder modules and configuration through the
// environment (MAGICK_CODER_MODULE_PATH, MAGICK_CONFIGURE_PATH). A setenv can
// free the array a getenv on another thread is walking, so a program with
// threads calls this before it starts any; loading calls it too,
// where it changes nothing once the variables hold their values.
void set_magick_environment();

// Each entry point as (member, exported name).
#define QM_MAGICK_CALLS(X)                                                                                    \
  X(new_magick_wand, NewMagickWand) X(destroy_magick_wand, DestroyMagickWand)                                 \
  X(read_image_blob, MagickReadImageBlob) X(set_iterator_index, MagickSetIteratorIndex)                       \
  X(auto_orient_image, MagickAutoOrientImage) X(get_image_colorspace, MagickGetImageColorspace)               \
  X(transform_image_colorspace, MagickTransformImageColorspace) X(get_image_width, MagickGetImageWidth)       \
  X(get_image_height, MagickGetImageHeight) X(export_image_pixels, MagickExportImagePixels)                   \
  X(get_exception, MagickGetException) X(relinquish_memory, MagickRelinquishMemory)                           \
  X(set_format, MagickSetFormat) X(get_image_alpha_channel, MagickGetImageAlphaChannel)                       \
  X(set_resource_limit, MagickSetResourceLimit)
struct MagickApi {
  QM_LIBRARY_CALLS(QM_MAGICK_CALLS)
  std::uint32_t srgb = 0;  // the colourspace ImageMagick gives a plain RGB PNG

  // Starts the library once its calls are bound, and probes it; a library
  // that fails is shut down again before it is closed.
  std::expected<void, std::string> start(RuntimeLibrary& library);
};

// A 1x1 RGB PNG of one red pixel, for the colourspace probe.
inline constexpr std::array<std::uint8_t, 69> SRGB_PROBE_PNG = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,                    // signature
    0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',                     // IHDR
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00,
    0x90, 0x77, 0x53, 0xDE,                                            // CRC
    0x00, 0x00, 0x00, 0x0C, 'I',  'D',  'A',  'T',                     // IDAT
    0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00,
    0xC9, 0xFE, 0x92, 0xEF,                                            // CRC
    0x00, 0x00, 0x00, 0x00, 'I',  'E',  'N',  'D',                     // IEND
    0xAE, 0x42, 0x60, 0x82,                                            // CRC
};

// The colourspace value ImageMagick reports for SRGB_PROBE_PNG.
std::expected<std::uint32_t, MagickError> probe_srgb_colourspace(const MagickApi& api);

// The loaded library, or Load with the stored detail. The first call loads;
// it sets process environment variables, so make it before other threads
// may read the environment.
std::expected<std::reference_wrapper<const MagickApi>, MagickError> magick_api();
bool magick_available();
// Whether the library's file is where the load looks (or in `folder`),
// without loading it: what start-up asks, so that the first page that needs
// the library opens it.
bool magick_library_present();
bool magick_library_present(const std::filesystem::path& folder);

// A new wand, or Load "wand 를 만들지 못했습니다".
std::expected<MagickWandPtr, MagickError> new_wand(const MagickApi& api);

// The wand's current exception text, or "원인을 알 수 없습니다" when there is none.
std::string magick_exception_text(const MagickApi& api, MagickWandPtr wand);

// The first image of a file's bytes, upright and in sRGB. No SourceInfo.
// ImageMagick picks its coder by the content, or, given `coder` (a format
// without a signature, named by the page's name), reads with that one. A
// header whose claim its bytes cannot hold (PSD, DDS, PCX, OpenEXR, TIFF,
// and content our own codecs read under any name) is refused before
// ImageMagick sees it, as a data error of the raster kind.
std::expected<DecodedImage, MagickError> decode_magick(std::span<const std::uint8_t> data,
                                                       std::string_view coder = {});

// The largest file the page loader hands to ImageMagick (512 MiB).
inline constexpr std::uint64_t MAGICK_FILE_LIMIT = 536870912;

// A page file's bytes for decode_magick: larger files are refused from their
// metadata, before anything is read.
std::expected<std::vector<std::uint8_t>, MagickError> read_magick_file(const std::filesystem::path& path);

}  // namespace quillmere
