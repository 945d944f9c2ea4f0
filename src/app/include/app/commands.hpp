#pragma once

// The eighteen bindable commands, the 68 bindable keys and the packed
// binding value (key << 24 | Alt << 16 | Shift << 8 | Ctrl).

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

using Binding = std::uint32_t;

inline constexpr std::uint8_t COMMAND_COUNT = 18;
// prev/next/first/last page, zoom in/out and delete keep their default key.
inline constexpr std::uint32_t FIXED_COMMANDS = 0x200cf;

struct KeyName {
  std::uint8_t code;
  std::string_view name;
};

extern const std::array<KeyName, 68> KEY_NAMES;

struct CommandBinding {
  std::uint8_t command;
  Binding binding;
};

constexpr Binding make_binding(std::uint8_t key, bool ctrl = false, bool shift = false, bool alt = false) {
  return static_cast<Binding>(key) << 24 | static_cast<Binding>(alt) << 16 | static_cast<Binding>(shift) << 8 |
         static_cast<Binding>(ctrl);
}

constexpr bool is_fixed_command(std::uint8_t id) { return id < 32 && (FIXED_COMMANDS >> id & 1u) != 0; }

Binding default_binding(std::uint8_t command);
std::string_view command_config_key(std::uint8_t command);
std::string_view command_label_key(std::uint8_t command);

// The live binding list from the configuration's `keys` map; a value that
// does not parse, or belongs to a fixed command, gives the default.
std::vector<CommandBinding> bindings_from_settings(const std::map<std::string, std::string>& keys);

// "Ctrl+Shift+O"; parses back to the same binding.
std::string binding_text(Binding binding);

}  // namespace quillmere
