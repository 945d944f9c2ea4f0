#pragma once

// The crash reporter calls of the viewer, over the component library's
// reporter (decoder work is guarded with vlib::except_guarded directly).

#include <expected>
#include <string>
#include <string_view>

#include "vlib/except.hpp"

namespace quillmere {

void report_handled(std::string_view message);
// False when the reporter is not in this build.
bool install_crash_reporter(vlib::ExceptConfig config, std::expected<void, vlib::VLibError>* result = nullptr);

}  // namespace quillmere
