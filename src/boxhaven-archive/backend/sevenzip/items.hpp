#pragma once

// Per-archive tables read before an extraction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boxhaven-archive/archive.hpp"
#include "com.hpp"

namespace boxhaven::sz {

struct ItemName {
  ItemName(std::string n = {}, bool dir = false) : name(std::move(n)), is_dir(dir) {}

  std::string name;  // as listed: '/' between folders, by the item's host rule
  bool is_dir = false;
  std::optional<std::string> clashed;  // the name it read as, when another item held it
  // A hard link (tar's): its bytes are those of the file it names, the
  // first item of that name, when the archive holds one.
  bool hard_link = false;
  std::optional<std::uint32_t> link_to;
};

struct ItemNameList {
  std::vector<ItemName> items;
  std::vector<std::uint32_t> unreadable;
};

using ItemSizes = std::vector<std::optional<std::uint64_t>>;

// The names every road (list, read, extract, edit) goes by: the host rule,
// then shown_names, so two stored names never become one.
ItemNameList read_item_names(void* archive, const std::string& archive_path, std::uint32_t count);
// (count, names) or the failing result of GetNumberOfItems.
std::expected<std::pair<std::uint32_t, ItemNameList>, HRESULT> list_item_names(void* archive,
                                                                              const std::string& archive_path);
ItemSizes read_item_sizes(void* archive, std::uint32_t count);

// Item `index`'s stored name as read: '\\' is a folder separator only where
// the item was made on a system that separates with it (a ZIP or RAR entry
// from DOS or Windows, as the ZIP reader decides); elsewhere (7z, tar, Unix
// hosts) it is part of the name.
std::string host_rule_name(void* archive, std::uint32_t index, std::string stored);

// Resolves each hard link item to the file it names (`link_to`); `targets`
// holds the engine's link text per item, empty for items that are none.
void resolve_hard_links(std::vector<ItemName>& items, const std::vector<std::string>& targets);
// The engine's hard link text of item `index`; empty for other items.
std::string hard_link_text(void* archive, std::uint32_t index);

// The first file item a requested name reaches: the listed name itself,
// else the name read the Windows way (backslashes as slashes).
std::optional<std::uint32_t> find_file_item(const ItemNameList& names, std::string_view requested);
// Requested names (a selection, names to delete) in the listing's terms, as
// requested_as_listed has them.
std::vector<std::string> requested_in_listing(const ItemNameList& names, const std::vector<std::string>& requested);
// Whether the listed name is a requested one or lies below one as a folder.
bool item_selected(std::string_view listed, const std::vector<std::string>& requested);

// The name given to an item without a path of its own (single-stream formats).
std::string default_item_name(const std::string& archive_path);

}  // namespace boxhaven::sz
