#pragma once

// What App asks of the GPU renderer. The renderer's own code offers it (an
// adapter around the real renderer); tests record the calls.

#include <cstdint>
#include <span>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

class RendererHost {
 public:
  virtual ~RendererHost() = default;
  // Releases every upload and shows this image under key 0.
  virtual void set_image(const DecodedImage& image) = 0;
  // One animation frame in place of what key 0 shows.
  virtual void set_single_image(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) = 0;
  // Keeps the listed uploads and releases the rest; empty releases all.
  virtual void retain_images(std::span<const std::uint64_t> keys) = 0;
  virtual bool software() const = 0;
  virtual bool device_lost() const = 0;
};

}  // namespace quillmere
