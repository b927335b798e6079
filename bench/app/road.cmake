# Whole-road and start-up comparisons; the window screenshot tool and the minimal Qt
# window (start-up baseline) go to tools/, out of the benches scripts/bench runs.
xhs_add_bench(xhs-bench-road SOURCES ${CMAKE_CURRENT_LIST_DIR}/road_bench.cpp
  LIBS xhs_app xhs_test_support)

xhs_add_bench(xhs-window-shot SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_shot.cpp LIBS xhs_app)
add_executable(xhs-minimal-window ${CMAKE_CURRENT_LIST_DIR}/minimal_window.cpp)
target_link_libraries(xhs-minimal-window PRIVATE Qt6::Widgets)
set_target_properties(xhs-window-shot xhs-minimal-window PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)

pkg_check_modules(XHS_XCB QUIET IMPORTED_TARGET xcb)
if(TARGET xhs-saver AND XHS_XCB_FOUND)
  xhs_add_bench(xhs-bench-startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp
    LIBS xhs_test_support PkgConfig::XHS_XCB)
  target_compile_definitions(xhs-bench-startup PRIVATE
    XHS_SAVER_PATH="$<TARGET_FILE:xhs-saver>"
    XHS_MINIMAL_WINDOW_PATH="$<TARGET_FILE:xhs-minimal-window>")
  add_dependencies(xhs-bench-startup xhs-saver xhs-minimal-window)
endif()
