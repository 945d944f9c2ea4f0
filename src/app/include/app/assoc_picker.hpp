#pragma once

// The per-type default-application chooser the settings page offers for a
// type another program holds. No Linux desktop lets a program bring up
// such a chooser for one type and drive it, so the picker always reports
// that it could not, and the page opens the desktop's default-applications
// settings instead.

#include <cstdint>
#include <string>

namespace quillmere {

struct PickerRequest {
  std::string extension;  // without the dot
  std::int32_t anchor_x = 0;  // screen pixels, the settings window's centre
  std::int32_t anchor_y = 0;
};

// True when the chooser came up; false before anything is created here.
bool run_open_with_picker(PickerRequest request);
// Closes what an earlier pick left open; a pick here leaves nothing.
void finish_open_with_picker();

}  // namespace quillmere
