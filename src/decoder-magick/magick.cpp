#include "decoder-magick/magick.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>

#include <fmt/format.h>

#include <sys/stat.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/regular_file.hpp"
#include "base/utf8.hpp"
#include "text-table/text_table.hpp"
#include "vlib/except.hpp"

namespace quillmere {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

constexpr const char* LIBRARY_NAME = "libMagickWand-6.Q16.so.6";
constexpr const char* UNKNOWN_CAUSE = "원인을 알 수 없습니다";

std::filesystem::path library_folder() {
  if (const char* dir = std::getenv("QUILLMERE_MAGICK_DIR")) return std::filesystem::path(dir);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) return exe.parent_path() / "vendor" / "magick";
  return std::filesystem::path("vendor") / "magick";
}

template <class T>
bool resolve(void* module, const char* name, T& slot, std::string& error) {
  dlerror();
  void* address = dlsym(module, name);
  if (!address) {
    const char* why = dlerror();
    error = fmt::format("\"{}\\0\": {}", name, why ? "dlsym failed" : "dlsym failed, but system did not report the error");
    return false;
  }
  slot = reinterpret_cast<T>(address);
  return true;
}

struct WandGuard {
  const MagickApi& api;
  MagickWandPtr wand;
  ~WandGuard() { api.destroy_magick_wand(wand); }
};

// Set once, by the first caller of magick_api.
struct MagickState {
  std::optional<MagickApi> api;
  std::string failure;  // the Load detail when api is empty
};

const MagickState& magick_state() {
  static const MagickState state = [] {
    MagickState s;
    auto loaded = MagickApi::load();
    if (loaded) {
      s.api = *loaded;
    } else {
      s.failure = std::get<MagickError::Load>(loaded.error().value).text;
    }
    return s;
  }();
  return state;
}

}  // namespace

std::string MagickError::message() const {
  return std::visit(
      Overload{
          [](const Load& e) { return fmt::format("{}: {}", tr("error.magickLoad"), e.text); },
          [](const Read& e) { return fmt::format("{}: {}", tr("error.magickRead"), e.text); },
          [](const TooLarge& e) { return DecodeError::too_large(e.width, e.height).message(); },
          [](const Export& e) { return fmt::format("{}: {}", tr("error.magickExport"), e.text); },
          [](const Raster& e) { return e.error.message(); },
      },
      value);
}

std::expected<MagickApi, MagickError> MagickApi::load() {
  const std::filesystem::path folder = library_folder();
  // setenv is not safe against concurrent getenv: this runs once, from the
  // start-up probe, before other threads exist. Both stay set for the run.
  setenv("MAGICK_CODER_MODULE_PATH", (folder / "modules" / "coders").c_str(), 1);
  setenv("MAGICK_CONFIGURE_PATH", folder.c_str(), 1);

  std::filesystem::path path = folder / LIBRARY_NAME;
  // A name without a slash would make dlopen search the system's library path.
  if (path.native().find('/') == std::string::npos) path = std::filesystem::path(".") / path;
  dlerror();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    if (why) return std::unexpected(MagickError::load(fmt::format("{}: dlopen failed ({})", path.string(), why)));
    return std::unexpected(
        MagickError::load(fmt::format("{}: dlopen failed, but system did not report the error", path.string())));
  }

  std::string error;
  MagickWandGenesisFn genesis = nullptr;
  dlerror();
  if (void* address = dlsym(module, "MagickWandGenesis")) {
    genesis = reinterpret_cast<MagickWandGenesisFn>(address);
    genesis();
  }

  MagickApi api;
  api.module = module;
  const bool ok = resolve(module, "NewMagickWand", api.new_magick_wand, error) &&
                  resolve(module, "DestroyMagickWand", api.destroy_magick_wand, error) &&
                  resolve(module, "MagickReadImageBlob", api.read_image_blob, error) &&
                  resolve(module, "MagickSetIteratorIndex", api.set_iterator_index, error) &&
                  resolve(module, "MagickAutoOrientImage", api.auto_orient_image, error) &&
                  resolve(module, "MagickGetImageColorspace", api.get_image_colorspace, error) &&
                  resolve(module, "MagickTransformImageColorspace", api.transform_image_colorspace, error) &&
                  resolve(module, "MagickGetImageWidth", api.get_image_width, error) &&
                  resolve(module, "MagickGetImageHeight", api.get_image_height, error) &&
                  resolve(module, "MagickExportImagePixels", api.export_image_pixels, error) &&
                  resolve(module, "MagickGetException", api.get_exception, error) &&
                  resolve(module, "MagickRelinquishMemory", api.relinquish_memory, error);
  // A library that started up is shut down before it is unloaded, or its
  // start-up state is lost with it.
  auto unload = [&] {
    if (genesis) {
      if (void* address = dlsym(module, "MagickWandTerminus")) reinterpret_cast<MagickWandGenesisFn>(address)();
    }
    vlib::tracked_dlclose(module);
  };
  if (!ok) {
    unload();
    return std::unexpected(MagickError::load(std::move(error)));
  }

  auto srgb = probe_srgb_colourspace(api);
  if (!srgb) {
    unload();
    return std::unexpected(srgb.error());
  }
  api.srgb = *srgb;
  log::get("quillmere_decoder_magick").debug("ImageMagick 준비됨", {{"dir", folder.string()}, {"srgb", api.srgb}});
  return api;
}

