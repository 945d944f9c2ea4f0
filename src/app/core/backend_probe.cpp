#include "backend_probe.hpp"

#include "decoder-magick/magick.hpp"
#include "decoder-pdf/pdf.hpp"
#include "renderer/renderer.hpp"

namespace quillmere {

void set_backend_environment() {
  set_magick_environment();
  set_software_gpu_environment();
}

// The answers come from the files alone: loading either library would cost
// every start-up its time and its dependencies' relocations. The first page
// that needs one loads it (final for the run); a file that is there but
// does not load fails that page with the load's error. ImageMagick's
// environment was set by set_backend_environment before any thread started,
// so the load, on whichever thread, only reads it.
bool probe_magick_library() { return magick_library_present(); }
bool probe_pdf_library() { return pdf_library_present(); }

}  // namespace quillmere
