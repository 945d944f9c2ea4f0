#pragma once

// The desktop's programs for one MIME type, as GIO lists them. Private to
// the open-with picker; kept apart so that GLib's headers meet no Qt ones.

#include <string>
#include <vector>

namespace quillmere {

struct OfferedApp {
  std::string id;         // the desktop entry, "eog.desktop"
  std::string name;       // its display name
  std::string icon_name;  // a theme icon, or
  std::string icon_path;  // an image file; both empty without an icon
};

// The recommended programs first, then every other one for the type; each
// desktop entry once. Empty when the desktop knows none.
std::vector<OfferedApp> applications_for_type(const std::string& mime_type);

}  // namespace quillmere
