#include "crash_reporter.hpp"

// Weak, so that this links before the reporter's installation exists and
// picks it up as soon as it does.
namespace vlib {
[[gnu::weak]] void except_report_handled(std::string_view message);
[[gnu::weak]] std::expected<void, VLibError> except_install(ExceptConfig config);
}  // namespace vlib

namespace quillmere {

void report_handled(std::string_view message) {
  if (&vlib::except_report_handled != nullptr) vlib::except_report_handled(message);
}

bool install_crash_reporter(vlib::ExceptConfig config, std::expected<void, vlib::VLibError>* result) {
  if (&vlib::except_install == nullptr) return false;
  auto r = vlib::except_install(std::move(config));
  if (result) *result = r;
  return true;
}

}  // namespace quillmere
