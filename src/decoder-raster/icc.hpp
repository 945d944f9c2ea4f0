#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <span>
#include <string>

namespace quillmere {

// Converts straight RGBA8 pixels from an embedded profile to sRGB in place.
// Never fails the decode: every problem is a debug event and leaves the pixels
// as decoded.
void convert_icc_to_srgb(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                         std::span<const std::uint8_t> profile);

// CIELab to sRGB as Little CMS converts it: for a codec whose samples are
// Lab rather than RGB. Lab relative to another white than D50 (the ICC
// connection space's) is first adapted to D50 (Bradford), as a profile
// connection would.
class LabToSrgb {
 public:
  // `white`: the chromaticity x, y of the Lab values' white; D50 when none.
  static std::expected<LabToSrgb, std::string> make(std::optional<std::pair<float, float>> white = std::nullopt);
  LabToSrgb(LabToSrgb&& other) noexcept;
  LabToSrgb& operator=(LabToSrgb&&) = delete;
  ~LabToSrgb();

  // `pixels` L*, a*, b* triples to RGB in the first three bytes of each
  // 4-byte pixel of `rgba`; the fourth is left as it is.
  // The Lab values may be changed on the way.
  void convert(float* lab, std::uint8_t* rgba, std::size_t pixels) const;

 private:
  LabToSrgb() = default;
  void* context_ = nullptr;
  void* transform_ = nullptr;
  bool adapt_ = false;
  float white_[3] = {};   // XYZ of the source white, Y = 1
  float matrix_[9] = {};  // XYZ under that white to XYZ under D50
};

}  // namespace quillmere
