#pragma once

// Physical key codes as App sees them, the translation from the X server's
// keycodes, and the packing of a press into a Binding.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "app/commands.hpp"

namespace quillmere {

// Codes outside KEY_NAMES that App handles itself.
inline constexpr std::uint32_t KEY_SPACE = 62;
inline constexpr std::uint32_t KEY_ARROW_DOWN = 79;
inline constexpr std::uint32_t KEY_ARROW_LEFT = 80;
inline constexpr std::uint32_t KEY_ARROW_RIGHT = 81;
inline constexpr std::uint32_t KEY_ARROW_UP = 82;
inline constexpr std::uint32_t KEY_NUMPAD_0 = 84;  // .. KEY_NUMPAD_0 + 9
inline constexpr std::uint32_t KEY_NUMPAD_ADD = 94;
inline constexpr std::uint32_t KEY_NUMPAD_DECIMAL = 99;
inline constexpr std::uint32_t KEY_NUMPAD_DIVIDE = 100;
inline constexpr std::uint32_t KEY_NUMPAD_ENTER = 101;
inline constexpr std::uint32_t KEY_NUMPAD_MULTIPLY = 109;
inline constexpr std::uint32_t KEY_NUMPAD_SUBTRACT = 113;
inline constexpr std::uint32_t KEY_ESCAPE = 114;
// Bindable keys App names in code.
inline constexpr std::uint32_t KEY_HOME = 75;
inline constexpr std::uint32_t KEY_END = 73;
inline constexpr std::uint32_t KEY_PAGE_UP = 78;
inline constexpr std::uint32_t KEY_PAGE_DOWN = 77;
inline constexpr std::uint32_t KEY_DELETE = 72;
inline constexpr std::uint32_t KEY_ENTER = 57;
inline constexpr std::uint32_t KEY_TAB = 63;
inline constexpr std::uint32_t KEY_DIGIT_0 = 5;  // .. KEY_DIGIT_0 + 9
inline constexpr std::uint32_t KEY_EQUAL = 15;
inline constexpr std::uint32_t KEY_MINUS = 45;
inline constexpr std::uint32_t KEY_A = 19;  // .. KEY_A + 25
// A press whose physical key is not known.
inline constexpr std::uint32_t KEY_UNIDENTIFIED = 0xFFFFFFFFu;

// Modifier bits of Modifiers::state.
inline constexpr std::uint32_t MOD_SHIFT = 1;
inline constexpr std::uint32_t MOD_CTRL = 2;
inline constexpr std::uint32_t MOD_ALT = 4;
inline constexpr std::uint32_t MOD_SUPER = 8;

// An X keycode (evdev code + 8) as one of the codes above or KEY_NAMES';
// none for keys App has no use for.
std::optional<std::uint32_t> key_from_x11(std::uint32_t keycode);

// The press as a Binding; 2 when it cannot be bound (Super held, a key
// outside KEY_NAMES). Keypad digits, plus, minus and Enter count as their
// main-block keys.
Binding pack_binding(std::uint32_t key, std::uint32_t modifiers);

// The command holding the binding, the lowest id first; 255 when none.
std::uint8_t find_binding(std::span<const std::pair<std::uint8_t, std::uint32_t>> bindings, Binding binding);

}  // namespace quillmere
