#pragma once

// Opens the Vulkan loader for a program built with the renderer's Vulkan
// calls routed through vulkan_on_demand.cpp; once, on first call.

#include <expected>
#include <string>

namespace quillmere {

std::expected<void, std::string> open_vulkan_on_demand();

}  // namespace quillmere
