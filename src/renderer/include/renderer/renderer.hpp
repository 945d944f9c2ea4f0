#pragma once

// The GPU renderer of the main window (Vulkan). Page images are drawn as
// textured quads, tiled and mipmapped when large; the control layer is one
// instanced draw; the application icon, the caption and the overlay texts are
// textured layers.
//
// Threads: `Renderer::create` runs on a worker thread of its own; the result
// is then handed to the UI thread, which is its only user from then on.
// `device_lost()` is the one piece shared with other threads.
//
// This header carries no Vulkan or Qt types: the shell reads the xcb
// connection and window id of its main window on the UI thread and passes
// them in a `RendererTarget`.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/rgba.hpp"

struct xcb_connection_t;

namespace quillmere {

struct DecodedImage;
class GrowingImage;

inline constexpr std::uint32_t QUAD_SLOTS = 32;  // page placements per frame
inline constexpr std::uint32_t BTN_SLOTS = 40;   // control instances per frame
// Texture bytes the preloaded pages may hold together.
inline constexpr std::uint64_t PRELOAD_BUDGET = 256ull << 20;

// What to draw into: an X11 window, or an offscreen image (tests, benchmarks,
// and anything that wants the pixels back with `Renderer::read_pixels`).
struct RendererTarget {
  xcb_connection_t* connection = nullptr;  // null: offscreen
  std::uint32_t window = 0;                // xcb_window_t
  std::uint32_t width = 0;                 // client size in physical pixels
  std::uint32_t height = 0;

  static RendererTarget xcb(xcb_connection_t* connection, std::uint32_t window, std::uint32_t width,
                            std::uint32_t height) {
    return {connection, window, width, height};
  }
  static RendererTarget offscreen(std::uint32_t width, std::uint32_t height) {
    return {nullptr, 0, width, height};
  }
  bool is_offscreen() const { return connection == nullptr; }
};

// `message` is the one-line text to show; `cause` the Vulkan detail, if any.
struct RendererError {
  std::string message;
  std::string cause;
  const std::string& display() const { return message; }
};

enum class FrameError { Timeout, Outdated, Lost, OutOfMemory, Other };
std::string_view frame_error_name(FrameError e);

// One placement of an uploaded image in a frame.
// What a page image replaces on screen.
enum class PageSwap : std::uint8_t { NewPage, SamePage };

struct PageQuad {
  std::uint64_t key = 0;
  std::array<float, 4> m{1, 0, 0, 1};  // a, b, c, d: image units (-0.5..0.5) to clip space
  std::array<float, 4> center{};       // x, y in clip space; overview opacity; backdrop grey (linear)
};

enum class UiKind : std::uint32_t {
  Minimize = 0,
  Maximize = 1,
  Restore = 2,
  Close = 3,
  TopBar = 4,
  ChipBackground = 5,
  Scrollbar = 6,
  Open = 7,
  Prev = 8,
  Next = 9,
  ZoomIn = 10,
  ZoomOut = 11,
  Rotate = 13,
  CaptionSettings = 15,
  ViewMenuFallback = 16,
  AppIconSlot = 19,
  ViewModeButton = 20,
  OverviewBorder = 21,
  OverviewViewport = 22,
  OverviewClose = 23,
};

// Param of the bottom-bar buttons.
inline constexpr float P_BTN_CHIP = 0;
inline constexpr float P_BTN_ACTIVE = 1;
inline constexpr float P_BTN_GROUPED = 2;
inline constexpr float P_BTN_GROUPED_DISABLED = 3;

// One element of the control layer.
struct Btn {
  std::array<float, 4> rect{};  // x0, y0 (top), x1, y1 (bottom) in clip space
  std::array<float, 4> p{};     // slot width, height (px), fade, hover (> 1.5: pressed)
  std::uint32_t kind = 0;       // a UiKind number
  float glyph = 0;              // glyph half-size, corner radius, thumb radius... per kind
  float line_hw = 0;            // line half-width, track half-thickness... per kind
  float param = 0;
};

// Where a textured layer goes this frame.
struct LayerPlacement {
  bool visible = false;
  std::array<float, 4> rect{};  // clip space, top first
  float fade = 1;
  float u_max = 1;  // share of the texture width shown, from the left
};

// A text layer's placement; a text layer is drawn when it has one.
struct TextPlacement {
  std::array<float, 4> rect{};
  float fade = 1;
  float u_max = 1;
};

enum class LayerFormat {
  Srgb,    // colour bitmaps, premultiplied
  Linear,  // per-subpixel coverage of an LCD caption
};

// Stores each float's bytes at 4·i; the buffer must hold them all.
void write_f32s(std::span<std::uint8_t> buffer, std::span<const float> values);

class Renderer;

namespace renderer_test {
// Hands an error to the renderer's uncaptured-error handler, as a failed
// Vulkan call would.
void raise_gpu_error(Renderer& renderer, const std::string& text);
}  // namespace renderer_test

// A small texture with its own placement uniform, drawn as one quad.
class TexturedLayer {
 public:
  TexturedLayer(TexturedLayer&&) noexcept;
  TexturedLayer& operator=(TexturedLayer&&) noexcept;
  ~TexturedLayer();

  // Writes the placement into the layer's uniform when the layer is to be
  // drawn: present, visible and fade above 0.001. Returns whether it is.
  static bool write_placement(TexturedLayer* layer, const LayerPlacement& placement);

  std::uint32_t width() const;   // the texture's size (after any cut)
  std::uint32_t height() const;
  const std::string& label() const;

  struct Impl;

