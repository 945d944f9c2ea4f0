/*
 * Settles which language the interface uses. take_lang_options lifts the option out of the
 * argument list and keeps its tag in a mutex-guarded override. choose_language then asks that
 * override, the QUILLMERE_LANG variable and the saved setting in turn, and falls back to the
 * system locale when none of them decides; the result becomes the current language. The option has
 * to be taken before the choice is made, or it has no effect on it.
 */
#include "app/language.hpp"

#include <cstdlib>
#include <mutex>

#include "app/config.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "text-table/text_table.hpp"
#include "vlib/language_tag.hpp"
#include "base/ascii.hpp"

namespace quillmere {

namespace {

std::mutex override_mutex;
std::optional<std::string> LANGUAGE_OVERRIDE;

bool is_lang_option(std::string_view a) { return equal_ascii_nocase(a, "--lang"); }

}  // namespace

void take_lang_options(std::vector<std::string>& args) {
  std::optional<std::string> pending;
  for (std::size_t i = 0; i < args.size();) {
    if (!is_lang_option(args[i])) {
      ++i;
      continue;
    }
    // A next argument with a leading dash is not taken as the value: of --lang --decorated only
    // --lang is removed.
    const bool has_value = i + 1 < args.size() && !args[i + 1].starts_with('-');
    if (has_value) pending = std::string(vlib::normalize_language_tag(args[i + 1]));
    // i stays put, because the erase moves the next unread argument into this position.
    args.erase(args.begin() + std::ptrdiff_t(i), args.begin() + std::ptrdiff_t(i + (has_value ? 2 : 1)));
  }
  if (pending) {
    std::lock_guard lock(override_mutex);
    LANGUAGE_OVERRIDE = std::move(pending);
  }
}

std::optional<std::string> language_override() {
  std::lock_guard lock(override_mutex);
  return LANGUAGE_OVERRIDE;
}

void clear_language_override() {
  std::lock_guard lock(override_mutex);
  LANGUAGE_OVERRIDE.reset();
}

std::optional<std::string> resolve_language_setting(const std::optional<std::string>& explicit_choice) {
  if (explicit_choice) return explicit_choice;
  Settings s = Settings::load();
  // No tag here makes choose_language use the system locale.
  if (s.language == "system") return std::nullopt;
  return s.language;
}

std::size_t choose_language(std::string_view system_locale) {
  std::optional<std::string> explicit_choice = language_override();
  if (!explicit_choice) {
    if (const char* v = std::getenv("QUILLMERE_LANG"); v && is_valid_utf8(v)) explicit_choice = std::string(v);
  }
  const std::optional<std::string> tag = resolve_language_setting(explicit_choice);
  const std::size_t index = language_index(tag ? std::string_view(*tag) : system_locale);
  set_current_language(index);
  log::get("Quillmere").info("언어", {{"lang", LANGUAGE_CODES[index]}, {"os", system_locale}});
  return index;
}

}  // namespace quillmere
