xhs_add_test(download_root_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_root_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/platform/isolated_child.cpp
  LIBS xhs_app xhs_test_support
  LABELS app)
