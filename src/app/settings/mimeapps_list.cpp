/*
 * Edits the text of a mimeapps.list in memory, keeping every line it does not have to touch. The
 * text is split into lines once; lookups and edits both find a type's entries by scanning those
 * lines, and joining them again gives the text to write. Reading and writing files is left to the
 * caller.
 */
#include "mimeapps_list.hpp"

#include <cstddef>
#include <sstream>

namespace quillmere::xdg {

namespace {

// Empty items are skipped, so "a;;b;" gives a and b.
std::vector<std::string> split_list(std::string_view value) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start < value.size()) {
    const auto end = value.find(';', start);
    const auto item = value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!item.empty()) items.emplace_back(item);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return items;
}

// A carriage return is cut at the end too, so lines from a file with CRLF endings still match.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The last line counts with or without its newline; text() ends every line with one, so a missing
// final newline is added.
MimeAppsText::MimeAppsText(std::string_view text) {
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines_.push_back(line);
}

std::vector<std::string> MimeAppsText::defaults(std::string_view type) const {
  const auto at = entries(type);
  if (at.empty()) return {};
  // A key file reader merges repeated groups, and the last entry wins.
  const auto& line = lines_[at.back()];
  return split_list(trim(std::string_view(line).substr(line.find('=') + 1)));
}

// Returns whether the lines changed. Duplicate entries are collapsed even when the effective ids
// already match, and empty ids remove the entry.
bool MimeAppsText::set_defaults(std::string_view type, const std::vector<std::string>& ids) {
  const auto at = entries(type);
  if (at.size() <= 1 && defaults(type) == ids) return false;
  std::string entry;
  if (!ids.empty()) {
    entry = std::string(type) + "=";
    for (const auto& id : ids) entry += id + ";";
  }
  if (!at.empty()) {
    // One entry stays, so that every reader takes the same one.
    for (std::size_t k = at.size(); k-- > 1;) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at[k]));
    if (entry.empty()) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at.front()));
    else lines_[at.front()] = entry;
    return true;
  }
  if (entry.empty()) return false;
  const auto group = find_group();
  if (!group) {
    if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
    lines_.emplace_back("[Default Applications]");
    lines_.push_back(entry);
    return true;
  }
  // After the group's last entry, before any blank lines that end it.
  std::size_t insert = *group + 1;
  // With the group at 4, entries at 5 and 6, a blank line at 7 and the next group at 8, the new
  // entry goes in at 7.
  for (std::size_t i = *group + 1; i < lines_.size() && !trim(lines_[i]).starts_with("["); ++i)
    if (!trim(lines_[i]).empty()) insert = i + 1;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert), entry);
  return true;
}

std::string MimeAppsText::text() const {
  std::string text;
  for (const auto& line : lines_) text += line + "\n";
  return text;
}

std::optional<std::size_t> MimeAppsText::find_group() const {
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (trim(lines_[i]) == "[Default Applications]") return i;
  return std::nullopt;
}

// Gives the indexes in ascending order, which defaults() and set_defaults() rely on. Repeated
// default groups all count; the same key in another group does not.
std::vector<std::size_t> MimeAppsText::entries(std::string_view type) const {
  std::vector<std::size_t> at;
  bool in_group = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto line = trim(lines_[i]);
    if (line.starts_with("[")) {
      in_group = line == "[Default Applications]";
      continue;
    }
    const auto eq = line.find('=');
    if (in_group && eq != std::string_view::npos && trim(line.substr(0, eq)) == type) at.push_back(i);
  }
  return at;
}

}  // namespace quillmere::xdg
