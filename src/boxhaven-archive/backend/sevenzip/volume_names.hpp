#pragma once

// Names of split-archive volumes: x.7z.001, x.7z.002, ...

#include <cstdint>
#include <filesystem>
#include <optional>

namespace boxhaven::sz {

// x.7z.001 (or x.7z.0001) → x.7z; none for anything else.
std::optional<std::filesystem::path> first_volume_base(const std::filesystem::path& path);
// (x.7z, 2) → x.7z.002
std::filesystem::path volume_path(const std::filesystem::path& base, std::uint64_t n);

}  // namespace boxhaven::sz
