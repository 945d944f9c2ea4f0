#pragma once

// Small path helpers the library's output code shares.

#include <filesystem>
#include <string>
#include <system_error>

namespace boxhaven {

// Whether anything, a dangling link included, is at the path.
inline bool exists_no_follow(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// The last component's bytes as they are; "dir/" names "dir".
inline std::string last_component(const std::filesystem::path& p) {
  std::filesystem::path name = p.filename();
  if (name.empty() && p.has_relative_path()) name = p.parent_path().filename();
  return name.string();
}

// The path with its last component (as last_component sees it) replaced.
inline std::filesystem::path replace_last(const std::filesystem::path& p, const std::string& name) {
  std::filesystem::path base = p;
  if (base.filename().empty() && base.has_relative_path()) base = base.parent_path();
  if (base.filename().empty()) return base / name;
  return base.parent_path() / name;
}

}  // namespace boxhaven
