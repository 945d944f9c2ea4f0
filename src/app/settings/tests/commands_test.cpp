/*
 * Checks how stored shortcut texts become bindings and how bindings become text again. A helper
 * stores one text for one command, runs the map through bindings_from_settings and picks that
 * command's binding from the list. It relies on the list being in command order, which the first
 * test proves. The others cover accepted and refused spellings, commands that cannot be rebound,
 * and the round trip of the named keys.
 */
#include "app/commands.hpp"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

constexpr std::uint8_t KEY_O = 33, KEY_PLUS = 15, KEY_HOME = 75, KEY_END = 73;

Binding bound(const std::string& command, const std::string& value) {
  const auto list = bindings_from_settings({{command, value}});
  for (std::uint8_t id = 0; id < COMMAND_COUNT; ++id)
    if (command_config_key(id) == command) return list[id].binding;
  ADD_FAILURE() << "no command " << command;
  return 0;
}

TEST(Bindings, EmptyMapGivesTheDefaultsInCommandOrder) {
  const auto list = bindings_from_settings({});
  ASSERT_EQ(list.size(), COMMAND_COUNT);
  for (std::uint8_t id = 0; id < COMMAND_COUNT; ++id) {
    EXPECT_EQ(list[id].command, id);
    EXPECT_EQ(list[id].binding, default_binding(id));
  }
  // The key code sits in the top byte, the modifiers below it: key 33 with flag 1 is 0x21000001.
  EXPECT_EQ(default_binding(0), Binding{78} << 24);
  EXPECT_EQ(default_binding(16), (Binding{33} << 24 | 1));
}

TEST(Bindings, ParsingTable) {
  // A refused text leaves the command its default, so rows that expect `open_default` are the
  // refused spellings.
  const Binding open_default = default_binding(15);
  struct Case {
    const char* value;
    Binding expected;
  } cases[] = {
      {"ctrl+shift+o", make_binding(KEY_O, true, true)},
      {"CTRL+SHIFT+O", make_binding(KEY_O, true, true)},
      {" \t Ctrl+Shift+O \u3000", make_binding(KEY_O, true, true)},
      {"Ctrl + O", open_default},  // key name starts with a blank
      {"Ctrl++", make_binding(KEY_PLUS, true)},
      {"+", make_binding(KEY_PLUS)},
      {"Shift+", open_default},
      {"Win+O", open_default},
      {"Cmd+O", open_default},
      {"Ctrl+Home", open_default},
      {"Ctrl+Shift+End", open_default},
      {"Shift+Home", make_binding(KEY_HOME, false, true)},
      {"alt+ctrl+ctrl+end", open_default},
      {"Alt+End", make_binding(KEY_END, false, false, true)},
      {"pagedown", make_binding(77)},
      {"`", make_binding(0)},
  };
  for (const auto& c : cases) EXPECT_EQ(bound("open_file", c.value), c.expected) << c.value;
}

TEST(Bindings, FixedCommandsIgnoreStoredValues) {
  for (const char* command : {"prev_page", "zoom_in", "delete"}) {
    const auto list = bindings_from_settings({{command, "Ctrl+Q"}});
    for (const auto& entry : list)
      if (command_config_key(entry.command) == command) {
        EXPECT_EQ(entry.binding, default_binding(entry.command));
      }
  }
}

TEST(Bindings, TextParsesBackToTheSameBinding) {
  EXPECT_EQ(binding_text(default_binding(4)), "Ctrl+PageUp");
  EXPECT_EQ(binding_text(make_binding(KEY_PLUS, true)), "Ctrl++");
  EXPECT_EQ(binding_text(make_binding(KEY_PLUS)), "+");
  EXPECT_EQ(binding_text(make_binding(200, false, true)), "Shift+?");
  for (const auto& key : KEY_NAMES) {
    // The three low bits stand for Ctrl, Shift and Alt, so 5 is Ctrl+Alt. Ctrl with Home or End is
    // skipped, as the parser refuses it.
    for (int mods = 0; mods < 8; ++mods) {
      const Binding b = make_binding(key.code, mods & 1, mods & 2, mods & 4);
      if ((key.code == KEY_HOME || key.code == KEY_END) && (mods & 1)) continue;
      EXPECT_EQ(bound("rotate", binding_text(b)), b) << binding_text(b);
    }
  }
}

}  // namespace
}  // namespace quillmere
