# vade_module(<folder> [DEPS <vade libs>] [LIBS <outside libs>] [PRIVATE_LIBS <outside libs>])
# Makes the static library vade_<folder> from every .cpp under src/<folder>/
# and adds it to vade_app_deps, which the executable links. PRIVATE_LIBS are
# linked into the programs but their headers reach only the module's own
# sources.
add_library(vade_app_deps INTERFACE)

function(vade_module dir)
  cmake_parse_arguments(M "" "" "DEPS;LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
  # A subfolder with a CMakeLists.txt of its own builds its own library.
  file(GLOB_RECURSE own_lists ${CMAKE_SOURCE_DIR}/src/${dir}/*/CMakeLists.txt)
  foreach(list_file ${own_lists})
    get_filename_component(own_dir ${list_file} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${own_dir}/")
  endforeach()
  if(sources)
    add_library(vade_${dir} STATIC ${sources})
    set(scope PUBLIC)
    if(${dir} STREQUAL "workspace" OR ${dir} STREQUAL "records" OR ${dir} STREQUAL "auth")
      # The JSON library and the standard headers these modules' files all
      # include, parsed once per module.
      target_precompile_headers(vade_${dir} PRIVATE
        <nlohmann/json.hpp> <string> <string_view> <vector> <optional> <expected>
        <filesystem> <functional> <memory> <mutex> <map>)
    endif()
  else()
    # A folder with headers only (or nothing yet) still gives its name to link.
    add_library(vade_${dir} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(vade_${dir} ${scope} ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(vade_${dir} ${scope} ${M_DEPS} ${M_LIBS} Threads::Threads)
  if(M_PRIVATE_LIBS)
    target_link_libraries(vade_${dir} PRIVATE ${M_PRIVATE_LIBS})
  endif()
  target_link_libraries(vade_app_deps INTERFACE vade_${dir})
endfunction()

# vade_add_test(NAME <name> COMMAND <program> [<argument>...])
# add_test through the test launcher (tests/launcher/): a test that leaves a
# process running once it ends fails, whatever its own end, and what it left
# is listed and killed. Every entry is added so; vade_check_tests_launched()
# refuses one that is not. The report's line fails the entry too, for an
# entry that its output alone passes.
set(VADE_LEFTOVER_REPORT "vade_test_launcher: the test left processes running")
function(vade_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "" "NAME" "COMMAND")
  list(POP_FRONT T_COMMAND program)
  # add_test names a target's file for a bare target name; so does this.
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  add_test(NAME ${T_NAME} COMMAND $<TARGET_FILE:vade_test_launcher> ${program} ${T_COMMAND})
  # A test that starts node, npx or a tool of the pages starts the Node that
  # the pages were built with (cmake/node.cmake), not the first on PATH.
  set_tests_properties(${T_NAME} PROPERTIES FAIL_REGULAR_EXPRESSION "${VADE_LEFTOVER_REPORT}"
                       ENVIRONMENT_MODIFICATION PATH=path_list_prepend:${VADE_NODE_BIN})
  set_property(GLOBAL APPEND PROPERTY VADE_LAUNCHED_TESTS ${T_NAME})
endfunction()

# Fails the configuration for a test of <dir> or below that was added
# without vade_add_test: nothing would see the processes it leaves running.
function(vade_check_tests_launched dir)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  get_property(launched GLOBAL PROPERTY VADE_LAUNCHED_TESTS)
  foreach(test IN LISTS tests)
    if(NOT test IN_LIST launched)
      message(FATAL_ERROR "${dir}: test ${test} is added without vade_add_test (cmake/modules.cmake)")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vade_check_tests_launched(${sub})
  endforeach()
endfunction()

# vade_test_suite(<folder> DEPS <vade libs> [LIBS ...] [SHARDS <count>])
# One GoogleTest executable per folder of tests/, every .cpp in it.
function(vade_test_suite dir)
  cmake_parse_arguments(T "" "SHARDS" "DEPS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(vade_${dir}_tests ${sources})
  target_include_directories(vade_${dir}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(vade_${dir}_tests PRIVATE ${T_DEPS} ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(vade_${dir}_tests PRIVATE
    VADE_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    VADE_FAKES_DIR="${CMAKE_SOURCE_DIR}/tests/fakes")
  if(TARGET fake_tool)
    add_dependencies(vade_${dir}_tests fake_tool)
    target_compile_definitions(vade_${dir}_tests PRIVATE VADE_FAKE_TOOL="$<TARGET_FILE:fake_tool>")
  endif()
  # Every suite includes GoogleTest and most the JSON library; parsing them
  # once per suite instead of once per file is a good part of the build. A
  # suite of one or two files would spend more making the header than it saves.
  list(LENGTH sources source_count)
  if(source_count GREATER 2)
    target_precompile_headers(vade_${dir}_tests PRIVATE
      <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
      <string> <string_view> <vector> <optional> <expected> <filesystem> <functional>
      <thread> <chrono> <memory> <mutex> <map>)
  endif()
  # Compiled a few files at a time: the headers and templates a suite's
  # files share are then parsed and generated once per batch, not once per
  # file, and they were most of the build's time.
  set_target_properties(vade_${dir}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  vade_gtest_shards(vade_${dir}_tests ${T_SHARDS})
endfunction()

# Each GoogleTest executable runs as a few shards, each one process over its
# share of the tests. Under the sanitizers a process start costs as much as a
# typical test, and one process per test was a fifth of the test run's CPU.
# Each shard leaves its results in gtest-results/ for the test script to count.
set(VADE_TEST_SHARDS 6 CACHE STRING "Processes each GoogleTest executable is split over")
function(vade_gtest_shards target)
  set(shards ${VADE_TEST_SHARDS})
  if(ARGC GREATER 1 AND ARGV1)
    set(shards ${ARGV1})
  endif()
  math(EXPR last "${shards} - 1")
  # Building a suite builds what runs it.
  add_dependencies(${target} vade_test_launcher)
  foreach(i RANGE 0 ${last})
    vade_add_test(NAME ${target}_shard_${i} COMMAND $<TARGET_FILE:${target}>)
    set_tests_properties(${target}_shard_${i} PROPERTIES TIMEOUT 600 ENVIRONMENT
      "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i};GTEST_OUTPUT=xml:${CMAKE_BINARY_DIR}/gtest-results/${target}_shard_${i}.xml")
  endforeach()
endfunction()
