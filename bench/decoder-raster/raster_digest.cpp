// Prints one line per file and target: the decode's size, labels and a digest
// of its pixels (every frame). Two builds that print the same lines decoded
// the same pixels, so a speed change can be checked against any set of images.
//   bench_raster_digest [--fill BYTE] [--grow] FILE...
//                                 each file at full size, fit 1000x700 and fit 300x200;
//                                 --fill fills every pixel buffer with BYTE first, so
//                                 two runs with different bytes show a byte left unwritten;
//                                 --grow hands each decode a growing image, so that the
//                                 roads that publish rows are the ones digested
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>

#include "decoder-raster/growing_image.hpp"
#include "decoder-raster/raster.hpp"

namespace {

// FNV-1a, 64-bit: enough to tell two buffers apart here.
std::uint64_t digest(std::span<const std::uint8_t> bytes, std::uint64_t h = 1469598103934665603ull) {
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  using quillmere::DecodeTarget;
  const DecodeTarget targets[] = {DecodeTarget::full(), DecodeTarget::fit(1000, 700), DecodeTarget::fit(300, 200)};
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--fill") == 0) {
    quillmere::pixel_memory::fill_handed_out(std::atoi(argv[2]));
    first = 3;
  }
  bool grow = false;
  if (argc > first && std::strcmp(argv[first], "--grow") == 0) grow = true, ++first;
  for (int i = first; i < argc; ++i) {
    for (const DecodeTarget& target : targets) {
      for (bool spread : {false, true}) {
        quillmere::GrowingImage growing;
        auto image = quillmere::decode_raster(std::filesystem::path(argv[i]), target, spread, grow ? &growing : nullptr);
        if (!image) {
          std::printf("%s %s %d: error %s\n", argv[i], target.debug_text().c_str(), spread,
                      image.error().message().c_str());
          continue;
        }
        std::uint64_t h = digest(image->pixels);
        // Frames as kept: each one's change and where it lies.
        std::size_t frames = 0;
        if (image->animation)
          for (const auto& f : image->animation->frames) {
            const std::uint32_t rect[] = {f.x, f.y, f.width, f.height};
            h = digest({reinterpret_cast<const std::uint8_t*>(rect), sizeof rect}, digest(f.pixels, h));
            ++frames;
          }
        std::printf("%s %s %d: %ux%u full %ux%u %s %s %d frames %zu %016llx\n", argv[i], target.debug_text().c_str(),
                    spread, image->width, image->height, image->full_width, image->full_height,
                    image->info ? image->info->format.c_str() : "-", image->info ? image->info->pixel_format.c_str() : "-",
                    image->info ? int(image->info->compression) : -1, frames, (unsigned long long)h);
      }
    }
  }
  return 0;
}
