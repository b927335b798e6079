# The Win32 MainWindow in the test's own process, and the unchanged xhs-saver.exe on the
# whole road; both under Wine on an X server of their own (tests/app/with_x_display).
if(WIN32)
  add_executable(xhs_app_win32_window_test ${CMAKE_CURRENT_LIST_DIR}/win32_main_window_test.cpp)
  target_link_libraries(xhs_app_win32_window_test PRIVATE xhs_app xhs_test_support ws2_32
    GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(xhs_app_win32_window_test PRIVATE
    ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME xhs_app_win32_window_test
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_x_display ${XHS_WINE}
            $<TARGET_FILE:xhs_app_win32_window_test> --gtest_brief=1)
  # One display each, but input and focus are the desktop's: never beside another GUI test.
  set_tests_properties(xhs_app_win32_window_test PROPERTIES LABELS "app;gui" RESOURCE_LOCK wine_desktop)
endif()

if(WIN32 AND TARGET xhs-saver)
  add_test(NAME xhs_app_windows_whole_road
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/windows_whole_road ${XHS_WINE} $<TARGET_FILE:xhs-saver>)
  set_tests_properties(xhs_app_windows_whole_road PROPERTIES LABELS "app;gui" RESOURCE_LOCK wine_desktop)
endif()
