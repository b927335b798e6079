xhs_add_test(escape_test WINDOWS
  SOURCES escape_test.cpp node_oracle.cpp
  LIBS xhs_text xhs_test_support $<$<PLATFORM_ID:Windows>:xhs_linux_peers>
  LABELS text)

xhs_add_test(cp936_tables_test WINDOWS
  SOURCES cp936_tables_test.cpp
  LIBS xhs_text
  LABELS text)
