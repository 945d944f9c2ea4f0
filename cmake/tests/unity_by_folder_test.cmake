# Folder batching: the same files named in two orders, and read from two
# lists, give the same units; a folder of ten files makes units of eight and
# two, and no unit mixes folders.
# cmake -DQUILLMERE_CMAKE_DIR=<cmake/> -DWORK=<scratch dir> -P unity_by_folder_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")

set(_one a b c d e f g h i j)
set(_two x y)
function(write_project dir body)
  file(MAKE_DIRECTORY "${dir}/one" "${dir}/two")
  foreach(_n IN LISTS _one)
    file(WRITE "${dir}/one/${_n}.cpp" "int ${_n}() { return 0; }\n")
  endforeach()
  foreach(_n IN LISTS _two)
    file(WRITE "${dir}/two/${_n}.cpp" "int ${_n}() { return 0; }\n")
  endforeach()
  file(WRITE "${dir}/main.cpp" "int main() { return 0; }\n")
  file(WRITE "${dir}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)\nproject(t CXX)\n"
       "include(\"${QUILLMERE_CMAKE_DIR}/Quillmere.cmake\")\n${body}")
endfunction()

# The units as text: each unit's name and its files, relative to the project.
function(units_of dir out)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${dir}" -B "${dir}/build" -G Ninja
                  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "configuring ${dir} failed: ${_err}")
  endif()
  file(GLOB _units "${dir}/build/CMakeFiles/t.dir/Unity/*.cxx")
  list(SORT _units)
  set(_text "")
  foreach(_unit IN LISTS _units)
    file(STRINGS "${_unit}" _lines REGEX "#include")
    list(TRANSFORM _lines REPLACE ".*\"${dir}/(.*)\"" "\\1")
    cmake_path(GET _unit FILENAME _name)
    string(APPEND _text "${_name}: ${_lines}\n")
  endforeach()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

write_project("${WORK}/listed" [=[
add_executable(t main.cpp one/a.cpp one/b.cpp one/c.cpp one/d.cpp one/e.cpp one/f.cpp one/g.cpp one/h.cpp
               one/i.cpp one/j.cpp two/x.cpp two/y.cpp)
quillmere_unity_by_folder(t)
]=])
write_project("${WORK}/shuffled" [=[
add_executable(t two/y.cpp one/j.cpp)
quillmere_unity_by_folder(t)
target_sources(t PRIVATE one/c.cpp main.cpp one/a.cpp two/x.cpp one/i.cpp one/h.cpp one/b.cpp one/g.cpp
               one/f.cpp one/e.cpp one/d.cpp)
]=])
units_of("${WORK}/listed" _listed)
units_of("${WORK}/shuffled" _shuffled)

set(_expected "unity_t_0_cxx.cxx: main.cpp
unity_t_one_0_cxx.cxx: one/a.cpp;one/b.cpp;one/c.cpp;one/d.cpp;one/e.cpp;one/f.cpp;one/g.cpp;one/h.cpp
unity_t_one_1_cxx.cxx: one/i.cpp;one/j.cpp
unity_t_two_0_cxx.cxx: two/x.cpp;two/y.cpp
")
if(NOT _listed STREQUAL _expected)
  message(FATAL_ERROR "units of the listed files:\n${_listed}expected:\n${_expected}")
endif()
if(NOT _shuffled STREQUAL _listed)
  message(FATAL_ERROR "units differ with the order of the list:\n${_shuffled}against:\n${_listed}")
endif()
file(REMOVE_RECURSE "${WORK}")
