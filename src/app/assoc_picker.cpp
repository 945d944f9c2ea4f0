#include "app/assoc_picker.hpp"

namespace quillmere {

// Nothing is created, so the caller's fallback runs and nothing is left
// behind to clean up.
bool run_open_with_picker(PickerRequest) { return false; }

void finish_open_with_picker() {}

}  // namespace quillmere
