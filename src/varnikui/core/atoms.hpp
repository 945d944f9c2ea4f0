// String interning: names compare as 32-bit atoms. Atom 0 is "none" and "".
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.hpp"

namespace varnikui {

using Atom = uint32_t;

struct AtomEntry {
    const char* text;
    uint32_t length;
    uint32_t hash;
};

struct AtomTable {
    Arena strings;
    AtomEntry* entries;
    uint32_t count;
    uint32_t entry_capacity;
    uint32_t* slots;  // 0 marks an empty slot
    uint32_t slot_count;
};

bool atom_table_init(AtomTable* table);
void atom_table_free(AtomTable* table);
uint32_t atom_hash(const char* text, size_t length);
Atom atom_find(const AtomTable* table, const char* text, size_t length);
Atom atom_intern(AtomTable* table, const char* text, size_t length);
Atom atom_find_lower(const AtomTable* table, const char* text, size_t length);
Atom atom_intern_lower(AtomTable* table, const char* text, size_t length);
const char* atom_str(const AtomTable* table, Atom atom);
uint32_t atom_len(const AtomTable* table, Atom atom);
bool text_equals_ci(const char* text, size_t length, const char* name);

}  // namespace varnikui
