#include "backend_probe.hpp"

#include "decoder-magick/magick.hpp"
#include "decoder-pdf/pdf.hpp"

namespace quillmere {

void set_backend_environment() { set_magick_environment(); }

// Both loads are final for the run. ImageMagick's environment was set by
// set_backend_environment before any thread started, so the load, on
// whichever thread, only reads it.
bool probe_magick_library() { return magick_available(); }
bool probe_pdf_library() { return pdf_available(); }

}  // namespace quillmere
