#pragma once

// The crash reporter calls of the viewer, over the component library's
// reporter (decoder work is guarded with vlib::except_guarded directly).

#include <expected>
#include <string>
#include <string_view>

#include "vlib/except.hpp"

namespace quillmere {

void report_handled(std::string_view message);
std::expected<void, vlib::VLibError> install_crash_reporter(vlib::ExceptConfig config);

}  // namespace quillmere
