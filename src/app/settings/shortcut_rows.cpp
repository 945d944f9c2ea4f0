// The shortcut rows of the settings page and their message box; still to
// come, so they add nothing yet.

#include "app/settings_page.hpp"

namespace quillmere {

std::string shortcut_rows_html() { return {}; }

void register_shortcut_listeners(varnikui::DocumentHandle&, const SharedSettingsWindow&) {}

void refresh_shortcut_rows(varnikui::DocumentHandle&, const SettingsWindow&) {}

void settings_message_thread(QPointer<QWindow>, std::string) {}

}  // namespace quillmere
