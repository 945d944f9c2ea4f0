#pragma once

// What start-up decides before the event loop runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "vlib/except.hpp"

namespace quillmere {

struct CommandLine {
  bool crash_test = false;
  bool unregister = false;
  bool decorated = false;
  std::vector<std::filesystem::path> paths;  // as given, relative ones too
};

// args[0] is the program. "--lang" and its value are taken out first (into
// the language override); the switches match exactly; other "--" arguments
// are ignored; everything else is a path, kept as bytes.
CommandLine parse_command_line(std::vector<std::string> args);

struct ResumeDecision {
  std::vector<std::filesystem::path> paths;
  std::optional<std::string> resume_name;
  std::optional<std::string> pending_toast;
};

// With no paths given, the last book comes back when it still exists; a
// missing one queues "toast.resumeMissing".
ResumeDecision decide_resume(std::vector<std::filesystem::path> paths, const Settings& settings);

// "toast.resumeMissing" for a path that gave no book: its last named
// component, else the whole text.
std::string resume_missing_toast(std::string_view path);

// The crash reporter's settings for this program.
vlib::ExceptConfig except_config(const std::optional<std::string>& language_override, const std::string& system_locale);

// A real access fault for the reporter to catch: a write into a page mapped
// without access.
[[noreturn]] void crash_test_fault();

// Opens the start-up book into the App and starts the first-image worker on
// its start page. Paths that give no book, or a book with no page at its
// start, are left to the window, which reuses this read.
void open_first_book(App& app);

// The start-up channel, the page's in-flight entry and the first-image
// worker; when no thread starts, the page is asked for the ordinary way.
void start_first_image(App& app, std::uint64_t start);

// Qt's messages into the log, under targets "qt.<category>".
void install_qt_message_bridge();

}  // namespace quillmere
