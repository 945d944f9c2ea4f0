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

  // What the last error means, from libjpeg's message code: a valid stream
  // this build of libjpeg does not decode (12- or 16-bit precision, a
  // feature left out, a colour conversion it lacks), or more memory than it
  // may use, is not a fault of the data.
  bool unsupported() const;
};

// Installs the handler and creates the decompressor.
void jpeg_create_with_errors(jpeg_decompress_struct& cinfo, JpegErrors& errors);

}  // namespace quillmere::codec
