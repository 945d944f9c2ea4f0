#pragma once

// The shortcut rows and the file-association section of the settings page.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/formats.hpp"
#include "app/settings_page.hpp"

namespace quillmere {

// Outcomes of a key press in a shortcut field besides a conflicting
// command's id.
inline constexpr std::uint8_t SHORTCUT_UNUSABLE = 18;
inline constexpr std::uint8_t SHORTCUT_DONE = 19;

// Binds the command in the window's copy and commits; returns the id of
// the command already holding the binding (nothing stored), or
// SHORTCUT_DONE. A binding equal to the default removes the entry.
std::uint8_t assign_shortcut(SettingsWindow& state, std::uint8_t command, Binding binding);

// Set while a picker thread runs; a tag click meanwhile goes straight to
// the default-applications settings.
extern std::atomic<bool> PICKER_BUSY;

std::string build_assoc_row(std::size_t index, const FormatGroup& group);
// The element's data-group as an index into groups: an optional "+" and
// digits only, within 64 bits and below the group count.
std::optional<std::size_t> group_for_element(varnikui::UiNode* element, const std::vector<FormatGroup>& groups);

}  // namespace quillmere
