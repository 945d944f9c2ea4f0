#include "backend_probe.hpp"

#include "decoder-magick/magick.hpp"
#include "decoder-pdf/pdf.hpp"

namespace quillmere {

// Both loads are final for the run. The ImageMagick load sets environment
// variables, so start-up makes this call before other threads run.
bool probe_magick_library() { return magick_available(); }
bool probe_pdf_library() { return pdf_available(); }

}  // namespace quillmere
