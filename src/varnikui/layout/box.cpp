#include "layout/box.hpp"

#include "core/alloc.hpp"
#include "dom/node.hpp"

namespace varnikui {

void node_free_box(UiNode* node) {
    ui_free(node->box);
    node->box = nullptr;
}

}  // namespace varnikui
