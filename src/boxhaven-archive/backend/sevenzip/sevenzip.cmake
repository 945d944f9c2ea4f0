# The 7-Zip engine backend; included by the archive library's CMakeLists.
set(_sz "${CMAKE_CURRENT_LIST_DIR}")
target_sources(boxhaven_archive PRIVATE
  "${_sz}/com.cpp"
  "${_sz}/streams.cpp"
  "${_sz}/open_callback.cpp")
target_include_directories(boxhaven_archive PRIVATE "${_sz}")
target_link_libraries(boxhaven_archive PRIVATE ${CMAKE_DL_LIBS})

quillmere_tests(sevenzip_tests
  SOURCES
    "${_sz}/tests/com_test.cpp"
    "${_sz}/tests/streams_test.cpp"
  LIBS boxhaven_archive ZLIB::ZLIB)
if(TARGET sevenzip_tests)
  target_include_directories(sevenzip_tests PRIVATE "${_sz}")
endif()
