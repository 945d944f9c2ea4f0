// The select drop-down list and the tooltip.
#pragma once

namespace varnikui {

struct UiDocument;

void close_select_popup(UiDocument* doc);
void hide_tooltip(UiDocument* doc);
// Takes the shown tooltip's text again from its target's "title".
void refresh_tooltip_text(UiDocument* doc);

}  // namespace varnikui
