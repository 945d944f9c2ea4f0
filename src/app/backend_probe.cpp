#include "backend_probe.hpp"

namespace quillmere {

// Interim: neither library loader exists in the tree yet.
bool probe_magick_library() { return false; }
bool probe_pdf_library() { return false; }

}  // namespace quillmere
