xhs_add_bench(text_search_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_search_bench.cpp LIBS xhs_text)
xhs_add_bench(codepage_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/codepage_bench.cpp LIBS xhs_text)
