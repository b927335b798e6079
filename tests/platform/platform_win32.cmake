# The Windows files, user folders and WinHttp downloads, under Wine against peers on the
# Linux side.
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/tests/support/linux_peers.cmake)
  xhs_add_test(platform_win32_test WINDOWS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_win32_test.cpp ${CMAKE_CURRENT_LIST_DIR}/nginx_fetch_test.cpp
    LIBS xhs_platform xhs_text xhs_test_support xhs_linux_peers
    LABELS platform network)
  target_compile_definitions(platform_win32_test PRIVATE
    XHS_TEST_BINARY_DIR="Z:${CMAKE_CURRENT_BINARY_DIR}")
endif()
