/*
 * Creates, resets and frees the layout box that a node owns, and fills its buffers for text
 * fragments and control text. A box is allocated on first use and then kept: a reset wipes the
 * geometry but leaves the buffers, their capacities and the cached records. The setters replace a
 * buffer pointer only once the larger allocation has succeeded, so a failure leaves the box still
 * owning its old buffer.
 */
#include "layout/box.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/alloc.hpp"
#include "dom/node.hpp"
#include "layout/layout.hpp"

namespace varnikui {

// Zeroes everything declared before fragments, so the field order of LayoutBox matters: an owned
// pointer moved above that member would be lost here. The fragment count and text pointer are
// cleared while their buffers stay for reuse.
void layout_box_clear_geometry(LayoutBox* box) {
    std::memset(box, 0, offsetof(LayoutBox, fragments));
    box->baseline = -1;
}

LayoutBox* layout_box_get(LayoutContext* context, UiNode* node) {
    if (node->box) return node->box;
    auto* box = static_cast<LayoutBox*>(ui_calloc(1, sizeof(LayoutBox)));
    if (!box) {
        // Tells layout_pass to drop the cached records and ask for another layout.
        if (context) context->box_failed = 1;
        return nullptr;
    }
    box->baseline = -1;
    node->box = box;
    return box;
}

LayoutBox* layout_box_reset(LayoutContext* context, UiNode* node) {
    LayoutBox* box = layout_box_get(context, node);
    if (box) layout_box_clear_geometry(box);
    return box;
}

void node_free_box(UiNode* node) {
    LayoutBox* box = node->box;
    if (!box) return;
    ui_free(box->fragments);
    ui_free(box->text_buffer);
    ui_free(box->transformed_text);
    ui_free(box);
    node->box = nullptr;
}

void layout_free_subtree(UiNode* node) {
    // Iterative, so that deep trees cannot exhaust the stack.
    UiNode* n = node;
    while (n) {
        node_free_box(n);
        if (n->first_child) {
            n = n->first_child;
            continue;
        }
        while (n != node && !n->next_sibling) n = n->parent;
        // The climb stops at the starting node, so its own siblings are not freed.
        if (n == node) break;
        n = n->next_sibling;
    }
}

bool box_set_fragments(LayoutBox* box, const TextFragment* fragments, uint32_t count) {
    if (count > box->fragment_capacity) {
        auto* grown = static_cast<TextFragment*>(ui_realloc(box->fragments, sizeof(TextFragment) * count));
        if (!grown) {
            // The old fragments are given up here, whereas box_append_fragments keeps them when it
            // fails.
            box->fragment_count = 0;
            return false;
        }
        box->fragments = grown;
        box->fragment_capacity = count;
    }
    if (count) std::memcpy(box->fragments, fragments, sizeof(TextFragment) * count);
    box->fragment_count = count;
    return true;
}

bool box_append_fragments(LayoutBox* box, const TextFragment* fragments, uint32_t count) {
    const uint64_t total = uint64_t{box->fragment_count} + count;
    if (total > UINT32_MAX) return false;
    if (total > box->fragment_capacity) {
        // Doubling: a long run adds its pieces part by part.
        uint64_t capacity = std::max<uint64_t>(box->fragment_capacity, 64);
        while (capacity < total) capacity *= 2;
        // The total already fits in 32 bits, so capping the doubled capacity still leaves room for
        // it. From 64, a total of 140 gives 256.
        capacity = std::min<uint64_t>(capacity, UINT32_MAX);
        auto* grown = static_cast<TextFragment*>(ui_realloc(box->fragments, sizeof(TextFragment) * capacity));
        if (!grown) return false;
        box->fragments = grown;
        box->fragment_capacity = static_cast<uint32_t>(capacity);
    }
    if (count) std::memcpy(box->fragments + box->fragment_count, fragments, sizeof(TextFragment) * count);
    box->fragment_count = static_cast<uint32_t>(total);
    return true;
}

bool box_set_text(LayoutBox* box, const char* text, uint32_t length) {
    // At this length the 32-bit length + 1 below would wrap to 0 and skip the growth.
    if (length >= UINT32_MAX) return false;
    if (!box->text_buffer || box->text_capacity < length + 1) {
        uint64_t capacity = box->text_capacity ? box->text_capacity : 64;
        while (capacity < uint64_t{length} + 1) capacity *= 2;
        // Doubling has passed what text_capacity can hold, so the exact size with its terminator
        // is used.
        if (capacity > UINT32_MAX) capacity = uint64_t{length} + 1;
        auto* grown = static_cast<char*>(ui_realloc(box->text_buffer, capacity));
        if (!grown) {
            box->text = nullptr;
            box->text_length = 0;
            return false;
        }
        box->text_buffer = grown;
        box->text_capacity = static_cast<uint32_t>(capacity);
    }
    if (length) std::memcpy(box->text_buffer, text, length);
    box->text_buffer[length] = '\0';
    box->text = box->text_buffer;
    box->text_length = length;
    return true;
}

const char* node_display_text(const UiNode* text_node, uint32_t* length) {
    *length = text_node->text_length;
    if (text_node->box && text_node->box->transformed_text) return text_node->box->transformed_text;
    return text_node->text ? text_node->text : "";
}

}  // namespace varnikui
