/*
 * Maps the viewer's commands to keyboard shortcuts and converts shortcuts to text and back. Two
 * constant tables drive it: one pairs key codes with key names, the other gives a command its
 * settings key, label key and default binding. Text from the settings goes through
 * parse_binding(), and bindings_from_settings() keeps the default where that text is absent or
 * unreadable. binding_text() goes the other way with the same names. Nothing here holds changing
 * state, so there is no order of calls to keep.
 */
#include "app/commands.hpp"

#include <optional>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace quillmere {

// Key codes follow the window layer's physical-key numbering (see the
// shell's key packing); only this table and the packing have to agree.
const std::array<KeyName, 68> KEY_NAMES = {{
    {19, "A"},  {20, "B"},  {21, "C"},  {22, "D"},  {23, "E"},  {24, "F"},  {25, "G"},
    {26, "H"},  {27, "I"},  {28, "J"},  {29, "K"},  {30, "L"},  {31, "M"},  {32, "N"},
    {33, "O"},  {34, "P"},  {35, "Q"},  {36, "R"},  {37, "S"},  {38, "T"},  {39, "U"},
    {40, "V"},  {41, "W"},  {42, "X"},  {43, "Y"},  {44, "Z"},  {5, "0"},   {6, "1"},
    {7, "2"},   {8, "3"},   {9, "4"},   {10, "5"},  {11, "6"},  {12, "7"},  {13, "8"},
    {14, "9"},  {159, "F1"}, {160, "F2"}, {161, "F3"}, {162, "F4"}, {163, "F5"}, {164, "F6"},
    {165, "F7"}, {166, "F8"}, {167, "F9"}, {168, "F10"}, {169, "F11"}, {170, "F12"}, {75, "Home"},
    {73, "End"}, {78, "PageUp"}, {77, "PageDown"}, {76, "Insert"}, {72, "Delete"}, {52, "Backspace"}, {63, "Tab"},
    {57, "Enter"}, {15, "+"},  {45, "-"},  {2, "["},   {3, "]"},   {48, ";"},  {47, "'"},
    {4, ","},   {46, "."},  {49, "/"},  {1, "\\"},  {0, "`"},
}};

namespace {

// These two codes must equal those of the Home and End rows in KEY_NAMES, or parse_binding()
// refuses the wrong keys.
constexpr std::uint8_t KEY_HOME = 75;
constexpr std::uint8_t KEY_END = 73;

struct CommandRow {
  std::string_view config_key;
  std::string_view label_key;
  Binding binding;
};

// A row's position is its command id, so inserting or moving a row renumbers the commands behind
// it. The second argument of make_binding() is Ctrl: code 33 is O, hence O opens a file and Ctrl+O
// a folder.
constexpr std::array<CommandRow, COMMAND_COUNT> COMMANDS = {{
    {"prev_page", "shortcut.prevPage", make_binding(78)},
    {"next_page", "shortcut.nextPage", make_binding(77)},
    {"first_page", "shortcut.firstPage", make_binding(75)},
    {"last_page", "shortcut.lastPage", make_binding(73)},
    {"prev_book", "shortcut.prevBook", make_binding(78, true)},
    {"next_book", "shortcut.nextBook", make_binding(77, true)},
    {"zoom_in", "shortcut.zoomIn", make_binding(15)},
    {"zoom_out", "shortcut.zoomOut", make_binding(45)},
    {"fit_window", "menu.fitWindow", make_binding(6)},
    {"fit_original", "menu.fitOriginal", make_binding(7)},
    {"fit_width", "menu.fitWidth", make_binding(8)},
    {"fit_height", "menu.fitHeight", make_binding(9)},
    {"rotate", "shortcut.rotate", make_binding(36)},
    {"info", "shortcut.info", make_binding(63)},
    {"fullscreen", "shortcut.fullscreen", make_binding(57)},
    {"open_file", "shortcut.open", make_binding(33)},
    {"open_folder", "shortcut.openFolder", make_binding(33, true)},
    {"delete", "shortcut.delete", make_binding(72)},
}};

// Takes a decoded code point, not a byte: U+00A0 and U+3000 span several bytes in UTF-8.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The result is a view into the caller's text, which has to outlive it. Text of spaces alone gives
// an empty view.
std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(s, next))) break;
    begin = next;
  }
  // The text is decoded forwards, so the end is the position after the last non-space seen. For "
  // a b ", begin is 1, a sets end to 2, the inner space leaves it, b sets it to 4, and "a b"
  // remains.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    const char32_t c = next_code_point(s, pos);
    if (!is_unicode_space(c)) end = pos;
  }
  return s.substr(begin, end - begin);
}

