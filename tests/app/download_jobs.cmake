# The jobs are built from their own sources here, without the window and Qt, so that the
# concurrency tests also run under ThreadSanitizer (scripts/tsan).
if(TARGET xhs_test_support)
  set(download_job_sources
    ${PROJECT_SOURCE_DIR}/src/app/download_jobs.cpp ${PROJECT_SOURCE_DIR}/src/app/settings.cpp)
  xhs_add_test(download_jobs_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_jobs_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/platform/private_mount.cpp ${download_job_sources}
    LIBS xhs_platform xhs_text xhs_test_support OpenSSL::Crypto
    LABELS app)
  xhs_add_test(download_jobs_concurrency_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_jobs_concurrency_test.cpp ${download_job_sources}
    LIBS xhs_platform xhs_text xhs_test_support
    LABELS concurrency)
endif()
