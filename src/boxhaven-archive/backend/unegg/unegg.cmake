# The EGG/ALZ engine backend. Its sources come in through the library's
# backend glob; this adds what it links and its own tests.
set(_unegg "${CMAKE_CURRENT_LIST_DIR}")
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
target_link_libraries(boxhaven_archive PRIVATE ZLIB::ZLIB)

quillmere_tests(unegg_tests
  SOURCES
    "${_unegg}/tests/reader_test.cpp"
    "${_unegg}/tests/codec_test.cpp"
    "${_unegg}/tests/backend_test.cpp"
    "${_unegg}/tests/samples_test.cpp"
    "${_unegg}/tests/kept_entries_test.cpp"
  LIBS boxhaven_archive base ZLIB::ZLIB BZip2::BZip2)
if(TARGET unegg_tests)
  target_include_directories(unegg_tests PRIVATE "${_unegg}" "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(unegg_tests PRIVATE
    UNEGG_SAMPLES="${_unegg}/tests/data/egg-alz")
endif()
