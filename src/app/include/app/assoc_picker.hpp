#pragma once

// The chooser the settings page offers for a file type another program
// holds: the desktop's programs for the type (GIO's list), in a small
// window over the settings window; the one chosen becomes the type's
// default where the desktop reads it. UI thread only.

#include <cstdint>
#include <functional>
#include <string>

class QWindow;

namespace quillmere {

struct PickerRequest {
  std::string extension;  // without the dot
  std::int32_t anchor_x = 0;  // screen pixels, the settings window's centre
  std::int32_t anchor_y = 0;
  QWindow* owner = nullptr;  // the chooser is modal to it
  std::function<void()> chosen;  // after a program was made the default
};

// True when the chooser came up; false, with nothing shown, when there is
// no application to offer or no GUI to show it in. The chooser stays until
// the user answers or `finish_open_with_picker` closes it.
bool run_open_with_picker(PickerRequest request);
// Closes a chooser left open (and its request with it).
void finish_open_with_picker();

}  // namespace quillmere
