#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

namespace quillmere {

// The whole file in memory, or the errno of the failed open or read.
std::expected<std::vector<std::uint8_t>, int> read_whole_file(const std::filesystem::path& path);

}  // namespace quillmere
