# DownloadToFile, FetchUrlBytes and picture jobs against the curl tool and a bare libcurl loop.
xhs_add_bench(xhs-bench-downloads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/downloads_bench.cpp
  LIBS xhs_app xhs_test_support CURL::libcurl)
