#include "decoder-magick/magick.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <set>

#include <fmt/format.h>

#include <sys/stat.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/regular_file.hpp"
#include "base/utf8.hpp"
#include "decoder-raster/claim_bound.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

constexpr const char* LIBRARY_NAME = soname::LIBMAGICKWAND;
// Korean texts are developers' and go to the log; the reader gets the
// table's words (and the library's own text where it has one).
log::Logger magick_log() { return log::get("quillmere_decoder_magick"); }

std::string unknown_cause() {
  magick_log().debug("원인을 알 수 없습니다");
  return std::string(tr("error.unknownCause"));
}

struct WandGuard {
  const MagickApi& api;
  MagickWandPtr wand;
  ~WandGuard() { api.destroy_magick_wand(wand); }
};

}  // namespace

std::string MagickError::message() const {
  return std::visit(
      Overload{
          [](const Load& e) {
            return e.text.empty() ? std::string(tr("error.magickLoad")) : fmt::format("{}: {}", tr("error.magickLoad"), e.text);
          },
          [](const Read& e) {
            return e.text.empty() ? std::string(tr("error.magickRead")) : fmt::format("{}: {}", tr("error.magickRead"), e.text);
          },
          [](const TooLarge& e) { return DecodeError::too_large(e.width, e.height).message(); },
          [](const Export& e) { return fmt::format("{}: {}", tr("error.magickExport"), e.text); },
          [](const Raster& e) { return e.error.message(); },
      },
      value);
}

std::filesystem::path magick_folder() { return bundled_library_folder("QUILLMERE_MAGICK_DIR", "magick"); }

void set_magick_environment() {
  const std::filesystem::path folder = magick_folder();
  const std::pair<const char*, std::string> variables[] = {
      {"MAGICK_CODER_MODULE_PATH", (folder / "modules" / "coders").string()},
      {"MAGICK_CONFIGURE_PATH", folder.string()},
  };
  // Only a change writes: once set, a later call is a read like any getenv.
  for (const auto& [name, value] : variables) {
    const char* now = std::getenv(name);
    if (!now || value != now) ::setenv(name, value.c_str(), 1);
  }
}

namespace {

std::string magick_library_path() {
  // Before the library can read them.
  set_magick_environment();
  return bundled_library_path(magick_folder(), LIBRARY_NAME).string();
}
// Loaded by the first caller of magick_api, once per process.
constinit const LazyLibrary<MagickApi> magick_library{magick_library_path};

}  // namespace

std::expected<void, std::string> MagickApi::start(RuntimeLibrary& library) {
  // Optional: an old library starts up by itself.
  const auto genesis = reinterpret_cast<decltype(&::MagickWandGenesis)>(library.find("MagickWandGenesis"));
  if (genesis) genesis();
  auto probed = probe_srgb_colourspace(*this);
  if (!probed) {
    // A library that started up is shut down before it is unloaded, or its
    // start-up state is lost with it.
    const auto terminus = reinterpret_cast<decltype(&::MagickWandTerminus)>(library.find("MagickWandTerminus"));
    if (genesis && terminus) terminus();
    return std::unexpected(std::get<MagickError::Load>(probed.error().value).text);
  }
  srgb = *probed;
  // Process-wide, before any page: a limit ImageMagick does not take leaves
  // the policy file's, which is above ours.
  for (const MagickLimit& limit : MAGICK_LIMITS) (void)set_resource_limit(std::uint32_t(limit.resource), limit.value);
  log::get("quillmere_decoder_magick").debug("ImageMagick 준비됨", {{"dir", magick_folder().string()}, {"srgb", srgb}});
  return {};
}

MagickFileLimits magick_limits_for(std::uint64_t pixels) {
  MagickFileLimits limits{0, 0};
  for (const MagickLimit& limit : MAGICK_LIMITS) {
    if (limit.resource == MagickResource::Area) limits.area = std::min<unsigned long long>(pixels, limit.value);
    if (limit.resource == MagickResource::Memory) limits.memory = limit.value;
  }
  limits.memory = std::min<unsigned long long>(limits.memory, limits.area * MAGICK_PIXEL_BYTES);
  return limits;
}

namespace {

// ImageMagick's limits are the process's: while decodes overlap, all run
// under the largest allowance among them, so none is refused for another's
// file, and none runs above MAGICK_LIMITS.
class FileLimits {
 public:
  FileLimits(const MagickApi& api, std::uint64_t pixels) : api_(api), pixels_(pixels) {
    std::lock_guard lock(mutex_);
    active_.insert(pixels_);
    apply();
  }
  ~FileLimits() {
    std::lock_guard lock(mutex_);
    active_.erase(active_.find(pixels_));
    apply();
  }
  FileLimits(const FileLimits&) = delete;
  FileLimits& operator=(const FileLimits&) = delete;

 private:
  void apply() const {
    const MagickFileLimits limits = magick_limits_for(active_.empty() ? UINT64_MAX : *active_.rbegin());
    (void)api_.set_resource_limit(std::uint32_t(MagickResource::Area), limits.area);
    (void)api_.set_resource_limit(std::uint32_t(MagickResource::Memory), limits.memory);
  }

  const MagickApi& api_;
  std::uint64_t pixels_;
  static inline std::mutex mutex_;
  static inline std::multiset<std::uint64_t> active_;
};

}  // namespace

