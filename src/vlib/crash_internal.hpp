#pragma once

// Pieces of the crash reporter shared by its installation, the panic hook
// and the native fault handler.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vlib/except.hpp"

namespace vlib::detail {

// Prepares, in static storage, what the crash message needs later: the
// dialog helper's path and arguments and the display variables.
void prepare_crash_message(std::string_view caption);

// Shows the message in the helper's box and waits until it is closed;
// without a display (or helper) writes it to stderr. Async-signal-safe.
void show_crash_message(const char* text, std::size_t length);

// Ends the message of a report that could not be sent.
inline constexpr std::string_view NOT_SENT_TEXT = "\nThe crash report could not be sent.";

// Signal handlers for faults on an alternate stack, and the terminate mark.
void install_native_handlers();

// Waits while another thread's native report is written, sent and told
// (bounded while it is written and sent, as long as the user reads the
// message); returns at once on the reporting thread or when none is out.
void wait_for_native_report();

// The process that uploads native reports, started once (the helper beside
// the program, else a copy of it); false when it could not be started. Its
// middle process is left to reap_report_middle, which waits for it (a few
// milliseconds) and, when the middle could not start the sender, sends
// reports the other way from then on.
bool start_report_process(const ExceptConfig& config);
void reap_report_middle();
// The helper's body: becomes the report process on the socket it was given.
[[noreturn]] void run_report_helper();
enum class NativeSend { Sent, NotSent, NoSender };
// Async-signal-safe: the report to that process and its answer, waited for
// at most wait_ms. NoSender (nothing handed over) without the process, in
// a forked copy of the program, or when the process is gone.
NativeSend send_through_report_process(const char* data, std::size_t length, std::uint64_t wait_ms);
// The upload address the handler sends along with the report.
void use_report_endpoint_for_native(std::string_view url);
// Replaces the upload address of this process (the report process takes
// the one each report comes with).
void use_report_endpoint(std::string url);

}  // namespace vlib::detail
