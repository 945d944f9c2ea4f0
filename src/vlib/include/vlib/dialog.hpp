#pragma once

// The message box with a checkbox and a link, and the update notice bar.
// Both are Qt widgets that live on the UI thread; callers may be on any
// thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QPointer>
#include <QRect>
#include <QWindow>

#include "vlib/basics.hpp"

class QDialog;
class QWidget;

namespace vlib {

enum class MessageIcon : std::uint8_t { None = 0, Information = 1, Warning = 2, Error = 3, Question = 4 };

struct MessageLink {
  std::string text;  // shown as the link
  std::string url;   // opened on activation
};

struct MessageOptions {
  QWindow* owner = nullptr;  // used only while visible and not minimised
  std::string title;
  std::string heading;  // first paragraph, may be empty
  std::string text;     // second paragraph, may be empty
  std::optional<std::string> checkbox;
  std::optional<MessageLink> link;
  bool ok_only = false;  // OK alone, else Yes and No
  bool topmost = false;
  bool default_second = false;  // No is the default of a Yes/No box
  std::optional<std::string> yes_text, no_text;  // in place of the toolkit's own
  bool set_foreground = false;
  MessageIcon icon = MessageIcon::None;
};

struct MessageResult {
  bool accepted = false;  // OK or Yes; always true for an OK-only box
  bool checked = false;   // the checkbox when the box closed
};

// Shows the box on the UI thread and waits until it is closed. Called on
// another thread it posts the box there and blocks only the caller; on the
// UI thread it runs the box's own loop. Kind "show_failed" without a
// QApplication.
std::expected<MessageResult, VLibError> show_message(const MessageOptions& options);

// Heading and text joined by a blank line; a blank paragraph is left out.
std::string message_body(std::string_view heading, std::string_view text);
// The link label's rich text: the link text escaped inside an anchor.
std::string link_control_text(std::string_view link_text);

// Shows the one update strip of the process under (or above) the owner;
// a strip already shown is closed. Returns once the strip's thread runs.
// Kinds "empty_url", "no_host", "spawn_failed".
std::expected<void, VLibError> show_update_bar(QPointer<QWindow> owner, std::string text, std::string url);

// Where the strip goes, in device pixels: below the owner's frame, or above
// it when it would pass the work area's bottom. dpi below 97 counts as 96.
QRect update_bar_geometry(const QRect& owner_frame, int dpi, const QRect& work_area);

// Opens addresses with QDesktopServices on the UI thread; installed by the
// first box or strip unless another opener is set.
void install_qt_url_opener();

namespace testing {
// Called on the UI thread with each message box once it is shown; the
// driver clicks, ticks and closes it instead of a user.
void set_message_driver(std::function<void(QDialog&)> driver);
// The strip the slot names, or null.
QWidget* update_bar_in_slot();
// Strip threads still waiting for their strip.
int update_bar_threads();
}  // namespace testing

}  // namespace vlib
