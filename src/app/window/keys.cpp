/*
 * Turns a physical key press into a packed shortcut and looks up its command. A compile-time table
 * maps X keycodes to the program's key codes, so shortcuts follow key position, not layout.
 * pack_binding folds keypad keys and modifiers into one value, which find_binding compares with
 * the configured pairs.
 */
#include "app/keys.hpp"

#include <algorithm>
#include <array>

namespace quillmere {

namespace {

// X keycodes are the kernel's evdev codes plus 8, the same on every
// keyboard layout; the table is indexed by the X keycode.
constexpr std::array<std::uint8_t, 136> build_x11_table() {
  std::array<std::uint8_t, 136> t{};
  // 0 is a real code (the backquote key), so unmapped slots need 255 to stay distinct from it.
  for (auto& v : t) v = 255;
  t[9] = KEY_ESCAPE;
  // Keycode 10 gives digit 1 and 18 gives digit 9; 0 sits after 9 on the keyboard and is set
  // apart.
  for (int i = 0; i < 9; ++i) t[10 + i] = static_cast<std::uint8_t>(KEY_DIGIT_0 + 1 + i);  // 1..9
  t[19] = KEY_DIGIT_0;
  t[20] = KEY_MINUS;
  t[21] = KEY_EQUAL;
  t[22] = 52;  // Backspace
  t[23] = KEY_TAB;
  const char top[] = "QWERTYUIOP";
  // Relies on letter codes being consecutive from KEY_A: keycode 24 is Q, so KEY_A + 16.
  for (int i = 0; i < 10; ++i) t[24 + i] = static_cast<std::uint8_t>(KEY_A + (top[i] - 'A'));
  t[34] = 2;  // [
  t[35] = 3;  // ]
  t[36] = KEY_ENTER;
  const char home[] = "ASDFGHJKL";
  for (int i = 0; i < 9; ++i) t[38 + i] = static_cast<std::uint8_t>(KEY_A + (home[i] - 'A'));
  t[47] = 48;  // ;
  t[48] = 47;  // '
  t[49] = 0;   // `
  t[51] = 1;   // backslash
  const char bottom[] = "ZXCVBNM";
  for (int i = 0; i < 7; ++i) t[52 + i] = static_cast<std::uint8_t>(KEY_A + (bottom[i] - 'A'));
  t[59] = 4;   // ,
  t[60] = 46;  // .
  t[61] = 49;  // /
  t[63] = KEY_NUMPAD_MULTIPLY;
  t[65] = KEY_SPACE;
  for (int i = 0; i < 10; ++i) t[67 + i] = static_cast<std::uint8_t>(159 + i);  // F1..F10
  t[79] = KEY_NUMPAD_0 + 7;
  t[80] = KEY_NUMPAD_0 + 8;
  t[81] = KEY_NUMPAD_0 + 9;
  t[82] = KEY_NUMPAD_SUBTRACT;
  t[83] = KEY_NUMPAD_0 + 4;
  t[84] = KEY_NUMPAD_0 + 5;
  t[85] = KEY_NUMPAD_0 + 6;
  t[86] = KEY_NUMPAD_ADD;
  t[87] = KEY_NUMPAD_0 + 1;
  t[88] = KEY_NUMPAD_0 + 2;
  t[89] = KEY_NUMPAD_0 + 3;
  t[90] = KEY_NUMPAD_0;
  t[91] = KEY_NUMPAD_DECIMAL;
  t[95] = 169;  // F11
  t[96] = 170;  // F12
  t[104] = KEY_NUMPAD_ENTER;
  t[106] = KEY_NUMPAD_DIVIDE;
  t[110] = KEY_HOME;
  t[111] = KEY_ARROW_UP;
  t[112] = KEY_PAGE_UP;
  t[113] = KEY_ARROW_LEFT;
  t[114] = KEY_ARROW_RIGHT;
  t[115] = KEY_END;
  t[116] = KEY_ARROW_DOWN;
  t[117] = KEY_PAGE_DOWN;
  t[118] = 76;  // Insert
  t[119] = KEY_DELETE;
  return t;
}

constexpr auto X11_TABLE = build_x11_table();

}  // namespace

std::optional<std::uint32_t> key_from_x11(std::uint32_t keycode) {
  // The size test must come first, as it guards the index. Gaps such as keycode 50 also give
  // nullopt.
  if (keycode >= X11_TABLE.size() || X11_TABLE[keycode] == 255) return std::nullopt;
  return X11_TABLE[keycode];
}

Binding pack_binding(std::uint32_t key, std::uint32_t modifiers) {
  if (modifiers & MOD_SUPER) return 2;
  // Keypad 3 becomes KEY_DIGIT_0 + 3, so one binding serves both keys; keypad multiply, divide and
  // decimal stay separate.
  if (key >= KEY_NUMPAD_0 && key <= KEY_NUMPAD_0 + 9) key = KEY_DIGIT_0 + (key - KEY_NUMPAD_0);
  else if (key == KEY_NUMPAD_ADD) key = KEY_EQUAL;
  else if (key == KEY_NUMPAD_SUBTRACT) key = KEY_MINUS;
  else if (key == KEY_NUMPAD_ENTER) key = KEY_ENTER;
  // Checked before the cast below, which would wrap 300 to 44.
  if (key > 255 || std::none_of(KEY_NAMES.begin(), KEY_NAMES.end(), [&](const KeyName& k) { return k.code == key; }))
    return 2;
  return make_binding(static_cast<std::uint8_t>(key), (modifiers & MOD_CTRL) != 0, (modifiers & MOD_SHIFT) != 0,
                      (modifiers & MOD_ALT) != 0);
}

std::uint8_t find_binding(std::span<const std::pair<std::uint8_t, std::uint32_t>> bindings, Binding binding) {
  // With duplicate bindings the first in the span wins.
  for (const auto& [command, b] : bindings)
    if (b == binding) return command;
  return 255;
}

}  // namespace quillmere
