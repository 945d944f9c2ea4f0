#pragma once

// Pieces of the crash reporter shared by its installation, the panic hook
// and the native fault handler.

#include <cstddef>
#include <string_view>

namespace vlib::detail {

// Prepares, in static storage, what the crash message needs later: the
// dialog helper's path and arguments and the display variables.
void prepare_crash_message(std::string_view caption);

// Shows the message in the helper's box and waits until it is closed;
// without a display (or helper) writes it to stderr. Async-signal-safe.
void show_crash_message(const char* text, std::size_t length);

// Signal handlers for faults on an alternate stack, and the terminate mark.
void install_native_handlers();

}  // namespace vlib::detail
