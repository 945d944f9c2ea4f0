// The engine's own drop-down list of a select and the tooltip that shows an
// element's "title". Both are ordinary elements appended to body and styled
// by the user-agent sheet.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

struct UiDocument;
struct UiNode;

// Opens the list under (or above) the select; any open list closes first.
void open_select_popup(UiDocument* doc, UiNode* select);
void close_select_popup(UiDocument* doc);
// The row with class "active", or null.
UiNode* popup_active_row(UiDocument* doc);
// "input" and "change" on the select when the choice changes anything.
void choose_option(UiNode* select, UiNode* option);
// The open list's keys; 1 when consumed.
int popup_key(UiDocument* doc, int32_t key);
// A click that reached p while the list is open.
void popup_choose_row(UiDocument* doc, UiNode* p);
// One wheel notch over the list scrolls whole rows.
float popup_wheel_step(UiNode* popup);
// The largest height of whole rows within `available`.
float popup_fit_height(UiNode* popup, float available);
// The scroll offset nearest `wanted` that starts a row.
float popup_snap_to_row(UiNode* popup, float wanted);

// Called on every pointer move and after scrolling with what lies under the pointer.
void update_tooltip_target(UiDocument* doc, UiNode* p);
// The tooltip timer fired.
void show_tooltip(UiDocument* doc);
void hide_tooltip(UiDocument* doc);
// The element's "title" was set or removed while a tooltip is shown.
void refresh_tooltip_text(UiNode* element);

}  // namespace varnikui
