#include "core/atoms.hpp"

#include <cstring>

#include "core/ascii.hpp"
#include "core/alloc.hpp"

namespace varnikui {

constexpr uint32_t INITIAL_ENTRIES = 128;
constexpr uint32_t INITIAL_SLOTS = 256;

bool atom_table_init(AtomTable* table) {
    *table = AtomTable{};
    arena_init(&table->strings, 0);
    auto* entries = static_cast<AtomEntry*>(ui_malloc(sizeof(AtomEntry) * INITIAL_ENTRIES));
    auto* slots = static_cast<uint32_t*>(ui_calloc(INITIAL_SLOTS, sizeof(uint32_t)));
    if (!entries || !slots) {
        ui_free(entries);
        ui_free(slots);
        *table = AtomTable{};
        return false;
    }
    table->entries = entries;
    table->entry_capacity = INITIAL_ENTRIES;
    table->slots = slots;
    table->slot_count = INITIAL_SLOTS;
    table->entries[0] = AtomEntry{"", 0, 0};
    table->count = 1;
    return true;
}

void atom_table_free(AtomTable* table) {
    ui_free(table->entries);
    ui_free(table->slots);
    arena_free(&table->strings);
    *table = AtomTable{};
}

uint32_t atom_hash(const char* text, size_t length) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(text[i]);
        h *= 16777619u;
    }
    return h ? h : 1;
}

static uint32_t find_slot(const AtomTable* t, const char* text, size_t length, uint32_t hash) {
    uint32_t mask = t->slot_count - 1;
    uint32_t i = hash & mask;
    for (;;) {
        uint32_t e = t->slots[i];
        if (e == 0) return i;
        const AtomEntry& entry = t->entries[e];
        if (entry.hash == hash && entry.length == length && std::memcmp(entry.text, text, length) == 0)
            return i;
        i = (i + 1) & mask;
    }
}

Atom atom_find(const AtomTable* table, const char* text, size_t length) {
    if (length == 0 || !table->slots || length > UINT32_MAX) return 0;
    return table->slots[find_slot(table, text, length, atom_hash(text, length))];
}

static bool grow_slots(AtomTable* t) {
    if (t->slot_count > UINT32_MAX / 2) return false;
    uint32_t new_count = t->slot_count * 2;
    auto* slots = static_cast<uint32_t*>(ui_calloc(new_count, sizeof(uint32_t)));
    if (!slots) return false;
    uint32_t mask = new_count - 1;
    for (uint32_t e = 1; e < t->count; ++e) {
        uint32_t i = t->entries[e].hash & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = e;
    }
    ui_free(t->slots);
    t->slots = slots;
    t->slot_count = new_count;
    return true;
}

Atom atom_intern(AtomTable* table, const char* text, size_t length) {
    if (length == 0 || !table->slots || length > UINT32_MAX) return 0;
    uint32_t hash = atom_hash(text, length);
    uint32_t slot = find_slot(table, text, length, hash);
    if (table->slots[slot] != 0) return table->slots[slot];
    if (2ull * table->count + 2 > table->slot_count) {
        if (!grow_slots(table)) return 0;
        slot = find_slot(table, text, length, hash);
    }
    if (table->count == table->entry_capacity) {
        if (table->entry_capacity > UINT32_MAX / 2) return 0;
        uint32_t capacity = table->entry_capacity * 2;
        auto* entries = static_cast<AtomEntry*>(ui_realloc(table->entries, sizeof(AtomEntry) * capacity));
        if (!entries) return 0;
        table->entries = entries;
        table->entry_capacity = capacity;
    }
    char* copy = arena_strdup(&table->strings, text, length);
    if (!copy) return 0;
    Atom atom = table->count;
    table->entries[atom] = AtomEntry{copy, static_cast<uint32_t>(length), hash};
    table->slots[slot] = atom;
    ++table->count;
    return atom;
}

// Runs `op` on the ASCII-lowercased text: a local copy for short names, a
// heap copy for long ones.
template <typename Table, typename Op>
static Atom with_lowered(Table* table, const char* text, size_t length, Op op) {
    if (length == 0) return 0;
    char local[64];
    char* buffer = local;
    if (length > sizeof local) {
        buffer = static_cast<char*>(ui_malloc(length));
        if (!buffer) return 0;
    }
    for (size_t i = 0; i < length; ++i) buffer[i] = ascii_lower(text[i]);
    Atom atom = op(table, buffer, length);
    if (buffer != local) ui_free(buffer);
    return atom;
}

Atom atom_find_lower(const AtomTable* table, const char* text, size_t length) {
    return with_lowered(table, text, length, atom_find);
}

Atom atom_intern_lower(AtomTable* table, const char* text, size_t length) {
    return with_lowered(table, text, length, atom_intern);
}

const char* atom_str(const AtomTable* table, Atom atom) {
    return atom < table->count ? table->entries[atom].text : "";
}

uint32_t atom_len(const AtomTable* table, Atom atom) {
    return atom < table->count ? table->entries[atom].length : 0;
}

bool text_equals_ci(const char* text, size_t length, const char* name) {
    for (size_t i = 0; i < length; ++i) {
        if (name[i] == '\0') return false;
        if (ascii_lower(text[i]) != ascii_lower(name[i])) return false;
    }
    return name[length] == '\0';
}

}  // namespace varnikui
