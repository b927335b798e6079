xhs_add_test(files_fetch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fetch_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/nginx_fetch_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/isolated_child.cpp
          ${PROJECT_SOURCE_DIR}/tests/http/peer_processes.cpp
  LIBS xhs_platform xhs_text xhs_test_support
  LABELS platform)
