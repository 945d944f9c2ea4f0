#pragma once

// Per-archive tables read before an extraction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boxhaven-archive/archive.hpp"
#include "com.hpp"

namespace boxhaven::sz {

struct ItemName {
  std::string name;
  bool is_dir = false;
};

struct ItemNameList {
  std::vector<ItemName> items;
  std::vector<std::uint32_t> unreadable;
};

using ItemSizes = std::vector<std::optional<std::uint64_t>>;

ItemNameList read_item_names(void* archive, const std::string& archive_path, std::uint32_t count);
// (count, names) or the failing result of GetNumberOfItems.
std::expected<std::pair<std::uint32_t, ItemNameList>, HRESULT> list_item_names(void* archive,
                                                                              const std::string& archive_path);
ItemSizes read_item_sizes(void* archive, std::uint32_t count);

std::string normalized_name(std::string_view name);
std::vector<std::string> normalized_names(const std::vector<std::string>& names);

// The name given to an item without a path of its own (single-stream formats).
std::string default_item_name(const std::string& archive_path);

}  // namespace boxhaven::sz
