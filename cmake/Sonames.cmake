# The sonames of the libraries the program opens at run time (and of the C
# runtime it names at link time), read from the files found here, so that a
# library's next soname is picked up by the next configure instead of failing
# to load. Each becomes QUILLMERE_SONAME_<KEY>, and base/sonames.hpp holds
# them for the code.

# The soname of a shared library file: its DT_SONAME, or for a linker script
# (libc.so, libm.so) that of the first shared library the script names.
function(quillmere_read_soname out file)
  execute_process(COMMAND "${CMAKE_READELF}" -d "${file}"
    OUTPUT_VARIABLE _dynamic ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND _dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    return()
  endif()
  file(READ "${file}" _head LIMIT 4096)
  if(_head MATCHES "GROUP[ \t]*\\([ \t]*([^ \t)]+)")
    quillmere_read_soname(_inner "${CMAKE_MATCH_1}")
    set(${out} "${_inner}" PARENT_SCOPE)
    return()
  endif()
  message(FATAL_ERROR "no soname in ${file}")
endfunction()

# quillmere_soname(<KEY> <library name as for -l> [OPTIONAL])
set(QUILLMERE_SONAME_KEYS "")
function(quillmere_soname key name)
  cmake_parse_arguments(ARG "OPTIONAL" "" "" ${ARGN})
  find_library(QUILLMERE_LIBRARY_${key} NAMES ${name})
  set(_soname "")
  if(QUILLMERE_LIBRARY_${key})
    quillmere_read_soname(_soname "${QUILLMERE_LIBRARY_${key}}")
  elseif(ARG_OPTIONAL)
    message(WARNING "lib${name} not found: the features that load it will be unavailable")
  else()
    message(FATAL_ERROR "lib${name} not found (scripts/install-deps.sh installs its development package)")
  endif()
  set(QUILLMERE_SONAME_${key} "${_soname}" PARENT_SCOPE)
  set(QUILLMERE_SONAME_KEYS ${QUILLMERE_SONAME_KEYS} ${key} PARENT_SCOPE)
endfunction()

quillmere_soname(C c)
quillmere_soname(M m)
quillmere_soname(VULKAN vulkan)
quillmere_soname(EXIF exif)
quillmere_soname(TIFF tiff)
quillmere_soname(GIF gif)
quillmere_soname(WEBP webp)
quillmere_soname(WEBPDEMUX webpdemux)
quillmere_soname(LCMS2 lcms2)
quillmere_soname(JXL jxl)
quillmere_soname(RSVG rsvg-2)
quillmere_soname(MAGICKWAND MagickWand-6.Q16 OPTIONAL)
quillmere_soname(ARCHIVE archive)
quillmere_soname(NETTLE nettle)
quillmere_soname(BZ2 bz2)
quillmere_soname(Z z)
quillmere_soname(FRIBIDI fribidi)
quillmere_soname(GIO gio-2.0)
quillmere_soname(CURL curl)

# The header: one constant per library, LIB<KEY> in namespace quillmere::soname.
function(quillmere_write_sonames path)
  set(_lines "")
  foreach(_key IN LISTS QUILLMERE_SONAME_KEYS)
    string(APPEND _lines "inline constexpr const char* LIB${_key} = \"${QUILLMERE_SONAME_${_key}}\";\n")
  endforeach()
  file(CONFIGURE OUTPUT "${path}" CONTENT [=[#pragma once

// Generated at configure time from the libraries the build found
// (cmake/Sonames.cmake); an empty name is a library that was not found.

namespace quillmere::soname {

@_lines@
}  // namespace quillmere::soname
]=] @ONLY)
endfunction()
