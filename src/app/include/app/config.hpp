#pragma once

// The configuration record and its TOML file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

enum class StartFit : std::uint8_t { Window = 0, Original = 1, Width = 2, Height = 3 };
enum class ViewMode : std::uint8_t { Single = 0, DualLtr = 1, DualRtl = 2, Webtoon = 3 };
enum class EndOfList : std::uint8_t { Wrap = 0, Stop = 1, NextBook = 2 };

// Why a change did not reach the file.
struct SaveFailure {
  enum class Kind : std::uint8_t {
    System,   // the system refused: `code` and the path it concerns
    Damaged,  // the file there is damaged and kept as it is (`path`)
    NoPlace,  // no folder to write in (no executable path or no home)
  };
  Kind kind = Kind::System;
  int code = 0;
  std::filesystem::path path;
  // "Permission denied: /path", the system's words (System only).
  std::string text() const;
  bool operator==(const SaveFailure&) const = default;
};
using SaveResult = std::expected<void, SaveFailure>;

struct Settings {
  std::string language = "system";
  StartFit start_fit = StartFit::Window;
  ViewMode view_mode = ViewMode::Single;
  bool fit_upscale = false;
  bool cover_alone = false;
  bool smart_pairs = false;
  bool show_scrollbar = true;
  bool show_minimap = true;
  bool info_exif = true;
  bool show_side_arrows = true;
  EndOfList end_of_list = EndOfList::Stop;
  bool wheel_pages = false;
  bool always_on_top = false;
  bool esc_quits = true;
  bool confirm_delete = true;
  bool resume_last = true;
  bool log_file = false;
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
  std::int32_t window_x = 0;
  std::int32_t window_y = 0;
  bool window_maximized = false;
  std::vector<std::string> recent;
  std::vector<std::string> last_paths;
  std::string last_item;
  std::map<std::string, std::string> keys;  // command config key -> binding text

  bool operator==(const Settings&) const = default;

  static Settings defaults() { return {}; }

  // Defaults when the file is absent, unreadable or damaged.
  static Settings load();
  // With the trust flag: false when the file exists but could not be used,
  // so no write may be based on this copy.
  static std::pair<Settings, bool> load_checked();
  static std::pair<Settings, bool> load_from(const std::filesystem::path& path);
  // As load_from, over text already read from `path`.
  static std::pair<Settings, bool> from_text(std::string_view text, const std::filesystem::path& path);

  // Writes the whole record through a temporary file and a rename; failures
  // are logged and returned. A linked file is written at its target, and the
  // old file's mode is kept.
  SaveResult save() const;
  // As save, to a given configuration path (Quillmere.toml.tmp beside its target).
  SaveResult save_to(const std::filesystem::path& path) const;

  // The one save path for live writers: reloads the file, copies this
  // record's preferences (language .. log_file, keys) into it and writes it
  // only when the file is trusted; window state and lists stay as on disk.
  static SaveResult save_preferences(const Settings& live);

  // "Settings { language: "system", start_fit: Window, ... }".
  std::string debug_text() const;
};

// The text form a save writes.
std::string settings_to_toml(const Settings& s);

std::string_view start_fit_name(StartFit v);
std::string_view view_mode_name(ViewMode v);
std::string_view end_of_list_name(EndOfList v);

// Where the configuration and the log file live: beside the executable when
// that folder is writable and not a system folder, else the user's folders
// by the one rule of base/user_dirs.hpp (none without a home).
std::optional<std::filesystem::path> exe_dir();
std::optional<std::filesystem::path> config_dir();
std::optional<std::filesystem::path> log_dir();
std::optional<std::filesystem::path> config_path();

// Test seam: every later config_dir/log_dir answer is this folder (none:
// the rule again).
void override_config_dir_for_tests(std::optional<std::filesystem::path> dir);
// Test seam: the folders as for a program installed where it may not write.
void place_files_as_installed_for_tests(bool installed);

// Records one opened path at the front of `recent` (fresh copy, trusted only).
void add_recent_file(const std::vector<std::filesystem::path>& opened);
// Drops an entry of `recent` that no longer exists (fresh copy, trusted only).
void remove_recent_file(std::string_view entry);

// The last named component of a path text, else the whole text.
std::string path_label(std::string_view path);

}  // namespace quillmere
