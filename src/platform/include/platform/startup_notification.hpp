#pragma once

// The launcher's startup notification (DESKTOP_STARTUP_ID). The toolkit
// would read and unset the variable inside its start, while the viewer's
// first threads already run and read the environment: it is taken here
// while the process has one thread, and the main window ends it itself.

#include <optional>
#include <string>
#include <string_view>

class QWindow;

namespace quillmere {

// Reads and unsets DESKTOP_STARTUP_ID (children started later must not
// inherit it); kept for the main window. Only while the process has one thread.
void take_startup_id();

// The taken id, until the notification is ended.
std::optional<std::string> pending_startup_id();

// Names the id on a created, not yet shown window (_NET_STARTUP_ID), so that
// the window manager ties the window to its launch. X11 only; UI thread.
void name_startup_id(QWindow& window);

// Once the window is shown: tells the launcher the start is over ("remove")
// and forgets the id. Later calls do nothing. X11 only; UI thread.
void end_startup_notification(QWindow& window);

// "remove: ID=<id>", the value quoted where the protocol needs it.
std::string startup_remove_message(std::string_view id);

}  // namespace quillmere
