# quillmere_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose public headers live in ./include.
function(quillmere_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  if(ARG_PUBLIC_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS})
  endif()
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
endfunction()

# quillmere_tests(<name> SOURCES ... LIBS ... [LABEL unit|gui|slow] [SERIAL])
# One GoogleTest binary per library, registered with CTest under a label.
# SERIAL tests run alone (they look at every window on the display). GUI
# tests always do: windows of parallel tests would cover each other's pixels
# on the shared display, and load skews the ones that measure idleness.
# Tests find tools and data through QUILLMERE_TEST_DATA (the folder's tests/data).
# With QUILLMERE_TEST_SHARDS each binary runs as a few CTest tests (GoogleTest
# shards) instead of one process per test: under the sanitizers a process
# costs a third of a second to start and to check for leaks, more than most
# tests take.
# In a release build, test sources are compiled at -O1: the code under test
# keeps its own optimisation, and a test file compiles a quarter faster. The
# sanitizer build already uses -O1 (at -O0 the data-heavy tests ran up to
# ten times slower).
function(quillmere_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
  # Every test file starts with GoogleTest, whose headers cost two seconds a
  # file; one precompiled copy serves all test binaries of the build.
  if(NOT TARGET quillmere_test_pch)
    # Qt asks its users for -fPIC, and a header precompiled with other code
    # generation flags is silently not used: every test file gets -fPIC.
    add_executable(quillmere_test_pch "${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp")
    target_compile_options(quillmere_test_pch PRIVATE $<$<CONFIG:Release>:-O1> -fPIC)
    target_link_libraries(quillmere_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    target_precompile_headers(quillmere_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_compile_options(${target} PRIVATE -fPIC)
  # A test binary starts once per test: linked at a fixed address, it has a
  # million fewer relocations to apply at each start under the sanitizers.
  target_link_options(${target} PRIVATE -no-pie)
  # lld links a test binary in a third of the default linker's time.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" QUILLMERE_HAVE_LLD)
  if(QUILLMERE_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
  target_precompile_headers(${target} REUSE_FROM quillmere_test_pch)
  # Test files are compiled eight to a unit: most of a test file's cost is
  # the headers and templates it shares with its neighbours, and a unit of
  # eight compiles in a third of the time of its files one by one. Helpers
  # local to a file therefore need names of their own within the binary.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # Included into a unit, a test file looks like a header to GCC, which then
  # warns about its fixtures in the anonymous namespace (a GCC warning only).
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

function(quillmere_tests name)
  if(NOT QUILLMERE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  # A sanitizer build runs only some labels; the others are not even built.
  if(QUILLMERE_TEST_LABELS AND NOT ARG_LABEL IN_LIST QUILLMERE_TEST_LABELS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  quillmere_test_compile_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(QUILLMERE_SANITIZE)
    # The leak check misreads a thread's dynamic TLS once a library with
    # thread-local data is opened while the program runs (its tracer then
    # faults at exit): under the sanitizers the libraries opened on first use
    # that bring such data come with the program instead.
    target_link_options(${name} PRIVATE "LINKER:--push-state,--no-as-needed"
      -l:${QUILLMERE_SONAME_RSVG} -l:${QUILLMERE_SONAME_JXL} -l:${QUILLMERE_SONAME_GIO} "LINKER:--pop-state")
  endif()
  target_compile_definitions(${name} PRIVATE
    QUILLMERE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  set(_serial FALSE)
  if(ARG_SERIAL OR ARG_LABEL STREQUAL "gui")
    set(_serial TRUE)
  endif()
  if(NOT QUILLMERE_TEST_SHARDS)
    gtest_discover_tests(${name}
      PROPERTIES LABELS ${ARG_LABEL} RUN_SERIAL ${_serial}
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  # About a dozen tests to a process, counted from the sources (a
  # parameterised test counts once: the split only has to be roughly even).
  set(_count 0)
  foreach(_src IN LISTS ARG_SOURCES)
    get_filename_component(_abs "${_src}" ABSOLUTE)
    file(STRINGS "${_abs}" _defs REGEX "^TEST(_F|_P)?\\(")
    list(LENGTH _defs _n)
    math(EXPR _count "${_count} + ${_n}")
  endforeach()
  math(EXPR _shards "(${_count} + 11) / 12")
  if(_shards LESS 1)
    set(_shards 1)
  endif()
  math(EXPR _last "${_shards} - 1")
  foreach(_i RANGE ${_last})
    add_test(NAME ${name}.${_i} COMMAND ${name})
    set_tests_properties(${name}.${_i} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_i}"
      LABELS ${ARG_LABEL} RUN_SERIAL ${_serial})
  endforeach()
endfunction()

# quillmere_unity_by_folder(<target>)
# Batches the target's C++ sources by folder rather than by their place in a
# list: each folder's files, sorted by name, in units of at most eight. A
# file's neighbours then follow from its name and folder, and adding a file
# changes the units of its own folder only. Runs once the directory that
# defines the target is read, so sources added later are batched too.
function(quillmere_unity_by_folder target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(_dir ${target} SOURCE_DIR)
  # A deferred call reads its arguments when it runs: the name goes in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${_dir}]] CALL _quillmere_unity_by_folder_now [[${target}]])")
endfunction()

function(_quillmere_unity_by_folder_now target)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_base ${target} SOURCE_DIR)
  set(_files "")
  set(_others "")
  foreach(_src IN LISTS _sources)
    if(_src MATCHES "\\.(cpp|cc|cxx)$" AND NOT _src MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH _src BASE_DIRECTORY "${_base}" NORMALIZE OUTPUT_VARIABLE _abs)
      list(APPEND _files "${_abs}")
    else()
      list(APPEND _others "${_src}")
    endif()
  endforeach()
  list(SORT _files)
  list(REMOVE_DUPLICATES _files)
  # A unit includes its files in the target's order: sorted too, so that
  # the order within a unit follows the names as well.
  set_property(TARGET ${target} PROPERTY SOURCES ${_files} ${_others})
  set(_folder "")
  set(_count 0)
  set(_unit 0)
  foreach(_abs IN LISTS _files)
    cmake_path(GET _abs PARENT_PATH _parent)
    if(NOT _parent STREQUAL _folder OR _count EQUAL 8)
      if(NOT _parent STREQUAL _folder)
        set(_unit 0)
      else()
        math(EXPR _unit "${_unit} + 1")
      endif()
      set(_folder "${_parent}")
      set(_count 0)
      cmake_path(RELATIVE_PATH _parent BASE_DIRECTORY "${_base}" OUTPUT_VARIABLE _rel)
      if(_rel STREQUAL ".")
        string(MAKE_C_IDENTIFIER "${target}_${_unit}" _group)
      else()
        string(MAKE_C_IDENTIFIER "${target}_${_rel}_${_unit}" _group)
      endif()
    endif()
    set_property(SOURCE "${_abs}" TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${_group}")
    math(EXPR _count "${_count} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
