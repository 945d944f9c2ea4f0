// The file-association section of the settings page. The sets are read
// when the window opens; the section itself is still to come, so its
// markup, listeners and refresh add nothing yet.

#include "app/file_assoc.hpp"
#include "app/settings_page.hpp"

namespace quillmere {

std::set<std::string> registered_extension_set() {
  const std::vector<std::string> exts = read_registered_extensions();
  return {exts.begin(), exts.end()};
}

std::set<std::string> blocked_extension_set() {
  std::set<std::string> out;
  for (const std::string& ext : read_registered_extensions())
    if (user_choice_is_other(ext)) out.insert(ext);
  return out;
}

std::string association_section_html() { return {}; }

void register_association_listeners(varnikui::DocumentHandle&, const SharedSettingsWindow&) {}

void register_activate_listener(varnikui::DocumentHandle&, const SharedSettingsWindow&) {}

void refresh_association_section(varnikui::DocumentHandle&, const SettingsWindow&) {}

}  // namespace quillmere
