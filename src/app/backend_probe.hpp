#pragma once

namespace quillmere {

// The one-time library loads behind backend_available.
bool probe_magick_library();
bool probe_pdf_library();

}  // namespace quillmere
