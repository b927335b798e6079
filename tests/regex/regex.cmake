xhs_add_test(regex_object_test WINDOWS
  SOURCES regex_object_test.cpp ${PROJECT_SOURCE_DIR}/tests/text/node_oracle.cpp
  LIBS xhs_regex xhs_text xhs_test_support $<$<PLATFORM_ID:Windows>:xhs_linux_peers>
  LABELS regex)
xhs_add_test(line_syntax_test WINDOWS SOURCES line_syntax_test.cpp LIBS xhs_regex LABELS regex)
