// Interim forms of layout pieces that later formatting contexts replace.
#include "layout/layout.hpp"

namespace varnikui {

// Until intrinsic widths are measured, shrink-to-fit takes the whole
// available width.
void intrinsic_widths(LayoutContext*, UiNode*, float* min_width, float* max_width) {
    *min_width = 0;
    *max_width = LAYOUT_UNLIMITED;
}

// Absolutely and fixed positioned elements are not placed yet.
void layout_positioned(LayoutContext*, UiNode*) {}

void node_sticky_offset(const UiNode*, float* dx, float* dy) {
    *dx = 0;
    *dy = 0;
}

}  // namespace varnikui
