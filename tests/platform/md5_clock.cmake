xhs_add_test(md5_test WINDOWS SOURCES ${CMAKE_CURRENT_LIST_DIR}/md5_test.cpp
  LIBS xhs_platform $<$<PLATFORM_ID:Windows>:xhs_linux_peers>)
xhs_add_test(clock_test WINDOWS SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp LIBS xhs_platform)
