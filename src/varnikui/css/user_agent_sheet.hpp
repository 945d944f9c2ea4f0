// The built-in sheet every document cascades before its author sheet.
#pragma once

#include <cstddef>

namespace varnikui {

extern const char USER_AGENT_SHEET[];
extern const size_t USER_AGENT_SHEET_LENGTH;

}  // namespace varnikui
