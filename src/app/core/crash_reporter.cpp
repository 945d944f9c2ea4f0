#include "crash_reporter.hpp"

// Direct calls: a weak reference does not pull the reporter's object out of
// its static library, and the program would then run without crash reports.
namespace quillmere {

void report_handled(std::string_view message) { vlib::except_report_handled(message); }

std::expected<void, vlib::VLibError> install_crash_reporter(vlib::ExceptConfig config) {
  return vlib::except_install(std::move(config));
}

}  // namespace quillmere
