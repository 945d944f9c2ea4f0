#pragma once

// Where the program may write for the user: the one rule every writer
// asks (settings, log, registry, associations, icons, MIME data).
// An XDG value counts only when absolute (the base-directory rules ignore
// a relative one); without a usable HOME the password database's home is
// used; with neither there is no place, and nothing is written. Never the
// current folder, never a shared one such as /tmp.

#include <cerrno>
#include <filesystem>
#include <optional>

namespace quillmere {

enum class UserDir { Config, Data, State };

// The errno-style code of a write that had nowhere to go.
inline constexpr int NO_USER_DIR = ENOMEDIUM;

// The user's home: HOME when absolute and a folder, else the password
// database's home when absolute and a folder; none otherwise.
std::optional<std::filesystem::path> user_home();

// $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_STATE_HOME when absolute, else
// ~/.config, ~/.local/share, ~/.local/state; none without a home, which is
// logged once per run.
std::optional<std::filesystem::path> user_dir(UserDir which);

// Test seam: the password database's answer (none = it has no entry).
// Without a call the real database is asked.
void override_password_home_for_tests(std::optional<std::filesystem::path> home);
void use_password_database_for_tests();

}  // namespace quillmere
