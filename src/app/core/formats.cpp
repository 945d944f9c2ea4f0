/*
 * Tells what kind of file a path or extension names and whether it can be handled here. The lists
 * are filtered from FORMAT_TABLE by use flag, and the lookups scan those lists. Magick and Pdf
 * also depend on a library probe, which image support and the association groups consult but the
 * path checks do not.
 */
#include "app/formats.hpp"

#include <mutex>
#include <string>

#include "base/utf8.hpp"
#include "boxhaven-archive/registry.hpp"
#include "backend_probe.hpp"

namespace quillmere {

using enum BackendKind;

namespace {

constexpr auto page_rows() {
  std::array<FormatRow, extension_count(PAGE)> rows{};
  std::size_t n = 0;
  for (const FileFormat& format : FORMAT_TABLE)
    for (const FormatExtension& ext : format.extensions)
      if (ext.uses & PAGE)
        rows[n++] = {ext.name, ext.display_name, ext.label_key, format.kind, std::uint8_t(ext.uses & ASSOCIATE ? 1 : 0)};
  return rows;
}

template <std::uint8_t Use>
constexpr auto names() {
  std::array<std::string_view, extension_count(Use)> out{};
  std::size_t n = 0;
  for (const FileFormat& format : FORMAT_TABLE)
    for (const FormatExtension& ext : format.extensions)
      if (ext.uses & Use) out[n++] = ext.name;
  return out;
}

}  // namespace

// Each written size must equal extension_count for its use flag, or the initialiser does not
// compile; a new extension in FORMAT_TABLE means updating the counts it affects.
const std::array<FormatRow, 37> FORMATS = page_rows();
const std::array<std::string_view, 51> ARCHIVE_EXTENSIONS = names<BOOK>();
const std::array<std::string_view, 19> OPEN_DIALOG_EXTENSIONS = names<DIALOG>();

// Only ASCII letters are folded, so "..PnG" is looked up as "png". The result points into FORMATS.
const FormatRow* format_for_extension(std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  std::string lowered(extension);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const FormatRow& row : FORMATS)
    if (row.extension == lowered) return &row;
  return nullptr;
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  // Without this test ".." would find its dot at index 1 and yield an empty extension.
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A leading dot alone does not start an extension: ".cache" has none, while "a.b.c" gives "c"
  // and "a." gives an empty string.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_pdf_path(const std::filesystem::path& path) {
  auto ext = path_extension(path);
  if (!ext || !is_valid_utf8(*ext)) return false;
  const FormatRow* row = format_for_extension(*ext);
  return row && row->kind == Pdf;
}

bool is_archive_path(const std::filesystem::path& path) {
  const std::string ext = boxhaven::lowercase_extension(lossy_utf8(path.native()));
  for (std::string_view a : ARCHIVE_EXTENSIONS)
    if (a == ext) return true;
  return false;
}

bool is_supported_image(std::string_view extension) {
  const FormatRow* row = format_for_extension(extension);
  return row && row->kind != ComicArchive && row->kind != Pdf && backend_available(row->kind);
}

// Each probe runs once even with concurrent callers, and its answer holds for the rest of the run.
bool backend_available(BackendKind kind) {
  switch (kind) {
    case Magick: {
      static std::once_flag once;
      static bool ok = false;
      std::call_once(once, [] { ok = probe_magick_library(); });
      return ok;
    }
    case Pdf: {
      static std::once_flag once;
      static bool ok = false;
      std::call_once(once, [] { ok = probe_pdf_library(); });
      return ok;
    }
    default:
      return true;
  }
}

std::vector<FormatGroup> association_groups_for(bool magick_ok, bool pdf_ok) {
  std::vector<FormatGroup> groups;
  for (const FormatRow& row : FORMATS) {
    if (!row.assoc_listed) continue;
    if ((row.kind == Magick && !magick_ok) || (row.kind == Pdf && !pdf_ok)) continue;
    // Groups keep the order of first appearance: display names A, B, A give a group of two rows
    // and a group of one. front() is valid because a group is created with its first row.
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const FormatGroup& g) { return g.front()->display_name == row.display_name; });
    if (it != groups.end()) {
      it->push_back(&row);
    } else {
      groups.push_back({&row});
    }
  }
  return groups;
}

std::vector<FormatGroup> association_groups() {
  return association_groups_for(backend_available(Magick), backend_available(Pdf));
}

}  // namespace quillmere
