#pragma once

// libjpeg's default error handler ends the process; every decompressor here
// leaves through longjmp to the caller's setjmp instead, with the message kept.

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace quillmere::codec {

struct JpegErrors {
  jpeg_error_mgr mgr{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

// Installs the handler and creates the decompressor.
void jpeg_create_with_errors(jpeg_decompress_struct& cinfo, JpegErrors& errors);

}  // namespace quillmere::codec
