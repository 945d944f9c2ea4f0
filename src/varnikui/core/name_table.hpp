#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

// One row of a name table sorted by name in byte order.
struct NameEntry {
    const char* name;
    int32_t id;
};

// The id of the exact name, or -1.
int32_t name_table_lookup(const NameEntry* table, size_t count, const char* text, size_t length);

}  // namespace varnikui
