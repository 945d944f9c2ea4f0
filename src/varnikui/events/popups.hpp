// The select drop-down list and the tooltip.
#pragma once

namespace varnikui {

struct UiDocument;

void close_select_popup(UiDocument* doc);
void hide_tooltip(UiDocument* doc);

}  // namespace varnikui
