xhs_add_test(user_folders_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_folders_test.cpp ${CMAKE_CURRENT_LIST_DIR}/isolated_child.cpp
  LIBS xhs_platform xhs_test_support
  LABELS platform)
