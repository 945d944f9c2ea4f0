#pragma once

// The page renders that run in the library's render helper (a child process).

#include <ctime>
#include <expected>
#include <filesystem>

#include "base/file_stamp.hpp"
#include "decoder-pdf/pdf.hpp"

namespace quillmere {

// One page of the document the decoder has open, at a size already checked.
struct RenderJob {
  std::filesystem::path path;  // as the open document was opened
  FileStamp stamp;  // of the file as the open document was read
  std::uint32_t index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The page's rows, B, G, R, A and tightly packed, or why there are none.
std::expected<PixelBuffer, PdfError> render_in_helper(const RenderJob& job, const RenderBounds& bounds);

// The folder libpdfium.so is loaded from.
std::filesystem::path pdf_library_folder();

}  // namespace quillmere
