/*
 * Builds a document's node tree from HTML text in one forward pass. html_parse prepares the input
 * and clears the old content, then run looks at each "<" and hands tags to start_tag and end_tag,
 * which grow and cut a stack of open elements. Character data gathers in a shared buffer until
 * flush_text makes a node of it, and the ensure functions supply html, head and body when the
 * markup omits them. Bad markup is skipped or taken as text and is not an error. Running out of
 * memory sets a flag that stops the pass and becomes the returned status.
 */
#include "html/parser.hpp"

#include <cstring>

#include "core/alloc.hpp"
#include "core/ascii.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "text/utf8.hpp"

namespace varnikui {
namespace {

constexpr int32_t MAX_DEPTH = 256;
// Names this long or longer are not looked up and count as unknown tags.
constexpr size_t MAX_LOOKUP_NAME = 32;

// The text buffer serves both character data and attribute values, so pending text must be flushed
// before attributes are read.
struct HtmlParser {
    UiDocument* doc;
    const char* input;
    uint64_t length;
    uint64_t pos;
    UiNode* stack[MAX_DEPTH];  // never void, raw-text or the document node
    int32_t depth;
    char* text;  // pending, already decoded character data
    uint64_t text_length;
    uint64_t text_capacity;
    bool out_of_memory;
};

bool is_name_char(unsigned char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == ':' || c == '_';
}
int hex_value(unsigned char c) {
    if (is_ascii_digit(c)) return c - '0';
    // Setting this bit turns upper-case letters into lower case: 'F' is 0x46, becomes 0x66 and
    // gives 15.
    c |= 0x20;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

unsigned char byte_at(const HtmlParser* p, uint64_t pos) {
    return static_cast<unsigned char>(p->input[pos]);
}

// Sets the links and nothing else; html_parse marks the tree dirty once at the end. The child must
// not be linked elsewhere.
void link_last(UiNode* parent, UiNode* child) {
    child->parent = parent;
    child->prev_sibling = parent->last_child;
    child->next_sibling = nullptr;
    if (parent->last_child)
        parent->last_child->next_sibling = child;
    else
        parent->first_child = child;
    parent->last_child = child;
}

void link_before(UiNode* parent, UiNode* child, UiNode* reference) {
    child->parent = parent;
    child->next_sibling = reference;
    child->prev_sibling = reference->prev_sibling;
    if (reference->prev_sibling)
        reference->prev_sibling->next_sibling = child;
    else
        parent->first_child = child;
    reference->prev_sibling = child;
}

// Doubles from 256 until the text fits, so a need of 700 bytes gives 1024. On failure the old
// buffer stays valid and the flag is set.
bool text_reserve(HtmlParser* p, uint64_t extra) {
    uint64_t needed = p->text_length + extra;
    if (needed <= p->text_capacity) return true;
    uint64_t capacity = p->text_capacity ? p->text_capacity : 256;
    while (capacity < needed) capacity *= 2;
    auto* grown = static_cast<char*>(ui_realloc(p->text, capacity));
    if (!grown) {
        p->out_of_memory = true;
        return false;
    }
    p->text = grown;
    p->text_capacity = capacity;
    return true;
}

// Bytes that cannot be stored are dropped, so callers learn of it through out_of_memory.
void text_append(HtmlParser* p, const char* bytes, uint64_t n) {
    if (n == 0 || !text_reserve(p, n)) return;
    std::memcpy(p->text + p->text_length, bytes, n);
    p->text_length += n;
}

// Appends input[from, to) with character references decoded.
void text_append_decoded(HtmlParser* p, uint64_t from, uint64_t to) {
    // Start of the literal bytes not yet copied. For "a&amp;b" the code copies "a", then the
    // decoded "&", and after the loop "b".
    uint64_t run = from;
    for (uint64_t i = from; i < to && !p->out_of_memory;) {
        if (p->input[i] != '&') {
            ++i;
            continue;
        }
        char decoded[4];
        size_t decoded_length = 0;
        size_t used = html_decode_char_ref(p->input + i, to - i, decoded, &decoded_length);
        if (used == 0) {
            ++i;  // the '&' stays a literal character
            continue;
        }
        text_append(p, p->input + run, i - run);
        text_append(p, decoded, decoded_length);
        i += used;
        run = i;
    }
    text_append(p, p->input + run, to - run);
}

UiNode* top(const HtmlParser* p) { return p->depth ? p->stack[p->depth - 1] : nullptr; }

bool on_stack(const HtmlParser* p, const UiNode* n) {
    for (int32_t i = 0; i < p->depth; ++i)
        if (p->stack[i] == n) return true;
    return false;
}

// At full depth the element stays linked in the tree but is not opened. Its content then goes to
// the deepest open element, and its end tag does not find it on the stack.
void push(HtmlParser* p, UiNode* n) {
    if (p->depth < MAX_DEPTH) p->stack[p->depth++] = n;
}

UiNode* new_element(HtmlParser* p, const char* name, size_t length) {
    UiNode* n = node_new_element(p->doc, name, length);
    if (!n) p->out_of_memory = true;
    return n;
}

// Makes the root if there is none, and puts it back on an empty stack, as after a closing html
// tag.
UiNode* ensure_html(HtmlParser* p) {
    UiDocument* doc = p->doc;
    if (!doc->root) {
        UiNode* html = new_element(p, "html", 4);
        if (!html) return nullptr;
        link_last(doc->document_node, html);
        doc->root = html;
    }
    if (p->depth == 0) push(p, doc->root);
    return doc->root;
}

// Does not open the head; start_tag does that for an explicit head tag. A head that comes after
// the body is linked in front of it.
UiNode* ensure_head(HtmlParser* p) {
    UiDocument* doc = p->doc;
    UiNode* html = ensure_html(p);
    if (!html) return nullptr;
    if (!doc->head) {
        UiNode* head = new_element(p, "head", 4);
        if (!head) return nullptr;
        if (doc->body && doc->body->parent == html)
            link_before(html, head, doc->body);
        else
            link_last(html, head);
        doc->head = head;
    }
    return doc->head;
}

UiNode* ensure_body(HtmlParser* p) {
    UiDocument* doc = p->doc;
    UiNode* html = ensure_html(p);
    if (!html) return nullptr;
    if (!doc->body) {
        UiNode* body = new_element(p, "body", 4);
        if (!body) return nullptr;
        link_last(html, body);
        doc->body = body;
    }
    // Closes whatever is open above html, such as a head, before opening the body. If html is not
    // on the stack, the loop empties it and html is pushed again.
    if (!on_stack(p, doc->body)) {
        while (p->depth && top(p) != html) --p->depth;
        if (p->depth == 0) push(p, html);
        push(p, doc->body);
    }
    return doc->body;
}

bool outside_body_content(const HtmlParser* p, const UiNode* n) {
    return !n || n == p->doc->document_node || n == p->doc->root || n == p->doc->head;
}

// Turns the buffered text into a node under the innermost open element. Blank text outside the
// body, such as line breaks between head and body, is dropped; other text there opens the body
// first. The buffer's memory is kept for reuse.
void flush_text(HtmlParser* p) {
    if (p->text_length == 0) return;
    UiNode* parent = top(p);
    if (outside_body_content(p, parent)) {
        bool blank = true;
        for (uint64_t i = 0; i < p->text_length && blank; ++i)
            blank = is_markup_space(static_cast<unsigned char>(p->text[i]));
        parent = blank ? nullptr : ensure_body(p);
    }
    if (parent) {
        UiNode* t = node_new_text(p->doc, p->text, p->text_length);
        if (t)
            link_last(parent, t);
        else
            p->out_of_memory = true;
    }
    p->text_length = 0;
}

// Without a match it returns the input's length, so an unclosed construct takes the rest of the
// input.
uint64_t skip_past_byte(const HtmlParser* p, uint64_t pos, char c) {
    while (pos < p->length && p->input[pos] != c) ++pos;
    return pos < p->length ? pos + 1 : p->length;
}

uint64_t skip_spaces(const HtmlParser* p, uint64_t pos) {
    while (pos < p->length && is_markup_space(byte_at(p, pos))) ++pos;
    return pos;
}

// Reads the attributes after a tag name onto `element` (which may be null
// when it could not be made); true for a tag closed with "/>".
bool read_attributes(HtmlParser* p, UiNode* element) {
    // Each round moves forward by at least one byte or returns, so odd input cannot stall the
    // loop.
    for (;;) {
        p->pos = skip_spaces(p, p->pos);
        if (p->pos >= p->length) return false;
        char c = p->input[p->pos];
        if (c == '>') {
            ++p->pos;
            return false;
        }
        if (c == '/') {
            ++p->pos;
            if (p->pos < p->length && p->input[p->pos] == '>') {
                ++p->pos;
                return true;
            }
            // A slash not followed by ">" is ignored.
            continue;
        }
        uint64_t name = p->pos;
        while (p->pos < p->length) {
            c = p->input[p->pos];
            if (is_markup_space(static_cast<unsigned char>(c)) || c == '=' || c == '>' || c == '/') break;
            ++p->pos;
        }
        uint64_t name_length = p->pos - name;
        if (name_length == 0) {
            ++p->pos;  // a stray '='
            continue;
        }
        p->pos = skip_spaces(p, p->pos);
        // The buffer now holds the attribute's value. It stays empty for an attribute without "=",
        // which is stored with length 0.
        p->text_length = 0;
        if (p->pos < p->length && p->input[p->pos] == '=') {
            p->pos = skip_spaces(p, p->pos + 1);
            uint64_t value = p->pos, value_end;
            if (p->pos < p->length && (p->input[p->pos] == '"' || p->input[p->pos] == '\'')) {
                char quote = p->input[p->pos];
                // A missing closing quote makes the value run to the end of the input.
                value = ++p->pos;
                while (p->pos < p->length && p->input[p->pos] != quote) ++p->pos;
                value_end = p->pos;
                if (p->pos < p->length) ++p->pos;
            } else {
                // A slash does not end an unquoted value, so "<a href=x/>" gives "x/" and the tag
                // is not self-closed.
                while (p->pos < p->length && !is_markup_space(byte_at(p, p->pos)) &&
                       p->input[p->pos] != '>')
                    ++p->pos;
                value_end = p->pos;
            }
            text_append_decoded(p, value, value_end);
        }
        if (element && !p->out_of_memory &&
            node_store_attribute(element, p->input + name, name_length, p->text, p->text_length) !=
                UI_OK)
            p->out_of_memory = true;
        p->text_length = 0;
        if (p->out_of_memory) return false;
    }
}

// Content of script, style, textarea and title up to their own end tag.
void read_raw_text(HtmlParser* p, UiNode* element, bool escapable) {
    const char* name = atom_str(&p->doc->atoms, element->tag);
    uint32_t name_length = atom_len(&p->doc->atoms, element->tag);
    uint64_t end = p->pos;
    for (; end < p->length; ++end) {
        if (p->input[end] != '<' || end + 1 >= p->length || p->input[end + 1] != '/') continue;
        // The name must be followed by white space, ">" or the end of the input, so "</styles>"
        // does not close a style element. Other tags in between are plain content.
        uint64_t after = end + 2 + name_length;
        if (after > p->length || !text_equals_ci(p->input + end + 2, name_length, name)) continue;
        if (after == p->length || is_markup_space(byte_at(p, after)) || p->input[after] == '>') break;
    }
    p->text_length = 0;
    if (escapable)
        text_append_decoded(p, p->pos, end);
    else
        text_append(p, p->input + p->pos, end - p->pos);
    if (p->text_length && !p->out_of_memory) {
        UiNode* t = node_new_text(p->doc, p->text, p->text_length);
        if (t)
            link_last(element, t);
        else
            p->out_of_memory = true;
    }
    p->text_length = 0;
    // Moves past the element's own end tag, which is why these elements need no place on the
    // stack.
    p->pos = end < p->length ? skip_past_byte(p, end, '>') : p->length;
}

// Handles one start tag, from its "<" past its ">". Known tags decide where the element goes and
// whether it stays open for children.
void start_tag(HtmlParser* p) {
    uint64_t name = p->pos + 1;
    uint64_t name_end = name;
    while (name_end < p->length && is_name_char(byte_at(p, name_end))) ++name_end;
    size_t name_length = name_end - name;
    TagId tag = TAG_UNKNOWN;
    if (name_length < MAX_LOOKUP_NAME) {
        char lowered[MAX_LOOKUP_NAME];
        for (size_t i = 0; i < name_length; ++i) {
            char c = p->input[name + i];
            lowered[i] = ascii_lower(c);
        }
        tag = html_tag_lookup(lowered, name_length);
    }
    TagFlags flags = tag_flags(tag);
    // The text belongs to the element open now, and reading attributes would overwrite the buffer.
    flush_text(p);
    p->pos = name_end;
    // A repeated html or body tag adds its attributes to the existing element.
    if (tag == TAG_HTML) {
        read_attributes(p, ensure_html(p));
        return;
    }
    if (tag == TAG_BODY) {
        read_attributes(p, ensure_body(p));
        return;
    }
    if (tag == TAG_HEAD) {
        UiNode* head = ensure_head(p);
        read_attributes(p, head);
        if (head && !on_stack(p, head)) push(p, head);
        return;
    }
    bool head_content = flags & TAG_IN_HEAD;
    // A tag that does not belong in the head closes an open one. For "<head><div>" html is then on
    // top, and the div goes into the body.
    if (top(p) && top(p) == p->doc->head && !head_content) --p->depth;
    UiNode* parent = top(p);
    if (!parent || parent == p->doc->document_node || parent == p->doc->root)
        parent = head_content ? ensure_head(p) : ensure_body(p);
    if (!parent) {
        // The attributes are read even with no element to hold them, so the position moves past
        // the tag.
        read_attributes(p, nullptr);
        return;
    }
    UiNode* element = new_element(p, p->input + name, name_length);
    bool self_closed = read_attributes(p, element);
    if (!element) return;
    link_last(parent, element);
    // Self-closing works for any ordinary element here: "<div/>" gets no children, and what
    // follows becomes its sibling.
    if ((flags & TAG_VOID) || self_closed) return;
    if (flags & (TAG_RAW_TEXT | TAG_ESCAPABLE_RAW_TEXT)) {
        read_raw_text(p, element, flags & TAG_ESCAPABLE_RAW_TEXT);
        return;
    }
    push(p, element);
}

void end_tag(HtmlParser* p) {
    uint64_t name = p->pos + 2;
    uint64_t name_end = name;
    while (name_end < p->length && is_name_char(byte_at(p, name_end))) ++name_end;
    p->pos = skip_past_byte(p, name_end, '>');
    // Runs before the stack is cut, so the text lands in the element being closed.
    flush_text(p);
    // A name with no atom cannot match an open element, so the tag is ignored.
    Atom atom = atom_find_lower(&p->doc->atoms, p->input + name, name_end - name);
    if (!atom) return;
    for (int32_t i = p->depth - 1; i >= 0; --i) {
        if (p->stack[i]->tag == atom) {
            // Closes the nearest match and all elements opened inside it. With html, body, div and
            // b open, "</div>" leaves html and body. Without a match the stack stays as it is.
            p->depth = i;
            return;
        }
    }
}

bool starts_with(const HtmlParser* p, const char* word) {
    size_t n = std::strlen(word);
    return p->length - p->pos >= n && std::memcmp(p->input + p->pos, word, n) == 0;
}

void run(HtmlParser* p) {
    while (p->pos < p->length && !p->out_of_memory) {
        if (p->input[p->pos] != '<') {
            uint64_t end = p->pos;
            while (end < p->length && p->input[end] != '<') ++end;
            text_append_decoded(p, p->pos, end);
            p->pos = end;
            continue;
        }
        uint64_t next = p->pos + 1;
        unsigned char c = next < p->length ? byte_at(p, next) : 0;
        if (starts_with(p, "<!--")) {
            // Skipping a comment does not flush the text, so "a<!-- x -->b" becomes one text node
            // "ab". An unclosed comment takes the rest of the input.
            uint64_t i = p->pos + 4;
            while (i + 2 < p->length && std::memcmp(p->input + i, "-->", 3) != 0) ++i;
            p->pos = i + 2 < p->length ? i + 3 : p->length;
        } else if (next < p->length && (c == '!' || c == '?')) {
            // Doctypes and processing instructions leave no node.
            p->pos = skip_past_byte(p, next, '>');
        } else if (next < p->length && c == '/') {
            if (next + 1 >= p->length)
                p->pos = p->length;
            else if (is_name_char(byte_at(p, next + 1)))
                end_tag(p);
            else
                p->pos = skip_past_byte(p, next + 1, '>');
        } else if (next < p->length && (is_ascii_letter(c) || c == '-' || c == '_' || c == ':')) {
            start_tag(p);
        } else {
            // A "<" that starts no tag is text, as in "a < b".
            text_append(p, "<", 1);
            ++p->pos;
        }
    }
    if (!p->out_of_memory) flush_text(p);
}

struct Entity {
    const char* name;
    uint32_t code_point;
};
// Names match in full and with their case, so "&AMP;" stays literal text.
const Entity ENTITIES[] = {{"amp", '&'},     {"apos", '\''}, {"gt", '>'},
                           {"lt", '<'},      {"nbsp", 0xA0}, {"quot", '"'}};

}  // namespace

// Returns how many input bytes the reference takes, or 0 when the "&" is to be kept as text.
// "&#x41;" takes 6 bytes and gives "A". The closing semicolon is required.
size_t html_decode_char_ref(const char* text, size_t available, char out[4], size_t* out_length) {
    *out_length = 0;
    if (available < 3 || text[0] != '&') return 0;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    uint32_t cp = 0;
    size_t i;
    if (text[1] == '#') {
        bool hex = (byte(2) | 0x20) == 'x';
        i = hex ? 3 : 2;
        size_t digits = 0;
        for (; i < available; ++i, ++digits) {
            int d = hex ? hex_value(byte(i)) : (is_ascii_digit(byte(i)) ? byte(i) - '0' : -1);
            if (d < 0) break;
            cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            // Tested after each digit, so long numbers cannot overflow: the largest value that
            // passes, times 16 plus 15, still fits in 32 bits.
            if (cp > 0x10FFFF) return 0;
        }
        if (digits == 0 || i >= available || text[i] != ';') return 0;
        // Surrogates are not characters and have no valid UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
        // A zero would put a NUL byte in the text; U+FFFD, the replacement character, takes its
        // place.
        if (cp == 0) cp = 0xFFFD;
    } else {
        i = 1;
        while (i < available && i <= 9 && is_ascii_letter(byte(i))) ++i;
        size_t name_length = i - 1;
        if (name_length == 0 || i >= available || text[i] != ';') return 0;
        const Entity* found = nullptr;
        for (const Entity& e : ENTITIES)
            if (std::strlen(e.name) == name_length && std::memcmp(e.name, text + 1, name_length) == 0)
                found = &e;
        if (!found) return 0;
        cp = found->code_point;
    }
    *out_length = static_cast<size_t>(utf8_encode(cp, out));
    return i + 1;
}

UiStatus html_parse(UiDocument* doc, const char* text, size_t length) {
    if (!text) length = 0;
    char* copy = nullptr;
    // The caller's text is used as it is unless it holds a carriage return; then a private copy is
    // normalized, which may shorten it.
    if (length && std::memchr(text, '\r', length)) {
        copy = static_cast<char*>(ui_malloc(length));
        if (!copy) {
            set_last_error("html: out of memory");
            return UI_OUT_OF_MEMORY;
        }
        std::memcpy(copy, text, length);
        length = normalize_newlines(copy, length);
        text = copy;
    }
    // Comes after the copy is made, so a failed allocation there leaves the old document in place.
    document_clear_content(doc);
    HtmlParser parser{};
    parser.doc = doc;
    parser.input = text;
    parser.length = length;
    run(&parser);
    // Even empty input ends up with an html and a body element. This can run out of memory too, so
    // the flag is read afterwards.
    if (!parser.out_of_memory) ensure_body(&parser);
    bool out_of_memory = parser.out_of_memory;
    ui_free(parser.text);
    ui_free(copy);
    if (out_of_memory) {
        set_last_error("html: out of memory");
        return UI_OUT_OF_MEMORY;
    }
    document_apply_window_class(doc);
    // The nodes were linked without marking anything, so the whole document is marked for style,
    // layout and painting here.
    doc->document_node->dirty |= UI_DIRTY_RESTYLE | UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT;
    doc->restyled = 1;
    if (doc->request_frame) doc->request_frame(doc, doc->request_frame_user);
    return UI_OK;
}

}  // namespace varnikui
