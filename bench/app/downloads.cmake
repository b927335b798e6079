# DownloadToFile, FetchUrlBytes and picture jobs against the curl tool and a bare libcurl loop.
if(TARGET xhs_test_support)
  xhs_add_bench(xhs-bench-downloads
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/downloads_bench.cpp
            ${PROJECT_SOURCE_DIR}/src/app/download_jobs.cpp ${PROJECT_SOURCE_DIR}/src/app/settings.cpp
    LIBS xhs_platform xhs_text xhs_test_support CURL::libcurl)
endif()
