#pragma once

// Native popup menus built from plain records. UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <QPoint>

class QMenu;

namespace quillmere {

struct MenuItem {
  struct Separator {};
  struct Item {
    std::string label;
    std::uint32_t id = 0;  // 0 is reserved for "nothing chosen"
    bool enabled = true;
    bool checked = false;
  };
  struct Submenu {
    std::vector<MenuItem> items;
    std::string label;
  };
  std::variant<Separator, Item, Submenu> entry;

  static MenuItem separator() { return {Separator{}}; }
  static MenuItem item(std::string label, std::uint32_t id, bool enabled = true, bool checked = false) {
    return {Item{std::move(label), id, enabled, checked}};
  }
  static MenuItem submenu(std::string label, std::vector<MenuItem> items) {
    return {Submenu{std::move(items), std::move(label)}};
  }
};

// Appends the entries in order, submenus recursively; each item's id goes
// into its action's data. A submenu without entries is greyed.
void append_menu_items(QMenu& menu, std::span<const MenuItem> items);

// Shows a popup menu without a nested event loop. `at`: the menu's
// bottom-right corner lands there; absent: it opens at the cursor (to its
// left when right to left). `chosen` gets the item's id, or 0 when the menu
// was dismissed, from a queued call after the menu has hidden.
void show_popup_menu(std::span<const MenuItem> items, std::optional<QPoint> at, bool right_to_left,
                     std::function<void(std::uint32_t)> chosen);

}  // namespace quillmere
