#pragma once

// The desktop side of file associations: the freedesktop.org files that
// decide which program opens a MIME type. Private to file_assoc.cpp.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file_rewrite.hpp"

namespace quillmere::xdg {

inline constexpr std::string_view DESKTOP_ID = "quillmere.desktop";

// Colon-separated XDG_CURRENT_DESKTOP, lower-cased.
std::vector<std::string> current_desktops();

// The default the desktop applies to the type now: the first installed
// program listed for it, searching the lists in the freedesktop order.
std::optional<std::string> current_default(std::string_view mime_type);

// The per-desktop choice (~/.config/{desktop}-mimeapps.list), which wins
// over ours; none when no such list names an installed program.
std::optional<std::string> desktop_choice(std::string_view mime_type);
// Takes our entry out of the per-desktop lists.
void remove_desktop_choice(std::string_view mime_type);

// ~/.config/mimeapps.list [Default Applications].
void put_default_first(std::string_view mime_type, std::string_view desktop_id);

// The program the user chose for the type: first in each per-desktop list
// that gives the type to another program, and in ~/.config/mimeapps.list.
void choose_default(std::string_view mime_type, std::string_view desktop_id);

// A file of the user's that could not be written, and new text staged
// beside a file's target: the one rewrite of base/file_rewrite.hpp.
using WriteFailure = RewriteFailure;
using StagedFile = StagedRewrite;

class MimeAppsList;
// Several types' defaults in ~/.config/mimeapps.list, read once and written
// once by save() (only when something changed).
class DefaultsEdit {
 public:
  DefaultsEdit();
  ~DefaultsEdit();
  DefaultsEdit(const DefaultsEdit&) = delete;
  DefaultsEdit& operator=(const DefaultsEdit&) = delete;
  void put_first(std::string_view mime_type, std::string_view desktop_id);
  bool remove(std::string_view mime_type, std::string_view desktop_id);
  // Writes the new list beside the old one, so that a list that cannot be
  // replaced is known before anything else changes; save() then puts it in place.
  std::expected<void, WriteFailure> stage();
  std::expected<void, WriteFailure> save();

 private:
  std::unique_ptr<MimeAppsList> list_;
  std::optional<StagedFile> staged_;
};

void write_desktop_entry(std::string_view name, std::string_view exe, const std::vector<std::string>& mime_types);
void remove_desktop_entry();

struct OwnMimeType {
  std::string ext;
  std::string comment;
};
// ~/.local/share/mime/packages/quillmere.xml; removed when empty.
void write_mime_package(const std::vector<OwnMimeType>& types);

// "\"{exe}\" %f" with the desktop-entry quoting and escaping.
std::string exec_line(std::string_view exe);

void run_cache_updates();
void open_default_apps();

// Runs `work` on a thread of its own when asked. Asks that come while it
// runs are answered by one more run after it: several coalesce into one,
// and none is lost. The thread starts with the first ask.
class CoalescingWorker {
 public:
  CoalescingWorker(std::string thread_name, std::function<void()> work);
  ~CoalescingWorker();  // finishes what was asked, then stops
  CoalescingWorker(const CoalescingWorker&) = delete;
  CoalescingWorker& operator=(const CoalescingWorker&) = delete;

  void request();
  // Returns once everything asked before the call has run.
  void wait_idle();
  std::uint64_t runs() const;

 private:
  void loop();

  std::string name_;
  std::function<void()> work_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
  bool running_ = false;
  bool stopping_ = false;
  std::uint64_t runs_ = 0;
  std::thread thread_;
};

// The user's MIME and desktop-entry caches, rebuilt in the background.
void request_cache_rebuild();
void wait_for_cache_rebuild();

}  // namespace quillmere::xdg
