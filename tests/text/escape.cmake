xhs_add_test(escape_test
  SOURCES escape_test.cpp node_oracle.cpp
  LIBS xhs_text xhs_test_support
  LABELS text)
