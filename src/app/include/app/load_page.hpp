#pragma once

// One page of a book turned into a picture or the one text the user sees.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/book.hpp"
#include "decoder-raster/decoded_image.hpp"
#include "decoder-raster/growing_image.hpp"

namespace quillmere {

// The picture, or an error text already worded for the user.
using DecodeResult = std::expected<DecodedImage, std::string>;

// Set by the UI thread when the page is no longer wanted.
using DecodeStop = std::shared_ptr<std::atomic<bool>>;

// Blocking; safe on several threads at once; never fails other than by its
// text. Once `stop` is set, an archive member's read ends early where the
// engine allows it and no decode starts; the caller drops that answer.
// `growing` is handed to the raster decode (see decode_raster).
DecodeResult load_page(const PageSource& source, const std::string& name, bool still_only, DecodeTarget target,
                       const DecodeStop& stop = {}, GrowingImage* growing = nullptr);

// A page file through ImageMagick, read within its limit; bytes with the
// page's name (a member's, or a file's), which names the coder of a format
// without a signature.
DecodeResult decode_magick_file(const std::filesystem::path& path);
DecodeResult decode_magick_bytes(std::span<const std::uint8_t> bytes, std::string_view name = {});

// Whether the leading bytes are one of the formats handed to ImageMagick.
bool magick_signature_allowed(std::span<const std::uint8_t> head);

// The ImageMagick decoder behind decode_magick_*: bytes and the coder to
// read them with (empty: ImageMagick picks by content) -> picture or the
// user text. The default is the MagickWand decoder, which answers
// "error.magickLoad" while the library cannot be loaded; tests put in others.
using MagickDecoder = std::function<DecodeResult(std::span<const std::uint8_t>, std::string_view)>;
void set_magick_decoder(MagickDecoder decoder);  // an empty function restores the default

// Test seam: runs inside the decoder guard just before dispatch.
void set_decode_hook_for_tests(std::function<void()> hook);

}  // namespace quillmere
