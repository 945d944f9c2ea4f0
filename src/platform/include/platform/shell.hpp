#pragma once

// The desktop's services: locale, opening addresses, showing and trashing
// files.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere {

// The user's locale as a tag ("ko-KR") from LC_ALL, LC_MESSAGES, then LANG
// (an empty variable counts as unset); empty for "C", "POSIX" or none.
std::string system_locale_name();
// The same, reading variables through `getenv` (null: unset).
std::string system_locale_name(const std::function<const char*(const char*)>& getenv);

// Asks the desktop to open the address; a failure is only logged.
void shell_open(std::string_view url);

// Shows the file selected in the file manager, else opens its folder; a
// failure is only logged. Needs a running event loop for the fallback.
void reveal_in_explorer(std::string_view path);

// Moves one file or folder to the user's trash (freedesktop layout). The
// system's reason, and a warning, when it could not be trashed; the file is
// then untouched.
std::expected<void, std::string> move_to_recycle_bin(std::string_view path);

}  // namespace quillmere
