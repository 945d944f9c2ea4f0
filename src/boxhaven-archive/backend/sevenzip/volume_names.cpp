/*
 * Maps between a split archive's first volume and the base name its volumes share, changing just
 * the last path component.
 */
#include "volume_names.hpp"

#include <fmt/format.h>

namespace boxhaven::sz {

std::optional<std::filesystem::path> first_volume_base(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string ext = name.substr(dot + 1);
  if (ext.size() < 3) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : ext) {
    if (c < '0' || c > '9') return std::nullopt;
    // Past 1 the value stops growing, so a long digit run cannot overflow: "0001" ends at 1,
    // "0012" at 12 and is refused.
    if (value <= 1) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value != 1) return std::nullopt;
  std::filesystem::path base = path;
  base.replace_filename(name.substr(0, dot));
  return base;
}

std::filesystem::path volume_path(const std::filesystem::path& base, std::uint64_t n) {
  std::filesystem::path p = base;
  p.replace_filename(fmt::format("{}.{:03}", base.filename().string(), n));
  return p;
}

}  // namespace boxhaven::sz
