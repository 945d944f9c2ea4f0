#include "css/selectors.hpp"

#include <cstring>

#include "core/alloc.hpp"
#include "core/ascii.hpp"
#include "core/arena.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"

namespace varnikui {

namespace {

// :has() arguments may hold :has() again; nesting beyond this fails.
constexpr int MAX_NESTING = 8;

struct Specificity {
    uint32_t ids, classes, types;
};

uint32_t packed(Specificity s) { return s.ids * 65536u + (s.classes % 256u) * 256u + (s.types % 256u); }

void add(Specificity* to, Specificity s) {
    to->ids += s.ids;
    to->classes += s.classes;
    to->types += s.types;
}

// A compound while it is parsed; its lists are copied into the arena when done.
struct ParseCompound {
    CompoundSelector c;
    Atom classes[MAX_CLASSES];
    AttributeSelector attributes[MAX_ATTRIBUTES];
    CompoundSelector nots[MAX_NOT];
    CompoundSelector is[MAX_IS];
    CompoundSelector has[MAX_HAS];
    Specificity spec;  // of the compound's own simple selectors and arguments
    uint8_t pseudo_element;
    uint8_t typed;  // a type or '*' was given
    uint8_t any;  // some simple selector was given
    uint8_t has_is, has_has;
};

struct Parser {
    StyleSheet* sheet;
    CssLexer lexer;
    int depth;
};

struct PseudoClassName {
    const char* name;
    PseudoClassFlags flag;
};

constexpr PseudoClassName PSEUDO_CLASSES[] = {
    {"hover", PC_HOVER},
    {"active", PC_ACTIVE},
    {"focus", PC_FOCUS},
    {"focus-visible", PC_FOCUS_VISIBLE},
    {"disabled", PC_DISABLED},
    {"root", PC_ROOT},
    {"checked", PC_CHECKED},
    {"first-child", PC_FIRST_CHILD},
    {"last-child", PC_LAST_CHILD},
    {"only-child", PC_FIRST_CHILD | PC_LAST_CHILD},
    {"empty", PC_EMPTY},
    {"first-of-type", PC_FIRST_OF_TYPE},
    {"last-of-type", PC_LAST_OF_TYPE},
    {"only-of-type", PC_FIRST_OF_TYPE | PC_LAST_OF_TYPE},
    {"focus-within", PC_FOCUS_WITHIN},
    {"enabled", PC_ENABLED},
};

constexpr PseudoClassFlags STRUCTURAL = PC_FIRST_CHILD | PC_LAST_CHILD | PC_EMPTY | PC_FIRST_OF_TYPE | PC_LAST_OF_TYPE;

uint32_t bit_count(uint32_t v) { return static_cast<uint32_t>(__builtin_popcount(v)); }

void next(Parser* p, CssToken* t) { css_next_token(&p->lexer, t); }
void next_nonspace(Parser* p, CssToken* t) { css_next_nonspace_token(&p->lexer, t); }

bool is_delim(const CssToken& t, char c) { return t.kind == CSS_TOKEN_DELIMITER && t.delimiter == static_cast<uint8_t>(c); }

bool equals_ci(const CssToken& t, const char* name) { return text_equals_ci(t.text, t.text_length, name); }

template <typename T>
T* arena_copy(StyleSheet* sheet, const T* items, uint32_t count, bool* ok) {
    if (!count) return nullptr;
    auto* copy = static_cast<T*>(arena_alloc(&sheet->arena, sizeof(T) * count, alignof(T)));
    if (!copy) {
        *ok = false;
        return nullptr;
    }
    std::memcpy(copy, items, sizeof(T) * count);
    return copy;
}

// Copies the parse record's lists into the arena and gives the finished compound.
bool finish_compound(Parser* p, ParseCompound* pc, CompoundSelector* out) {
    bool ok = true;
    *out = pc->c;
    out->classes = arena_copy(p->sheet, pc->classes, pc->c.class_count, &ok);
    out->attributes = arena_copy(p->sheet, pc->attributes, pc->c.attribute_count, &ok);
    out->not_list = arena_copy(p->sheet, pc->nots, pc->c.not_count, &ok);
    out->is_list = arena_copy(p->sheet, pc->is, pc->c.is_count, &ok);
    out->has_list = arena_copy(p->sheet, pc->has, pc->c.has_count, &ok);
    return ok;
}

void record_data_attribute(StyleSheet* sheet, Atom name, const char* text, size_t length) {
    if (length <= 5 || !text_equals_ci(text, 5, "data-")) return;
    if (sheet->data_attribute_count == DATA_ATTRIBUTES_OVERFLOW) return;
    for (uint32_t i = 0; i < sheet->data_attribute_count; ++i)
        if (sheet->data_attributes[i] == name) return;
    if (sheet->data_attribute_count == MAX_DATA_ATTRIBUTES) {
        sheet->data_attribute_count = DATA_ATTRIBUTES_OVERFLOW;
        return;
    }
    sheet->data_attributes[sheet->data_attribute_count++] = name;
}

bool parse_attribute(Parser* p, ParseCompound* pc) {
    if (pc->c.attribute_count == MAX_ATTRIBUTES) return false;
    CssToken t;
    next_nonspace(p, &t);
    if (t.kind != CSS_TOKEN_IDENT) return false;
    AttributeSelector a{};
    a.name = atom_intern_lower(p->sheet->atoms, t.text, t.text_length);
    if (!a.name) return false;
    record_data_attribute(p->sheet, a.name, t.text, t.text_length);
    next_nonspace(p, &t);
    if (t.kind != CSS_TOKEN_CLOSE_BRACKET) {
        if (is_delim(t, '=')) {
            a.op = '=';
        } else if (t.kind == CSS_TOKEN_DELIMITER && std::strchr("~|^$*", t.delimiter) && t.delimiter) {
            uint8_t op = t.delimiter;
            next(p, &t);
            if (!is_delim(t, '=')) return false;
            a.op = op;
        } else {
            return false;
        }
        next_nonspace(p, &t);
        if (t.kind != CSS_TOKEN_IDENT && t.kind != CSS_TOKEN_STRING) return false;
        if (t.text_length) {
            a.value = atom_intern(p->sheet->atoms, t.text, t.text_length);
            if (!a.value) return false;
        }
        next_nonspace(p, &t);
        if (t.kind == CSS_TOKEN_IDENT && t.text_length == 1 && (t.text[0] == 'i' || t.text[0] == 'I')) {
            a.case_insensitive = 1;
            next_nonspace(p, &t);
        }
        if (t.kind != CSS_TOKEN_CLOSE_BRACKET) return false;
    }
    pc->attributes[pc->c.attribute_count++] = a;
    pc->spec.classes += 1;
    return true;
}

bool parse_simple(Parser* p, const CssToken& t, ParseCompound* pc, bool allowed);

// One compound argument of :not(), :is(), :where() or :has(), up to ',' or
// ')'; whitespace is ignored. `relative` allows a leading combinator.
bool parse_argument(Parser* p, ParseCompound* pc, bool allowed, bool relative, bool* closed) {
    std::memset(pc, 0, sizeof *pc);
    if (relative) pc->c.combinator = COMBINATOR_DESCENDANT;
    CssToken t;
    bool written = false;
    for (;;) {
        next_nonspace(p, &t);
        if (t.kind == CSS_TOKEN_COMMA || t.kind == CSS_TOKEN_CLOSE_PAREN) {
            *closed = t.kind == CSS_TOKEN_CLOSE_PAREN;
            return pc->any != 0;
        }
        if (is_delim(t, '>') || is_delim(t, '+') || is_delim(t, '~')) {
            if (!relative || pc->any || written) return false;
            pc->c.combinator = t.delimiter == '>' ? COMBINATOR_CHILD
                               : t.delimiter == '+' ? COMBINATOR_NEXT_SIBLING
                                                    : COMBINATOR_SUBSEQUENT_SIBLING;
            written = true;
            continue;
        }
        if (!parse_simple(p, t, pc, allowed)) return false;
    }
}

bool parse_function(Parser* p, const CssToken& t, ParseCompound* pc, bool allowed) {
    static const char* const NTH[] = {"nth-child", "nth-last-child", "nth-of-type", "nth-last-of-type"};
    for (uint8_t kind = 0; kind < 4; ++kind) {
        if (!equals_ci(t, NTH[kind])) continue;
        if (pc->c.has_nth) return false;
        const char* start = p->lexer.text + p->lexer.pos;
        CssToken a;
        do {
            next(p, &a);
            if (a.kind == CSS_TOKEN_END) return false;
        } while (a.kind != CSS_TOKEN_CLOSE_PAREN);
        if (!css_parse_nth(start, static_cast<size_t>(a.start - start), &pc->c.nth_a, &pc->c.nth_b)) return false;
        pc->c.has_nth = 1;
        pc->c.nth_kind = kind;
        pc->spec.classes += 1;
        p->sheet->has_structural = 1;
        return true;
    }
    bool where = equals_ci(t, "where");
    bool is = equals_ci(t, "is");
    bool has = equals_ci(t, "has");
    bool is_not = equals_ci(t, "not");
    if (!(where || is || has || is_not) || !allowed) return false;
    if (p->depth >= MAX_NESTING) return false;
    ++p->depth;
    bool closed = false;
    ParseCompound arg;
    bool ok = true;
    if (is || where) {
        if (pc->has_is) ok = false;
        pc->has_is = 1;
        Specificity best{};
        while (ok && !closed) {
            if (pc->c.is_count == MAX_IS || !parse_argument(p, &arg, false, false, &closed) ||
                !finish_compound(p, &arg, &pc->is[pc->c.is_count])) {
                ok = false;
                break;
            }
            ++pc->c.is_count;
            if (packed(arg.spec) > packed(best)) best = arg.spec;
        }
        if (ok && is) add(&pc->spec, best);
    } else if (has) {
        if (pc->has_has) ok = false;
        pc->has_has = 1;
        p->sheet->has_has = 1;
        Specificity best{};
        while (ok && !closed) {
            if (pc->c.has_count == MAX_HAS || !parse_argument(p, &arg, true, true, &closed) ||
                !finish_compound(p, &arg, &pc->has[pc->c.has_count])) {
                ok = false;
                break;
            }
            ++pc->c.has_count;
            if (packed(arg.spec) > packed(best)) best = arg.spec;
        }
        if (ok) add(&pc->spec, best);
    } else {
        ok = pc->c.not_count < MAX_NOT && parse_argument(p, &arg, false, false, &closed) && closed &&
             finish_compound(p, &arg, &pc->nots[pc->c.not_count]);
        if (ok) {
            ++pc->c.not_count;
            add(&pc->spec, arg.spec);
        }
    }
    --p->depth;
    return ok;
}

bool parse_pseudo(Parser* p, ParseCompound* pc, bool allowed) {
    CssToken t;
    next(p, &t);
    bool double_colon = false;
    if (t.kind == CSS_TOKEN_COLON) {
        double_colon = true;
        next(p, &t);
    }
    if (t.kind == CSS_TOKEN_FUNCTION && !double_colon) return parse_function(p, t, pc, allowed);
    if (t.kind != CSS_TOKEN_IDENT) return false;
    uint8_t element = PSEUDO_NONE;
    if (equals_ci(t, "before")) element = PSEUDO_BEFORE;
    else if (equals_ci(t, "after")) element = PSEUDO_AFTER;
    else if (double_colon && equals_ci(t, "placeholder")) element = PSEUDO_PLACEHOLDER;
    else if (double_colon && equals_ci(t, "marker")) element = PSEUDO_MARKER;
    else if (double_colon && equals_ci(t, "selection")) element = PSEUDO_SELECTION;
    if (element) {
        if (!allowed || pc->pseudo_element) return false;
        pc->pseudo_element = element;
        return true;
    }
    if (double_colon) return false;
    for (const PseudoClassName& entry : PSEUDO_CLASSES) {
        if (!equals_ci(t, entry.name)) continue;
        // Counted by the bits of the flag word: a repeated name adds nothing.
        pc->spec.classes += bit_count(entry.flag & ~pc->c.pseudo_classes);
        pc->c.pseudo_classes |= entry.flag;
        if (entry.flag & STRUCTURAL) p->sheet->has_structural = 1;
        return true;
    }
    return false;
}

bool parse_simple(Parser* p, const CssToken& t, ParseCompound* pc, bool allowed) {
    bool bare = !pc->typed && !pc->c.id && !pc->c.class_count && !pc->c.pseudo_classes;
    pc->any = 1;
    switch (t.kind) {
    case CSS_TOKEN_IDENT:
        if (!bare) return false;
        pc->c.tag = atom_intern_lower(p->sheet->atoms, t.text, t.text_length);
        pc->typed = 1;
        pc->spec.types += 1;
        return pc->c.tag != 0;
    case CSS_TOKEN_HASH:
        if (!pc->c.id) pc->spec.ids += 1;
        pc->c.id = atom_intern(p->sheet->atoms, t.text, t.text_length);
        return pc->c.id != 0;
    case CSS_TOKEN_COLON:
        return parse_pseudo(p, pc, allowed);
    case CSS_TOKEN_OPEN_BRACKET:
        return parse_attribute(p, pc);
    case CSS_TOKEN_DELIMITER:
        if (t.delimiter == '*') {
            if (!bare) return false;
            pc->typed = 1;
            return true;
        }
        if (t.delimiter == '.') {
            CssToken name;
            next(p, &name);
            if (name.kind != CSS_TOKEN_IDENT || pc->c.class_count == MAX_CLASSES) return false;
            Atom atom = atom_intern(p->sheet->atoms, name.text, name.text_length);
            if (!atom) return false;
            pc->classes[pc->c.class_count++] = atom;
            pc->spec.classes += 1;
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool starts_simple(const CssToken& t) {
    return t.kind == CSS_TOKEN_IDENT || t.kind == CSS_TOKEN_HASH || t.kind == CSS_TOKEN_COLON ||
           t.kind == CSS_TOKEN_OPEN_BRACKET || is_delim(t, '*') || is_delim(t, '.');
}

// One complex selector up to a comma (`*more` set) or the end.
bool parse_complex(Parser* p, Selector* out, bool* more) {
    CompoundSelector left_first[MAX_COMPOUNDS];  // in source order
    uint32_t count = 0;
    ParseCompound current;
    bool open = false;  // `current` takes simple selectors
    bool whitespace = false;
    uint8_t combinator = 0;
    uint8_t pseudo = PSEUDO_NONE;
    Specificity spec{};
    CssToken t;
    auto close = [&]() -> bool {
        if (!open) return true;
        open = false;
        if (pseudo) return false;  // a pseudo-element only in the last compound
        pseudo = current.pseudo_element;
        add(&spec, current.spec);
        return finish_compound(p, &current, &left_first[count - 1]);
    };
    for (;;) {
        next(p, &t);
        if (t.kind == CSS_TOKEN_WHITESPACE) {
            if (count) whitespace = true;
            continue;
        }
        if (is_delim(t, '>') || is_delim(t, '+') || is_delim(t, '~')) {
            if (!count) return false;
            combinator = t.delimiter == '>' ? COMBINATOR_CHILD
                         : t.delimiter == '+' ? COMBINATOR_NEXT_SIBLING
                                              : COMBINATOR_SUBSEQUENT_SIBLING;
            if (!close()) return false;
            continue;
        }
        if (starts_simple(t)) {
            if (!open || whitespace || combinator) {
                if (!close()) return false;
                if (count == MAX_COMPOUNDS) return false;
                std::memset(&current, 0, sizeof current);
                current.c.combinator = count ? (combinator ? combinator : uint8_t{COMBINATOR_DESCENDANT}) : uint8_t{0};
                ++count;
                open = true;
                whitespace = false;
                combinator = 0;
            }
            if (!parse_simple(p, t, &current, true)) return false;
            continue;
        }
        if (t.kind == CSS_TOKEN_COMMA || t.kind == CSS_TOKEN_END) {
            *more = t.kind == CSS_TOKEN_COMMA;
            if (!count || !close()) return false;
            break;
        }
        return false;
    }
    // Rightmost first: each compound keeps the combinator to its left.
    CompoundSelector right_first[MAX_COMPOUNDS];
    for (uint32_t i = 0; i < count; ++i) right_first[i] = left_first[count - 1 - i];
    bool ok = true;
    out->compounds = arena_copy(p->sheet, right_first, count, &ok);
    out->compound_count = static_cast<uint8_t>(count);
    out->pseudo_element = pseudo;
    if (pseudo) {
        spec.types += 1;
        p->sheet->has_pseudo_elements = 1;
        if (pseudo == PSEUDO_SELECTION) p->sheet->has_selection = 1;
    }
    out->specificity = packed(spec);
    if (ok) sibling_dependencies_record(p->sheet, out->compounds, count);
    return ok;
}

}  // namespace

Selector* selector_list_parse(StyleSheet* sheet, const char* text, size_t length, uint16_t* count) {
    *count = 0;
    Parser p{};
    p.sheet = sheet;
    css_lexer_init(&p.lexer, text, length);
    Selector list[MAX_SELECTORS];
    uint32_t n = 0;
    bool more = true;
    while (more) {
        if (n == MAX_SELECTORS) return nullptr;
        std::memset(&list[n], 0, sizeof list[n]);
        if (!parse_complex(&p, &list[n], &more)) return nullptr;
        ++n;
    }
    bool ok = true;
    Selector* copy = arena_copy(sheet, list, n, &ok);
    if (!ok) return nullptr;
    *count = static_cast<uint16_t>(n);
    return copy;
}

static int16_t saturate(int64_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

bool css_parse_nth(const char* text, size_t length, int16_t* a, int16_t* b) {
    char s[32];
    size_t n = 0;
    for (size_t i = 0; i < length && n < 31; ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') continue;
        s[n++] = ascii_lower(c);
    }
    s[n] = 0;
    if (std::strcmp(s, "odd") == 0) {
        *a = 2;
        *b = 1;
        return true;
    }
    if (std::strcmp(s, "even") == 0) {
        *a = 2;
        *b = 0;
        return true;
    }
    size_t i = 0;
    int64_t sign = 1;
    if (s[i] == '+' || s[i] == '-') sign = s[i++] == '-' ? -1 : 1;
    // Saturated while accumulating, so long digit runs cannot overflow.
    int64_t value = 0;
    size_t digits = 0;
    for (; s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (s[i] - '0');
        if (value > 32768) value = 32768;
    }
    if (s[i] == 'n') {
        *a = saturate(sign * (digits ? value : 1));
        ++i;
        if (!s[i]) {
            *b = 0;
            return true;
        }
        if (s[i] != '+' && s[i] != '-') return false;
        int64_t bsign = s[i++] == '-' ? -1 : 1;
        int64_t bvalue = 0;
        size_t bdigits = 0;
        for (; s[i] >= '0' && s[i] <= '9'; ++i, ++bdigits) {
            bvalue = bvalue * 10 + (s[i] - '0');
            if (bvalue > 32768) bvalue = 32768;
        }
        if (!bdigits || s[i]) return false;
        *b = saturate(bsign * bvalue);
        return true;
    }
    if (!digits || s[i]) return false;
    *a = 0;
    *b = saturate(sign * value);
    return true;
}

// ---- Matching

static bool is_element(const UiNode* n) { return n->kind == NODE_ELEMENT && n->pseudo_kind == 0; }

static const UiNode* prev_element(const UiNode* n) {
    for (n = n->prev_sibling; n; n = n->prev_sibling)
        if (is_element(n)) return n;
    return nullptr;
}

static const UiNode* next_element(const UiNode* n) {
    for (n = n->next_sibling; n; n = n->next_sibling)
        if (is_element(n)) return n;
    return nullptr;
}

static int32_t count_position(const UiNode* e, bool from_end, bool of_type) {
    int32_t index = 1;
    for (const UiNode* s = from_end ? next_element(e) : prev_element(e); s;
         s = from_end ? next_element(s) : prev_element(s))
        if (!of_type || s->tag == e->tag) ++index;
    return index;
}

struct NthTagCount {
    Atom tag;  // 0: a free slot
    int32_t count;
};

namespace {

// The count slot of a tag in a walk's table.
NthTagCount* nth_tag_slot(UiDocument* doc, Atom tag) {
    const uint32_t mask = doc->nth_tag_capacity - 1;
    for (uint32_t i = (tag * 0x9E3779B1u) >> 7 & mask;; i = (i + 1) & mask)
        if (doc->nth_tags[i].tag == tag || !doc->nth_tags[i].tag) return &doc->nth_tags[i];
}

// Numbers every element child of parent in one walk (two passes): its
// position from either end among all, and among those of its tag. False
// when the tag table cannot be had.
bool number_children(UiDocument* doc, const UiNode* parent) {
    uint32_t children = 0;
    for (const UiNode* c = parent->first_child; c; c = c->next_sibling) children += is_element(c);
    uint64_t capacity = 16;
    while (capacity < 2ull * children) capacity *= 2;
    if (capacity > (1u << 30)) return false;
    if (capacity > doc->nth_tag_capacity) {
        auto* grown = static_cast<NthTagCount*>(ui_realloc(doc->nth_tags, sizeof(NthTagCount) * capacity));
        if (!grown) return false;
        doc->nth_tags = grown;
        doc->nth_tag_capacity = static_cast<uint32_t>(capacity);
    }
    std::memset(doc->nth_tags, 0, sizeof(NthTagCount) * doc->nth_tag_capacity);
    int32_t n = 0;
    for (UiNode* c = parent->first_child; c; c = c->next_sibling) {
        if (!is_element(c)) continue;
        NthTagCount* slot = nth_tag_slot(doc, c->tag ? c->tag : ~Atom{0});
        slot->tag = c->tag ? c->tag : ~Atom{0};
        c->nth[0] = ++n;
        c->nth[2] = ++slot->count;
    }
    for (UiNode* c = parent->first_child; c; c = c->next_sibling) {
        if (!is_element(c)) continue;
        c->nth[1] = n - c->nth[0] + 1;
        c->nth[3] = nth_tag_slot(doc, c->tag ? c->tag : ~Atom{0})->count - c->nth[2] + 1;
        c->nth_stamp = doc->nth_stamp;
    }
    return true;
}

}  // namespace

// Inside a scope the tree holds still: the first position asked under a
// parent numbers all its children, and later ones are read back.
static int32_t position(const UiNode* e, bool from_end, bool of_type) {
    UiDocument* doc = e->document;
    const UiNode* parent = e->parent;
    if (!doc || !doc->has_cache_depth || !parent) return count_position(e, from_end, of_type);
    const int kind = (from_end ? 1 : 0) + (of_type ? 2 : 0);
    if (e->nth_stamp == doc->nth_stamp) return e->nth[kind];
    if (!number_children(doc, parent)) return count_position(e, from_end, of_type);
    return e->nth[kind];
}

static bool bytes_equal(const char* a, const char* b, size_t n, bool ci) {
    return ci ? ascii_equal_ci(a, b, n) : std::memcmp(a, b, n) == 0;
}

static bool attribute_matches(const AttributeSelector* s, const UiNode* e) {
    const UiAttribute* a = node_find_attribute(e, s->name);
    if (!a) return false;
    if (s->op == 0) return true;
    const AtomTable* atoms = &e->document->atoms;
    const char* want = s->value ? atom_str(atoms, s->value) : "";
    size_t wn = s->value ? atom_len(atoms, s->value) : 0;
    const char* have = a->value ? a->value : "";
    size_t hn = a->value_length;
    bool ci = s->case_insensitive;
    switch (s->op) {
    case '=':
        return hn == wn && bytes_equal(have, want, wn, ci);
    case '^':
        return wn && hn >= wn && bytes_equal(have, want, wn, ci);
    case '$':
        return wn && hn >= wn && bytes_equal(have + hn - wn, want, wn, ci);
    case '*':
        if (!wn) return false;
        for (size_t i = 0; i + wn <= hn; ++i)
            if (bytes_equal(have + i, want, wn, ci)) return true;
        return false;
    case '|':
        return (hn == wn && bytes_equal(have, want, wn, ci)) ||
               (hn > wn && have[wn] == '-' && bytes_equal(have, want, wn, ci));
    case '~': {
        if (!wn) return false;
        size_t i = 0;
        while (i < hn) {
            while (i < hn && (have[i] == ' ' || have[i] == '\t' || have[i] == '\n')) ++i;
            size_t start = i;
            while (i < hn && have[i] != ' ' && have[i] != '\t' && have[i] != '\n') ++i;
            if (i - start == wn && bytes_equal(have + start, want, wn, ci)) return true;
        }
        return false;
    }
    default:
        return false;
    }
}

struct HasCacheEntry {
    const CompoundSelector* compound;  // null: a free slot
    uintptr_t element;  // the element's address, its two lowest bits the result
};

constexpr uintptr_t HAS_RESULT_BITS = 3;

namespace {

size_t has_slot(const UiDocument* doc, const CompoundSelector* c, const UiNode* e) {
    // Nodes sit at a fixed stride in their arena: mix every bit down.
    uint64_t h = reinterpret_cast<uintptr_t>(e) ^ reinterpret_cast<uintptr_t>(c) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    h ^= h >> 31;
    return static_cast<size_t>(h & (doc->has_cache_capacity - 1));
}

// 0 no, 1 yes (for a sibling run: its MatchResult), -1 not known (or no
// cache).
int has_cached(const UiNode* e, const CompoundSelector* c) {
    const UiDocument* doc = e->document;
    if (!doc->has_cache_depth || !doc->has_cache_count) return -1;
    const uintptr_t key = reinterpret_cast<uintptr_t>(e);
    for (size_t i = has_slot(doc, c, e);; i = (i + 1) & (doc->has_cache_capacity - 1)) {
        const HasCacheEntry& entry = doc->has_cache[i];
        if (!entry.compound) return -1;
        if (entry.compound == c && (entry.element & ~HAS_RESULT_BITS) == key)
            return static_cast<int>(entry.element & HAS_RESULT_BITS);
    }
}

void has_store(const UiNode* e, const CompoundSelector* c, int result) {
    UiDocument* doc = e->document;
    if (!doc->has_cache_depth || doc->has_cache_failed) return;
    if ((doc->has_cache_count + 1) * 2 > doc->has_cache_capacity) {
        // Sized for every live node at once: a sibling run fills one entry
        // per element, and each regrowth touches fresh pages.
        uint32_t capacity = doc->has_cache_capacity ? doc->has_cache_capacity * 2 : 256;
        while (capacity < 2 * static_cast<uint64_t>(doc->live_nodes) && capacity < (1u << 18)) capacity *= 2;
        auto* grown = capacity > (1u << 30) ? nullptr
                                            : static_cast<HasCacheEntry*>(ui_calloc(capacity, sizeof(HasCacheEntry)));
        if (!grown) {
            // Uncached, nested :has() searches multiply: every :has() of
            // this scope now fails at once instead.
            doc->has_cache_failed = 1;
            return;
        }
        HasCacheEntry* old = doc->has_cache;
        uint32_t old_capacity = doc->has_cache_capacity;
        doc->has_cache = grown;
        doc->has_cache_capacity = capacity;
        for (uint32_t i = 0; i < old_capacity && doc->has_cache_count; ++i) {
            if (!old[i].compound) continue;
            size_t j = has_slot(doc, old[i].compound, reinterpret_cast<const UiNode*>(old[i].element & ~HAS_RESULT_BITS));
            while (grown[j].compound) j = (j + 1) & (capacity - 1);
            grown[j] = old[i];
        }
        ui_free(old);
    }
    const uintptr_t key = reinterpret_cast<uintptr_t>(e);
    size_t i = has_slot(doc, c, e);
    for (; doc->has_cache[i].compound; i = (i + 1) & (doc->has_cache_capacity - 1))
        if (doc->has_cache[i].compound == c && (doc->has_cache[i].element & ~HAS_RESULT_BITS) == key) return;
    doc->has_cache[i] = HasCacheEntry{c, key | static_cast<uintptr_t>(result)};
    ++doc->has_cache_count;
}

// Some descendant element of `e` matches; every subtree is searched once per
// scope, so :has() inside :has() does not multiply.
bool has_descendant_match(const CompoundSelector* c, const UiNode* e) {
    const UiDocument* doc = e->document;
    for (const UiNode* child = e->first_child; child; child = child->next_sibling) {
        if (doc->has_cache_failed) return false;
        if (!is_element(child)) continue;
        if (compound_matches(c, child)) return true;
        int known = has_cached(child, c);
        bool below = known >= 0 ? known == 1 : has_descendant_match(c, child);
        if (known < 0) has_store(child, c, below);
        if (below) return true;
    }
    return false;
}

// Some following element sibling of `e` matches. The answer holds for every
// sibling passed on the way, which is stored too: linear over a sibling run.
bool has_following_match(const CompoundSelector* c, const UiNode* e) {
    bool result = false;
    const UiNode* stop = nullptr;
    for (const UiNode* s = next_element(e); s; s = next_element(s)) {
        if (e->document->has_cache_failed) return false;
        if (compound_matches(c, s)) {
            result = true;
            stop = s;
            break;
        }
        int known = has_cached(s, c);
        if (known >= 0) {
            result = known == 1;
            stop = s;
            break;
        }
    }
    UiDocument* doc = e->document;
    if (doc->has_cache_depth) {
        for (const UiNode* s = next_element(e); s && s != stop; s = next_element(s)) has_store(s, c, result);
        doc->has_run_compound = c;
        doc->has_run_last = e;
        doc->has_run_stop = stop;
        doc->has_run_result = result;
    }
    return result;
}

bool has_matches(const CompoundSelector* c, const UiNode* e) {
    switch (c->combinator) {
    case COMBINATOR_CHILD:
        for (const UiNode* child = e->first_child; child; child = child->next_sibling)
            if (is_element(child) && compound_matches(c, child)) return true;
        return false;
    case COMBINATOR_NEXT_SIBLING: {
        const UiNode* s = next_element(e);
        return s && compound_matches(c, s);
    }
    default: {
        UiDocument* doc = e->document;
        if (doc->has_cache_failed) return false;
        if (doc->has_cache_depth && doc->has_run_compound == c && doc->has_run_last &&
            next_element(doc->has_run_last) == e && e != doc->has_run_stop) {
            doc->has_run_last = e;
            return doc->has_run_result;
        }
        int known = has_cached(e, c);
        if (known >= 0) return known == 1;
        bool result = c->combinator == COMBINATOR_SUBSEQUENT_SIBLING ? has_following_match(c, e)
                                                                     : has_descendant_match(c, e);
        has_store(e, c, result);
        return result;
    }
    }
}

}  // namespace

static bool pseudo_classes_match(PseudoClassFlags flags, const UiNode* e) {
    if (!flags) return true;
    uint16_t state = e->state;
    if ((flags & PC_HOVER) && !(state & UI_STATE_HOVER)) return false;
    if ((flags & PC_ACTIVE) && !(state & UI_STATE_ACTIVE)) return false;
    if ((flags & PC_FOCUS) && !(state & UI_STATE_FOCUS)) return false;
    if ((flags & PC_FOCUS_VISIBLE) && (!(state & UI_STATE_FOCUS) || !e->document->focus_visible)) return false;
    if ((flags & PC_DISABLED) && !(state & UI_STATE_DISABLED)) return false;
    if ((flags & PC_ENABLED) && (state & UI_STATE_DISABLED)) return false;
    if ((flags & PC_CHECKED) && !(state & UI_STATE_CHECKED)) return false;
    if ((flags & PC_ROOT) && e->document->root != e) return false;
    if ((flags & PC_FIRST_CHILD) && prev_element(e)) return false;
    if ((flags & PC_LAST_CHILD) && next_element(e)) return false;
    if ((flags & PC_FIRST_OF_TYPE) && position(e, false, true) != 1) return false;
    if ((flags & PC_LAST_OF_TYPE) && position(e, true, true) != 1) return false;
    if (flags & PC_EMPTY) {
        for (const UiNode* c = e->first_child; c; c = c->next_sibling)
            if (c->pseudo_kind == 0) return false;
    }
    if (flags & PC_FOCUS_WITHIN) {
        const UiNode* f = e->document->focus;
        while (f && f != e) f = f->parent;
        if (!f) return false;
    }
    return true;
}

bool compound_matches(const CompoundSelector* c, const UiNode* e) {
    if (c->tag && c->tag != e->tag) return false;
    if (c->id && c->id != e->id) return false;
    for (uint32_t i = 0; i < c->class_count; ++i) {
        bool found = false;
        for (uint32_t j = 0; j < e->class_count && !found; ++j) found = e->classes[j] == c->classes[i];
        if (!found) return false;
    }
    if (!pseudo_classes_match(c->pseudo_classes, e)) return false;
    if (c->has_nth) {
        int32_t index = position(e, c->nth_kind & 1, c->nth_kind >= 2);
        int32_t d = index - c->nth_b;
        if (c->nth_a == 0 ? index != c->nth_b : (d % c->nth_a != 0 || d / c->nth_a < 0)) return false;
    }
    for (uint32_t i = 0; i < c->not_count; ++i)
        if (compound_matches(&c->not_list[i], e)) return false;
    if (c->is_count) {
        bool any = false;
        for (uint32_t i = 0; i < c->is_count && !any; ++i) any = compound_matches(&c->is_list[i], e);
        if (!any) return false;
    }
    for (uint32_t i = 0; i < c->attribute_count; ++i)
        if (!attribute_matches(&c->attributes[i], e)) return false;
    if (c->has_count) {
        bool any = false;
        for (uint32_t i = 0; i < c->has_count && !any; ++i) any = has_matches(&c->has_list[i], e);
        if (!any) return false;
    }
    return true;
}

// What a failed match from one candidate says about the farther ones, so
// that the combinator loops stop instead of backtracking over every way the
// rest could match:
//  FAIL_LOCAL     only this candidate fails;
//  FAIL_SIBLINGS  it and every preceding sibling fail;
//  FAIL_ALL       it, its ancestors and every sibling of either fail.
namespace {

enum MatchResult { MATCHED, FAIL_LOCAL, FAIL_SIBLINGS, FAIL_ALL };

MatchResult match_from(const Selector* s, uint32_t index, const UiNode* e);

// The `~` step from e inside a scope: what the scan over e's preceding
// siblings gives. A sibling whose own test fails only locally hands on the
// answer of the scan from it, so the answer is kept per element (in the
// :has() table, keyed by the compound): siblings asked one after another
// scan each sibling once instead of all before them every time.
MatchResult subsequent_match(const Selector* s, uint32_t index, const UiNode* e) {
    const CompoundSelector* key = &s->compounds[index];
    int known = has_cached(e, key);
    if (known >= 0) return static_cast<MatchResult>(known);
    MatchResult result = FAIL_SIBLINGS;
    const UiNode* stop = nullptr;  // the first element whose answer was not found here
    for (const UiNode* sib = prev_element(e); sib; sib = prev_element(sib)) {
        const MatchResult r = match_from(s, index + 1, sib);
        if (r != FAIL_LOCAL) {
            result = r == FAIL_SIBLINGS ? FAIL_SIBLINGS : r;
            stop = sib;
            break;
        }
        known = has_cached(sib, key);
        if (known >= 0) {
            result = static_cast<MatchResult>(known);
            stop = sib;
            break;
        }
    }
    for (const UiNode* x = e; x && x != stop; x = prev_element(x)) has_store(x, key, result);
    return result;
}

// Compounds from `index` on, with compound `index` tested against `e`.
MatchResult match_from(const Selector* s, uint32_t index, const UiNode* e) {
    if (!compound_matches(&s->compounds[index], e)) return FAIL_LOCAL;
    if (index + 1 >= s->compound_count) return MATCHED;
    switch (s->compounds[index].combinator) {
    case COMBINATOR_CHILD: {
        const UiNode* parent = e->parent;
        if (!parent || !is_element(parent)) return FAIL_ALL;
        MatchResult r = match_from(s, index + 1, parent);
        return r == MATCHED || r == FAIL_ALL ? r : FAIL_SIBLINGS;
    }
    case COMBINATOR_NEXT_SIBLING: {
        const UiNode* sib = prev_element(e);
        if (!sib) return FAIL_SIBLINGS;
        return match_from(s, index + 1, sib);
    }
    case COMBINATOR_SUBSEQUENT_SIBLING:
        if (e->document && e->document->has_cache_depth) return subsequent_match(s, index, e);
        for (const UiNode* sib = prev_element(e); sib; sib = prev_element(sib)) {
            MatchResult r = match_from(s, index + 1, sib);
            if (r == MATCHED || r == FAIL_ALL) return r;
            if (r == FAIL_SIBLINGS) break;
        }
        return FAIL_SIBLINGS;
    default:
        for (const UiNode* a = e->parent; a && a->kind == NODE_ELEMENT; a = a->parent) {
            MatchResult r = match_from(s, index + 1, a);
            if (r == MATCHED || r == FAIL_ALL) return r;
        }
        return FAIL_ALL;
    }
}

}  // namespace

bool selector_matches(const Selector* s, const UiNode* node) {
    if (!node || node->kind != NODE_ELEMENT || !s->compound_count) return false;
    if (node->pseudo_kind) {
        if (s->pseudo_element != node->pseudo_kind) return false;
        node = node->parent;
        if (!node || node->kind != NODE_ELEMENT) return false;
    } else if (s->pseudo_element) {
        return false;
    }
    return match_from(s, 0, node) == MATCHED;
}

HasCacheScope::HasCacheScope(UiDocument* d) : doc(d) {
    if (doc && doc->has_cache_depth++ == 0) {
        // The table stays with the document; a scope starts it empty.
        if (doc->has_cache_count) std::memset(doc->has_cache, 0, sizeof(HasCacheEntry) * doc->has_cache_capacity);
        doc->has_cache_count = 0;
        doc->has_cache_failed = 0;
        doc->has_run_compound = nullptr;
        doc->has_run_last = nullptr;
        if (++doc->nth_stamp == 0) {
            // Wrapped: no node may keep a stamp that looks current.
            for (UiNode* n = doc->all_nodes; n; n = n->live_next) n->nth_stamp = 0;
            if (doc->document_node) doc->document_node->nth_stamp = 0;
            doc->nth_stamp = 1;
        }
    }
}

HasCacheScope::~HasCacheScope() {
    if (doc) --doc->has_cache_depth;
}

void has_cache_free(UiDocument* doc) {
    ui_free(doc->nth_tags);
    doc->nth_tags = nullptr;
    doc->nth_tag_capacity = 0;
    ui_free(doc->has_cache);
    doc->has_cache = nullptr;
    doc->has_cache_capacity = 0;
    doc->has_cache_count = 0;
}

Selector* query_selector(UiDocument* doc, const char* text, size_t length, uint16_t* count) {
    *count = 0;
    StyleSheet* sheet = doc->scratch_sheet;
    if (!sheet) return nullptr;
    style_sheet_reset(sheet);
    Selector* list = selector_list_parse(sheet, text, length, count);
    if (!list)
        set_last_error("query_selector: invalid selector '%.*s'", static_cast<int>(length > 4096 ? 4096 : length), text);
    return list;
}

uint32_t query_selector_all(UiDocument* doc, const char* text, size_t length, UiNode** out, uint32_t capacity) {
    if (!doc || !text || !length || (!out && capacity)) {
        set_last_error("query_selector_all: bad argument");
        return 0;
    }
    uint16_t count = 0;
    Selector* list = query_selector(doc, text, length, &count);
    if (!list) return 0;
    HasCacheScope has_cache(doc);
    uint32_t found = 0;
    UiNode* root = doc->document_node;
    UiNode* n = root->first_child;
    while (n) {
        bool descend = n->kind == NODE_ELEMENT && n->pseudo_kind == 0;
        if (descend) {
            for (uint16_t i = 0; i < count; ++i) {
                if (selector_matches(&list[i], n)) {
                    if (found < capacity) out[found] = n;
                    ++found;
                    break;
                }
            }
        }
        if (descend && n->first_child) {
            n = n->first_child;
            continue;
        }
        while (n && n != root && !n->next_sibling) n = n->parent;
        if (!n || n == root) break;
        n = n->next_sibling;
    }
    return found;
}

}  // namespace varnikui
