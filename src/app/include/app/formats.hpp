#pragma once

// Which files are pages and which are books: the format table's views.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "decoder-raster/format_table.hpp"

namespace quillmere {

struct FormatRow {
  std::string_view extension;     // lower case, no dot
  std::string_view display_name;  // grouping key of association_groups
  std::string_view label_key;     // text-table key of the association label
  BackendKind kind;
  std::uint8_t assoc_listed;      // 1 when offered for file association
};

extern const std::array<FormatRow, 37> FORMATS;
extern const std::array<std::string_view, 51> ARCHIVE_EXTENSIONS;
// What the open-file dialog offers, in its order.
extern const std::array<std::string_view, 19> OPEN_DIALOG_EXTENSIONS;

// Leading dots removed, A-Z lowered; the first row with that extension.
const FormatRow* format_for_extension(std::string_view extension);

bool is_pdf_path(const std::filesystem::path& path);
bool is_archive_path(const std::filesystem::path& path);
bool is_supported_image(std::string_view extension);

// ImageMagick and PDFium availability, each probed once per process.
bool backend_available(BackendKind kind);

using FormatGroup = std::vector<const FormatRow*>;
std::vector<FormatGroup> association_groups();
// The grouping under given availability; association_groups() passes the
// process-wide flags.
std::vector<FormatGroup> association_groups_for(bool magick_available, bool pdf_available);

// The extension of a path's last component as the text after its last '.';
// none when the name has no '.', only a leading one, or is "..".
std::optional<std::string> path_extension(const std::filesystem::path& path);

}  // namespace quillmere