std::optional<Binding> parse_binding(std::string_view text) {
  const std::string_view value = trim_unicode_space(text);
  std::string_view key_name;
  std::string_view modifiers;
  // A lone plus needs its own case: splitting at the last plus would leave an empty key name.
  if (value == "+") {
    key_name = value;
  } else if (value.size() >= 2 && value.ends_with("++")) {
    // "Ctrl++" ends in a separator and the plus key, giving modifiers "Ctrl".
    key_name = "+";
    modifiers = value.substr(0, value.size() - 2);
  } else if (const auto plus = value.rfind('+'); plus != std::string_view::npos) {
    key_name = value.substr(plus + 1);
    modifiers = value.substr(0, plus);
  } else {
    key_name = value;
  }

  std::optional<std::uint8_t> key;
  for (const auto& row : KEY_NAMES) {
    if (equal_ascii_nocase(row.name, key_name)) {
      key = row.code;
      break;
    }
  }
  // Also reached by "Ctrl+", whose key name is empty, and by "Ctrl + A", because spaces around an
  // inner plus stay part of the name.
  if (!key) return std::nullopt;

  bool ctrl = false, shift = false, alt = false;
  std::size_t start = 0;
  // Empty modifiers still pass through once and yield an empty piece. Such pieces are skipped, so
  // "+A" reads as plain A, while an unknown word rejects the whole text.
  while (start <= modifiers.size()) {
    const std::size_t end = modifiers.find('+', start);
    const std::string_view piece =
        modifiers.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) {
      if (equal_ascii_nocase(piece, "ctrl")) ctrl = true;
      else if (equal_ascii_nocase(piece, "shift")) shift = true;
      else if (equal_ascii_nocase(piece, "alt")) alt = true;
      else return std::nullopt;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Ctrl+Home and Ctrl+End are taken by the viewer itself.
  if ((*key == KEY_HOME || *key == KEY_END) && ctrl) return std::nullopt;
  return make_binding(*key, ctrl, shift, alt);
}

}  // namespace

// at() throws std::out_of_range for an id past the table; the two lookups below behave the same.
Binding default_binding(std::uint8_t command) { return COMMANDS.at(command).binding; }
std::string_view command_config_key(std::uint8_t command) { return COMMANDS.at(command).config_key; }
std::string_view command_label_key(std::uint8_t command) { return COMMANDS.at(command).label_key; }

// The list holds one entry per command in id order, so an id is also its index in the list.
std::vector<CommandBinding> bindings_from_settings(const std::map<std::string, std::string>& keys) {
  std::vector<CommandBinding> list;
  list.reserve(COMMAND_COUNT);
  for (std::uint8_t id = 0; id < COMMAND_COUNT; ++id) {
    Binding binding = default_binding(id);
    // A fixed command keeps its default even if the settings name a key for it.
    if (!is_fixed_command(id)) {
      if (const auto it = keys.find(std::string(command_config_key(id))); it != keys.end()) {
        if (const auto parsed = parse_binding(it->second)) binding = *parsed;
      }
    }
    list.push_back({id, binding});
  }
  return list;
}

// The modifiers sit in the three low bytes and the key code in the top one: 78 on top with a
// nonzero lowest byte gives "Ctrl+PageUp".
std::string binding_text(Binding binding) {
  std::string text;
  if (binding & 0xFFu) text += "Ctrl+";
  if (binding >> 8 & 0xFFu) text += "Shift+";
  if (binding >> 16 & 0xFFu) text += "Alt+";
  const auto code = static_cast<std::uint8_t>(binding >> 24);
  for (const auto& row : KEY_NAMES) {
    if (row.code == code) {
      text += row.name;
      return text;
    }
  }
  // "?" is no key name, so parse_binding() would not read this text back.
  text += "?";
  return text;
}

}  // namespace quillmere
