# Our own ZIP reader, shared by the ZIP engine and ZIP writing.
set(_zipio "${CMAKE_CURRENT_LIST_DIR}")
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibArchive REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZIPIO_DEPS REQUIRED IMPORTED_TARGET liblzma)
# libbz2 and nettle are opened with the first member that needs them: only
# their headers are used here.
pkg_check_modules(ZIPIO_NETTLE REQUIRED nettle)
target_sources(boxhaven_archive PRIVATE
  "${_zipio}/zip_reader.cpp"
  "${_zipio}/codecs.cpp"
  "${_zipio}/crypto.cpp"
  "${_zipio}/deflate64.cpp"
  "${_zipio}/legacy.cpp"
  "${_zipio}/ppmd.cpp"
  "${_zipio}/zip_writer.cpp")
# PPMd goes through libarchive's ZIP reader.
target_link_libraries(boxhaven_archive PRIVATE ZLIB::ZLIB LibArchive::LibArchive PkgConfig::ZIPIO_DEPS)
target_include_directories(boxhaven_archive PRIVATE ${BZIP2_INCLUDE_DIRS} ${ZIPIO_NETTLE_INCLUDE_DIRS})
