xhs_add_bench(bench_http SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_request_bench.cpp
              LIBS xhs_http xhs_test_support)