std::expected<std::uint32_t, MagickError> probe_srgb_colourspace(const MagickApi& api) {
  auto wand = new_wand(api);
  if (!wand) return std::unexpected(wand.error());
  WandGuard guard{api, *wand};
  if (api.read_image_blob(*wand, SRGB_PROBE_PNG.data(), SRGB_PROBE_PNG.size()))
    return api.get_image_colorspace(*wand);
  const std::string why = magick_exception_text(api, *wand);
  magick_log().debug("색공간 보정용 PNG 를 읽지 못했습니다 — 코더 경로를 확인하세요", {{"error", why}});
  return std::unexpected(MagickError::load(why));
}

std::expected<std::reference_wrapper<const MagickApi>, MagickError> magick_api() {
  const auto& loaded = magick_library.get();
  if (loaded) return std::cref(**loaded);
  return std::unexpected(MagickError::load(loaded.error()));
}

bool magick_available() { return magick_api().has_value(); }

bool magick_library_present(const std::filesystem::path& folder) {
  struct stat st{};
  return ::stat(bundled_library_path(folder, LIBRARY_NAME).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool magick_library_present() { return magick_library_present(magick_folder()); }

std::expected<MagickWandPtr, MagickError> new_wand(const MagickApi& api) {
  MagickWandPtr wand = api.new_magick_wand();
  if (!wand) {
    magick_log().debug("wand 를 만들지 못했습니다");
    return std::unexpected(MagickError::load(""));
  }
  return wand;
}

std::string magick_exception_text(const MagickApi& api, MagickWandPtr wand) {
  std::uint32_t severity = 0;
  char* text = api.get_exception(wand, &severity);
  if (!text) return unknown_cause();
  // Delegates' texts (OpenJPEG's) may end in a line break.
  std::string converted(trim_end_space(lossy_utf8(text)));
  api.relinquish_memory(text);
  if (converted.empty()) return unknown_cause();
  return converted;
}

std::expected<DecodedImage, MagickError> decode_magick(std::span<const std::uint8_t> data,
                                                       std::string_view coder) try {
  auto loaded = magick_api();
  if (!loaded) return std::unexpected(loaded.error());
  const MagickApi& api = *loaded;
  // What the header claims, against the bytes, before ImageMagick sizes its
  // pixel cache by it.
  if (auto bound = bound_header_claim(data); !bound)
    return std::unexpected(MagickError::raster(DecodeError::image(bound.error().text, bound.error().fault)));
  const FileLimits limits(api, most_pixels(data));
  auto wand = new_wand(api);
  if (!wand) return std::unexpected(wand.error());
  WandGuard guard{api, *wand};

  // A named coder reads the bytes as its format only.
  if (!coder.empty() && !api.set_format(*wand, std::string(coder).c_str()))
    return std::unexpected(MagickError::read(magick_exception_text(api, *wand)));
  if (!api.read_image_blob(*wand, data.data(), data.size()))
    return std::unexpected(MagickError::read(magick_exception_text(api, *wand)));
  api.set_iterator_index(*wand, 0);  // the first of several layers, pages or frames
  api.auto_orient_image(*wand);
  if (api.get_image_colorspace(*wand) != api.srgb) api.transform_image_colorspace(*wand, api.srgb);

  const std::size_t width = api.get_image_width(*wand);
  const std::size_t height = api.get_image_height(*wand);
  if (width == 0 || height == 0) {
    magick_log().debug("크기가 0 입니다");
    return std::unexpected(MagickError::read(""));
  }
  if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE || std::uint64_t(width) * height > MAX_IMAGE_PIXELS) {
    // Sizes beyond 32 bits cannot be told exactly; they are clamped.
    const auto clamp = [](std::size_t v) { return std::uint32_t(std::min<std::size_t>(v, UINT32_MAX)); };
    return std::unexpected(MagickError::too_large(clamp(width), clamp(height)));
  }

  // Left unwritten: the export writes every byte or fails, and an export
  // ImageMagick cannot make then costs nothing.
  PixelBuffer pixels = uninitialised_pixels(width * height * 4);
  if (!api.export_image_pixels(*wand, 0, 0, width, height, "RGBA", MAGICK_CHAR_PIXEL, pixels.data()))
    return std::unexpected(MagickError::export_failed(magick_exception_text(api, *wand)));
  // A coder may leave the alpha of an image without one unset (TGA does):
  // such an image is opaque.
  if (!api.get_image_alpha_channel(*wand))
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;

  auto image = DecodedImage::from_rgba8(std::uint32_t(width), std::uint32_t(height), std::move(pixels));
  if (!image) return std::unexpected(MagickError::raster(image.error()));
  return std::move(*image);
} catch (const std::bad_alloc&) {
  return std::unexpected(MagickError::raster(DecodeError::io(ENOMEM)));
}

std::expected<std::vector<std::uint8_t>, MagickError> read_magick_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, MAGICK_FILE_LIMIT);
  if (bytes) return std::move(*bytes);
  if (bytes.error().too_big()) {
    magick_log().debug(fmt::format("파일이 너무 큽니다: {}바이트", bytes.error().size));
    return std::unexpected(MagickError::read(std::string(tr("error.tooLarge"))));
  }
  return std::unexpected(MagickError::read(fmt::format("{}: {}", lossy_utf8(path.native()), os_error_text(bytes.error().code))));
}

}  // namespace quillmere
