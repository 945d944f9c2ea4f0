# The 7-Zip engine backend. Its sources come in through the library's
# backend glob; this adds what it links and its own tests.
set(_sz "${CMAKE_CURRENT_LIST_DIR}")
find_package(ZLIB REQUIRED)
target_include_directories(boxhaven_archive PRIVATE "${_sz}")
target_link_libraries(boxhaven_archive PRIVATE vlib_core ${CMAKE_DL_LIBS})

quillmere_tests(sevenzip_tests
  SOURCES
    "${_sz}/tests/com_test.cpp"
    "${_sz}/tests/streams_test.cpp"
    "${_sz}/tests/backend_test.cpp"
  LIBS boxhaven_archive base ZLIB::ZLIB)
if(TARGET sevenzip_tests)
  target_include_directories(sevenzip_tests PRIVATE "${_sz}" "${CMAKE_CURRENT_SOURCE_DIR}")
endif()