 private:
  friend class Renderer;
  explicit TexturedLayer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Sizes the CPU device's rasteriser (LP_NUM_THREADS) by the processors this
// process may run on, unless the user chose. It writes the environment:
// call it while the process has one thread, before any renderer is made.
void set_software_gpu_environment();

class Renderer {
 public:
  // Finds an adapter for the target, opens the device and makes every
  // long-lived GPU object. `software` accepts only a CPU adapter (lavapipe).
  static std::expected<std::unique_ptr<Renderer>, RendererError> create(const RendererTarget& target,
                                                                        bool software);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  bool software() const;         // the adapter is a CPU device
  std::uint32_t max_tile() const;  // largest 2-D texture side
  std::uint32_t quad_stride() const;
  bool has_caption_lcd() const;  // dual-source blending is available
  std::string adapter_name() const;
  // Set when the device is lost; the shell then builds a new renderer.
  const std::shared_ptr<std::atomic<bool>>& device_lost() const;

  // Page images, by image key. Pixels are premultiplied RGBA8, tightly
  // packed; a slice shorter than 4·w·h is refused.
  void upload_image(std::uint64_t key, std::span<const std::uint8_t> pixels, std::uint32_t width,
                    std::uint32_t height);
  void set_image(const DecodedImage& image);  // drops all, uploads under key 0
  void set_single_image(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height);
  void retain_images(std::span<const std::uint64_t> keys);
  std::vector<std::uint64_t> image_keys() const;  // in list order
  std::size_t tile_count(std::uint64_t key) const;  // 0 when the key has no upload

  // Pages uploaded ahead of being shown. Keeps ready exactly the listed
  // images (in priority order) that fit the preload budget, and uploads the
  // first missing one unless an earlier preload is still being uploaded; a
  // later `set_image` or `set_single_image` of one of them shows it without
  // an upload. Preloads are never drawn by themselves.
  void preload_images(std::span<const std::shared_ptr<const DecodedImage>> images);
  // `set_image` of a shared image: once replaced, its upload stays among the
  // preloads (budget allowing) until the next `preload_images` decides.
  // `SamePage`: the image is the page already shown, at another resolution.
  void set_page_image(const std::shared_ptr<const DecodedImage>& image, PageSwap swap = PageSwap::NewPage);
  // A large page image is uploaded in slices, the tiles in view first. Over
  // another page, what was shown stays on screen until the last slice is
  // submitted; over the same page or an empty view, each finished tile is
  // drawn at once. Each call copies one slice; true while some remains (the
  // caller draws a frame and calls again). A new page's first slice waits
  // for the first call: what it builds is judged from the page's own view
  // (the next frame's, or `page_in_view_up`'s aim), not the last page's.
  bool continue_upload();
  bool upload_under_way() const;
  // The rows of uploaded pages are given back to the system off the calling
  // thread: this waits until all handed over so far are (tests, benchmarks).
  void wait_rows_released() const;
  // A page shown at full size or larger has its tiles up with level 0
  // alone; once a frame shows it reduced this is true, and each
  // `continue_upload` makes a share of the levels below until they are up.
  bool mips_wanted() const;
  // A page still decoding, shown as over an empty view: a tile goes up once
  // its rows are done, those in view first. While the next tile waits for
  // rows `continue_upload` is false and the image's listener wakes the
  // caller when they are done. `set_page_image` of the decoded page (the
  // same pixels) takes the upload over where it is; null drops it.
  void set_growing_image(const std::shared_ptr<GrowingImage>& image);
  // Whether a frame of these quads would show every tile of the page in view
  // (true when no page goes up in tiles). Aims the upload at that view, as a
  // frame drawn would, so a caller may hold its frames until this is true.
  bool page_in_view_up(std::span<const PageQuad> quads);
  void set_preload_budget(std::uint64_t bytes);  // applies from the next preload
  std::size_t preloaded_count() const;
  std::uint64_t preloaded_bytes() const;
  bool is_preloaded(const DecodedImage& image) const;

  // Textured layers. A bitmap larger than `max_tile` is cut to it (with a
  // warning) and placed so the kept part shows at its true size; a short
  // pixel slice or a failed allocation gives no layer.
  std::optional<TexturedLayer> create_textured_layer(std::string_view label, std::span<const std::uint8_t> pixels,
                                                     std::uint32_t width, std::uint32_t height, LayerFormat format);
  void set_icon_layer(std::optional<TexturedLayer> layer);
  // `lcd`: the layer holds per-subpixel coverage (made with LayerFormat::Linear).
  void set_caption_layer(std::optional<TexturedLayer> layer, bool lcd);
  bool caption_is_lcd() const;
  void set_text_layers(std::span<const RgbaView> views);  // labelled info0, info1, ...
  std::size_t text_layer_count() const;

  // One frame: pages, control layer, icon, texts, caption. Only while
  // configured.
  std::expected<void, FrameError> draw_frame(std::span<const PageQuad> quads, std::span<const Btn> btns,
                                             const LayerPlacement& icon, const LayerPlacement& caption,
                                             std::span<const TextPlacement> texts);

  // New client size; 0 is ignored (minimised), above `max_tile` refused.
  void resize(std::uint32_t width, std::uint32_t height);
  // Configures the surface again with the stored size (after an outdated
  // or lost surface).
  void reconfigure();
  bool is_configured() const;
  std::uint32_t width() const;  // the configured size
  std::uint32_t height() const;
  bool surface_is_srgb() const;
  std::string surface_format_name() const;

  // Offscreen targets: the last frame as straight-from-the-target RGBA8
  // (sRGB-encoded). Waits for the GPU.
  std::optional<RgbaBitmap> read_pixels();

  struct Impl;

 private:
  friend void renderer_test::raise_gpu_error(Renderer&, const std::string&);
  explicit Renderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere
