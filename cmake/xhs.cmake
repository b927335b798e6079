# Small helpers so each folder's CMakeLists.txt stays a list of what it holds.

# xhs_needs_curl_module(<target>): a program whose requests load the libcurl module
# (src/platform/curl_module.hpp) has it built first, also when it alone is asked for.
function(xhs_needs_curl_module target)
  if(TARGET xhs-saver-curl)
    add_dependencies(${target} xhs-saver-curl)
  endif()
endfunction()

# xhs_add_test(<name> [WINDOWS [DESKTOP]] SOURCES <files...> LIBS <targets...>
#              [LABELS <labels...>] [LOCK <resource>])
# The Windows build makes only the tests marked WINDOWS: those whose pieces exist there.
# DESKTOP: under Wine the test reaches the desktop (the shell starts Wine's desktop process),
# so it gets an X display of its own and never runs beside a GUI test.
# LOCK: the Linux test's cases never run beside another test holding the same resource.
function(xhs_add_test name)
  cmake_parse_arguments(ARG "WINDOWS;DESKTOP" "LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(WIN32 AND NOT ARG_WINDOWS)
    return()
  endif()
  if(WIN32)
    list(APPEND ARG_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/crash_exit_win32.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  xhs_needs_curl_module(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if(WIN32)
    # Under Wine the source tree is reached through drive Z:, the root of the Linux side.
    target_compile_definitions(${name} PRIVATE XHS_SOURCE_DIR="Z:${PROJECT_SOURCE_DIR}")
    # One CTest test per binary: every Wine start costs, so no discovery, no process per case.
    if(ARG_DESKTOP)
      add_test(NAME ${name}
        COMMAND ${PROJECT_SOURCE_DIR}/tests/app/with_x_display ${XHS_WINE}
                $<TARGET_FILE:${name}> --gtest_brief=1)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_desktop)
    else()
      add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    endif()
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    return()
  endif()
  target_compile_definitions(${name} PRIVATE XHS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  # Labels are set from a file of our own: a list does not survive gtest_discover_tests'
  # PROPERTIES, so a test would keep only its first label.
  if(ARG_LABELS)
    # A slow test starts first, so that the others run beside it rather than after it.
    set(cost "")
    if("slow" IN_LIST ARG_LABELS)
      set(cost " COST 100000")
    endif()
    if(ARG_LOCK)
      string(APPEND cost " RESOURCE_LOCK ${ARG_LOCK}")
    endif()
    set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_file}
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\"${cost})\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
  endif()
endfunction()

# xhs_add_bench(<name> [EXCLUDE_FROM_ALL] SOURCES <files...> LIBS <targets...>)
# Benches land in bench/, which scripts/bench runs one by one.
function(xhs_add_bench name)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_EXCLUDE_FROM_ALL)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${name} ${ARG_SOURCES})
  endif()
  xhs_needs_curl_module(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} $<TARGET_NAME_IF_EXISTS:benchmark::benchmark>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# xhs_add_fuzz(<name> SOURCES <files...> LIBS <targets...>)
function(xhs_add_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()

# xhs_add_tool(<name> SOURCES <files...> LIBS <targets...>): a developer's program that
# is neither a test nor a bench; it lands in tools/ and the `tools` target builds it.
function(xhs_add_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  xhs_needs_curl_module(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
  add_dependencies(tools ${name})
endfunction()

# xhs_library(<folder> SOURCES <files...> LIBS <targets...>): the library of one src/ folder.
function(xhs_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(xhs_${folder} STATIC ${ARG_SOURCES})
  target_include_directories(xhs_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(xhs_${folder} PUBLIC ${ARG_LIBS})
endfunction()
