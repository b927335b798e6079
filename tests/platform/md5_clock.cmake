xhs_add_test(md5_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/md5_test.cpp LIBS xhs_platform)
xhs_add_test(clock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp LIBS xhs_platform)
