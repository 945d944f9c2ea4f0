#include "core/name_table.hpp"

#include <cstring>

namespace varnikui {

int32_t name_table_lookup(const NameEntry* table, size_t count, const char* text, size_t length) {
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const char* name = table[mid].name;
        size_t name_length = std::strlen(name);
        size_t shorter = length < name_length ? length : name_length;
        int c = shorter ? std::memcmp(text, name, shorter) : 0;
        if (c == 0) {
            if (length == name_length) return table[mid].id;
            c = length < name_length ? -1 : 1;
        }
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return -1;
}

}  // namespace varnikui