std::expected<std::uint32_t, MagickError> probe_srgb_colourspace(const MagickApi& api) {
  auto wand = new_wand(api);
  if (!wand) return std::unexpected(wand.error());
  WandGuard guard{api, *wand};
  if (api.read_image_blob(*wand, SRGB_PROBE_PNG.data(), SRGB_PROBE_PNG.size()))
    return api.get_image_colorspace(*wand);
  return std::unexpected(MagickError::load("색공간 보정용 PNG 를 읽지 못했습니다 — 코더 경로를 확인하세요: " +
                                           magick_exception_text(api, *wand)));
}

std::expected<std::reference_wrapper<const MagickApi>, MagickError> magick_api() {
  const MagickState& state = magick_state();
  if (state.api) return std::cref(*state.api);
  return std::unexpected(MagickError::load(state.failure));
}

bool magick_available() { return magick_api().has_value(); }

std::expected<MagickWandPtr, MagickError> new_wand(const MagickApi& api) {
  MagickWandPtr wand = api.new_magick_wand();
  if (!wand) return std::unexpected(MagickError::load("wand 를 만들지 못했습니다"));
  return wand;
}

std::string magick_exception_text(const MagickApi& api, MagickWandPtr wand) {
  std::uint32_t severity = 0;
  char* text = api.get_exception(wand, &severity);
  if (!text) return UNKNOWN_CAUSE;
  // Delegates' texts (OpenJPEG's) may end in a line break.
  std::string converted(trim_end_space(lossy_utf8(text)));
  api.relinquish_memory(text);
  if (converted.empty()) return UNKNOWN_CAUSE;
  return converted;
}

std::expected<DecodedImage, MagickError> decode_magick(std::span<const std::uint8_t> data) try {
  auto loaded = magick_api();
  if (!loaded) return std::unexpected(loaded.error());
  const MagickApi& api = *loaded;
  auto wand = new_wand(api);
  if (!wand) return std::unexpected(wand.error());
  WandGuard guard{api, *wand};

  if (!api.read_image_blob(*wand, data.data(), data.size()))
    return std::unexpected(MagickError::read(magick_exception_text(api, *wand)));
  api.set_iterator_index(*wand, 0);  // the first of several layers, pages or frames
  api.auto_orient_image(*wand);
  if (api.get_image_colorspace(*wand) != api.srgb) api.transform_image_colorspace(*wand, api.srgb);

  const std::size_t width = api.get_image_width(*wand);
  const std::size_t height = api.get_image_height(*wand);
  if (width == 0 || height == 0) return std::unexpected(MagickError::read("크기가 0 입니다"));
  if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE || std::uint64_t(width) * height > MAX_IMAGE_PIXELS) {
    // Sizes beyond 32 bits cannot be told exactly; they are clamped.
    const auto clamp = [](std::size_t v) { return std::uint32_t(std::min<std::size_t>(v, UINT32_MAX)); };
    return std::unexpected(MagickError::too_large(clamp(width), clamp(height)));
  }

  PixelBuffer pixels(width * height * 4, 0);
  if (!api.export_image_pixels(*wand, 0, 0, width, height, "RGBA", MAGICK_CHAR_PIXEL, pixels.data()))
    return std::unexpected(MagickError::export_failed(magick_exception_text(api, *wand)));

  auto image = DecodedImage::from_rgba8(std::uint32_t(width), std::uint32_t(height), std::move(pixels));
  if (!image) return std::unexpected(MagickError::raster(image.error()));
  return std::move(*image);
} catch (const std::bad_alloc&) {
  return std::unexpected(MagickError::raster(DecodeError::io(ENOMEM)));
}

std::expected<std::vector<std::uint8_t>, MagickError> read_magick_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, MAGICK_FILE_LIMIT);
  if (bytes) return std::move(*bytes);
  if (bytes.error().too_big()) return std::unexpected(MagickError::read(fmt::format("파일이 너무 큽니다: {}바이트", bytes.error().size)));
  return std::unexpected(MagickError::read(fmt::format("{}: {}", lossy_utf8(path.native()), os_error_text(bytes.error().code))));
}

}  // namespace quillmere
