#pragma once

namespace quillmere {

// What the decoder libraries read from the environment, set while the
// process has one thread: setenv can free the array a concurrent getenv walks.
void set_backend_environment();

// The one-time answers behind backend_available: whether each library is
// there to be loaded on first use.
bool probe_magick_library();
bool probe_pdf_library();

}  // namespace quillmere
