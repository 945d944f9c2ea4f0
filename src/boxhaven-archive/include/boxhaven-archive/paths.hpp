#pragma once

// Entry names come from archives and cannot be trusted: every extraction
// path passes them through these before touching the disk.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "boxhaven-archive/archive.hpp"

namespace boxhaven {

// A harmless relative path ('/' joined, no empty, ".", ".." or reserved
// device component, no control or forbidden character), or `unsafe_path`.
Result<std::string> sanitize_entry_path(std::string_view name);

// The output folder joined with a sanitized relative path, refused with
// `unsafe_path` when an existing ancestor (a symlink, say) resolves outside it.
Result<std::filesystem::path> resolve_under_root(const std::string& output_dir,
                                                 std::string_view relative);

// Names of selected file entries whose extraction target already exists.
std::vector<std::string> collect_conflicts(const std::vector<ArchiveEntry>& entries,
                                           const std::string& output_dir, bool keep_paths,
                                           const std::vector<std::string>& selected);

// True when `name` is a selected name or lies below one as a folder.
bool entry_selected(std::string_view name, const std::vector<std::string>& selected);

}  // namespace boxhaven
