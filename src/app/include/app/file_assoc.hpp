#pragma once

// The viewer as the current user's handler of its file types. The registry
// layer holds the record of what was changed (and what to give back on
// removal); the desktop's own files (the .desktop entry, mimeapps.list,
// the shared MIME database) are kept in step with it after every change.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.hpp"

namespace quillmere {

inline constexpr std::string_view PROGID_PREFIX = "Quillmere.";
inline constexpr std::string_view FILE_ASSOC_KEY = "Software\\Quillmere\\FileAssoc";

struct AssocIcon {
  std::string_view ext;
  std::uint16_t id;
};

struct AssocAlias {
  std::string_view ext;
  std::string_view target;
};

extern const std::array<AssocIcon, 24> ASSOC_ICONS;
extern const std::array<AssocAlias, 3> ASSOC_ALIASES;

using AssocError = registry::RegError;
template <typename T>
using AssocResult = std::expected<T, AssocError>;

// What the settings page shows of the associations.
struct AssociationState {
  std::set<std::string> registered;
  std::set<std::string> blocked;
  // Why the last change could not be saved, in the system's words; none
  // once a change went through.
  std::optional<std::string> failure;
};

// The changes made on this thread while one is alive reach the registry
// file and the desktop's files once, when the outermost one finishes; the
// desktop's caches are then rebuilt in the background. Every operation
// below opens one of its own, so a lone call is a batch of one.
class AssociationBatch {
 public:
  AssociationBatch();
  ~AssociationBatch();  // finishes, when not done yet
  AssociationBatch(const AssociationBatch&) = delete;
  AssociationBatch& operator=(const AssociationBatch&) = delete;
  // Stores the registry changes (the outermost; inner ones succeed at once)
  // and brings the desktop's files in step with what was stored.
  AssocResult<void> finish();

 private:
  bool outermost_ = false;
  bool finished_ = false;
};

AssocResult<std::string> current_exe_string();
// Tests stand in for a moved executable; none restores the real one.
void override_exe_for_tests(std::optional<std::string> exe);

std::string association_label(std::string_view ext);
std::string default_icon_value(std::string_view exe, std::string_view ext);
std::vector<std::string> read_registered_extensions();

AssocResult<void> register_extension(std::string_view ext);
AssocResult<void> unregister_extension(std::string_view ext);
AssocResult<void> unregister_all_extensions();

AssocResult<void> register_application_key();
void remove_application_key();
AssocResult<std::string> application_key_path();
void delete_key_if_empty(std::string_view path);

bool user_choice_names_us(std::string_view progid, std::string_view key_path);
bool user_choice_is_other(std::string_view ext);

// Walks [it, end) and stops after the first extension whose entries no
// longer match `exe` and the current language.
std::optional<std::string> next_stale_extension(std::vector<std::string>::const_iterator& it,
                                                std::vector<std::string>::const_iterator end,
                                                std::string_view exe);
void refresh_stale_associations();

void apply_association_changes(AssociationState& state, const std::vector<std::string>& exts, bool on);

// The desktop's default-applications settings, when the desktop has one.
void open_default_apps();
// Asks for the user's MIME and desktop-entry caches to be rebuilt, on a
// thread of their own (once for a batch); failures are ignored.
void notify_associations_changed();
// Returns once every rebuild asked for so far has run.
void wait_for_association_caches();

// The MIME type the desktop knows the extension by, or ours
// ("application/x-quillmere-{ext}") when it knows none.
std::string mime_type_for_extension(std::string_view ext);

}  // namespace quillmere
