#pragma once

// Entry names come from archives and cannot be trusted: every extraction
// path passes them through these before touching the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boxhaven-archive/archive.hpp"

namespace boxhaven {

// The name as a relative Linux path ('/' joined, no empty or "." component),
// or `unsafe_path` for a NUL, a ".." component or nothing left. Every other
// byte stays: Linux can store it. A backslash separates folders unless
// `backslash_separates` is false: for names whose separators are already
// '/', where it is part of a name.
Result<std::string> sanitize_entry_path(std::string_view name, bool backslash_separates = true);

// The output folder joined with a sanitized relative path, refused with
// `unsafe_path` when an existing ancestor (a symlink, say) resolves outside it.
Result<std::filesystem::path> resolve_under_root(const std::string& output_dir,
                                                 std::string_view relative);

// Names of selected file entries whose extraction target already exists.
// `backslash_separates` as for sanitize_entry_path, for the listed names.
std::vector<std::string> collect_conflicts(const std::vector<ArchiveEntry>& entries, const std::string& output_dir,
                                           bool keep_paths, const std::vector<std::string>& selected,
                                           bool backslash_separates = true);

// True when `name` is a selected name or lies below one as a folder.
bool entry_selected(std::string_view name, const std::vector<std::string>& selected);

// Requested names (a selection, names to delete) in the listing's terms: one
// that names a listed entry or a folder of them stays as it is; any other is
// read the Windows way, backslashes as slashes. A name holding a backslash as
// a character is thus reached by itself, never by its look-alike.
std::vector<std::string> requested_as_listed(const std::vector<std::string>& requested,
                                             const std::vector<std::string_view>& listed);

// "dir/a.png" -> "dir/a (n).png", the free-name rule of extraction.
std::string numbered_name(std::string_view name, int n);

// An entry's name as read (its host's separator rule applied) beside the
// name it is stored under, which tells two entries apart.
struct ReadName {
  std::string name;
  std::string_view stored;
  bool is_dir = false;
};
// The name an entry is listed, read, extracted and matched under, on every
// engine.
struct ShownName {
  std::string name;
  std::optional<std::string> clashed;  // the read name it was moved from
};
// Distinct stored names that read alike (a lossy decoding, a host's '\\'
// rule) must stay distinct entries, or one is lost on every road: a later
// file gets the first free "(n)" name. Identical stored names (an entry
// stored twice) are left as they are.
std::vector<ShownName> shown_names(std::vector<ReadName> read);

}  // namespace boxhaven
