#pragma once

// Test fixtures made by real tools in a scratch folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere::test {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; true when it exits 0. Output goes to the test log.
bool run(const std::string& command);
// A path in single quotes, for a shell command.
std::string q(const std::filesystem::path& p);
// ImageMagick's convert by absolute path (another "convert" may come first in PATH).
inline const char* CONVERT = "/usr/bin/convert";

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A PNG signature, an 8-bit gray IHDR of the given size and an empty IDAT and IEND.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height);
void append_png_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data);
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v);
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// The premultiplied RGBA of pixel (x, y).
std::vector<int> pixel(const DecodedImage& image, std::uint32_t x, std::uint32_t y);

}  // namespace quillmere::test
