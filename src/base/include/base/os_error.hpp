#pragma once

#include <string>

namespace quillmere {

// The system's message for an errno value with trailing white space removed,
// then " (os error N)": the one form every subsystem shows an OS failure in.
std::string os_error_text(int code);

}  // namespace quillmere
