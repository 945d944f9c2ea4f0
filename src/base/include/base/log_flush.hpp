#pragma once

namespace quillmere::log {

// Writes out what every sink holds (for a process that ends past exit).
void flush_all();

}  // namespace quillmere::log
