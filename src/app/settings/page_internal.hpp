#pragma once

// Between the page build and the controls' listeners.

#include "app/settings_page.hpp"

namespace quillmere {

// The page's listener table, in registration order.
void register_page_listeners(varnikui::DocumentHandle& page, const SharedSettingsWindow& state);

}  // namespace quillmere
