#pragma once

// What App asks of the GPU renderer. The renderer's own code offers it (an
// adapter around the real renderer); tests record the calls.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "decoder-raster/decoded_image.hpp"
#include "renderer/renderer.hpp"

namespace quillmere {

class RendererHost {
 public:
  virtual ~RendererHost() = default;
  // Releases every upload and shows this image under key 0.
  virtual void set_image(const DecodedImage& image) = 0;
  // The same for a shared page image, which lets the renderer keep its
  // upload for a page that comes back. `same_page`: it is the page already
  // on screen at another resolution.
  virtual void set_page_image(const SharedImage& image, bool same_page) {
    (void)same_page;
    set_image(*image);
  }
  // The page on screen while it decodes, its finished rows going up a tile
  // at a time; the decoded page given to set_page_image then takes the
  // upload over. Null drops it.
  virtual void set_growing_image(const std::shared_ptr<GrowingImage>&) {}
  // Whether a frame of these quads would show all of the page in view.
  virtual bool page_in_view_up(std::span<const PageQuad>) { return true; }
  // One slice of a page upload done between frames; true while some remains.
  virtual bool continue_upload() { return false; }
  // The last frame showed reduced a page whose reduced levels are still to
  // make: the next frames' continue_upload makes them.
  virtual bool mips_wanted() const { return false; }
  // Pages the next step may show, to upload ahead (in priority order).
  virtual void preload_images(std::span<const SharedImage>) {}
  // One animation frame in place of what key 0 shows.
  virtual void set_single_image(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) = 0;
  // Keeps the listed uploads and releases the rest; empty releases all.
  virtual void retain_images(std::span<const std::uint64_t> keys) = 0;
  virtual bool software() const = 0;
  virtual bool device_lost() const = 0;

  // Frame drawing. The defaults let a recording double implement only what
  // it checks.
  virtual void upload_image(std::uint64_t, std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) {}
  virtual bool has_upload(std::uint64_t) const { return false; }
  virtual std::expected<void, FrameError> draw_frame(std::span<const PageQuad>, std::span<const Btn>,
                                                     const LayerPlacement&, const LayerPlacement&,
                                                     std::span<const TextPlacement>) {
    return {};
  }
  virtual void resize(std::uint32_t, std::uint32_t) {}
  virtual void reconfigure() {}
  virtual bool is_configured() const { return true; }
  // Caption, icon and overlay text layers. The defaults reach the GPU
  // renderer through gpu(); without one they do nothing.
  virtual bool has_caption_lcd();
  // Replaces the caption layer; `lcd`: per-subpixel coverage (linear format).
  virtual void set_caption_layer(std::string_view label, RgbaView bitmap, bool lcd);
  virtual void set_icon_layer(RgbaView bitmap);
  virtual void set_text_layers(std::span<const RgbaView> views);
  virtual std::uint32_t max_tile() const { return 16384; }
  // The GPU renderer behind the adapter, for textured layers; none in doubles.
  virtual Renderer* gpu() { return nullptr; }
};

}  // namespace quillmere
