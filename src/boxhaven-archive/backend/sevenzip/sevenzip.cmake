# The 7-Zip engine backend. Its sources come in through the library's
# backend glob; this adds what it links and its own tests.
set(_sz "${CMAKE_CURRENT_LIST_DIR}")
find_package(ZLIB REQUIRED)
# RAR stand-in for engines built without a RAR decoder.
find_package(LibArchive REQUIRED)
target_include_directories(boxhaven_archive PRIVATE "${_sz}")
# Opened at run time (libarchive_calls.cpp); only its headers are used here.
target_include_directories(boxhaven_archive PRIVATE ${LibArchive_INCLUDE_DIRS})
target_link_libraries(boxhaven_archive PRIVATE vlib_core vlib_except ${CMAKE_DL_LIBS})

quillmere_tests(sevenzip_tests
  SOURCES
    "${_sz}/tests/com_test.cpp"
    "${_sz}/tests/streams_test.cpp"
    "${_sz}/tests/backend_test.cpp"
    "${_sz}/tests/extract_test.cpp"
    "${_sz}/tests/rar_test.cpp"
    "${_sz}/tests/kept_pages_test.cpp"
    "${_sz}/tests/check_test.cpp"
    "${_sz}/tests/update_test.cpp"
    "${_sz}/tests/library_errors_test.cpp"
    "${_sz}/tests/names_test.cpp"
  LIBS boxhaven_archive base ZLIB::ZLIB ${CMAKE_DL_LIBS})
# A 300 MiB entry made at test time: kept apart from the quick tests.
quillmere_tests(sevenzip_slow_tests
  SOURCES "${_sz}/tests/large_entry_test.cpp"
  LIBS boxhaven_archive base
  LABEL slow)
foreach(_t sevenzip_tests sevenzip_slow_tests)
  if(TARGET ${_t})
    target_include_directories(${_t} PRIVATE "${_sz}" "${CMAKE_CURRENT_SOURCE_DIR}")
    target_compile_definitions(${_t} PRIVATE SZ_TEST_DATA="${_sz}/tests/data")
  endif()
endforeach()
