# The ZIP engine. Its sources come in through the library's backend glob;
# this adds its tests, which make fixtures with zip and 7z at test time.
set(_unzip "${CMAKE_CURRENT_LIST_DIR}")
quillmere_tests(unzip_tests
  SOURCES
    "${_unzip}/tests/zip_reader_test.cpp"
    "${_unzip}/tests/unzip_backend_test.cpp"
    "${_unzip}/tests/entry_names_test.cpp"
    "${_unzip}/tests/end_structures_test.cpp"
    "${_unzip}/tests/extract_test.cpp"
    "${_unzip}/tests/zip_methods_test.cpp"
    "${_unzip}/tests/zip_writer_test.cpp"
    "${_unzip}/tests/create_inputs_test.cpp"
    "${_unzip}/tests/create_test.cpp"
    "${_unzip}/tests/kept_directory_test.cpp"
    "${_unzip}/tests/edit_test.cpp"
    "${_unzip}/tests/parallel_pool_test.cpp"
    "${_unzip}/tests/deflate_pipeline_test.cpp"
  LIBS boxhaven_archive vlib_core base ZLIB::ZLIB)
if(TARGET unzip_tests)
  target_include_directories(unzip_tests PRIVATE "${_unzip}/tests" "${CMAKE_CURRENT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(unzip_tests PRIVATE UNZIP_TEST_DATA="${_unzip}/tests/data")
endif()
if(TARGET unzip_tests)
  target_compile_options(unzip_tests PRIVATE -Wno-missing-field-initializers -Wno-maybe-uninitialized)
endif()
