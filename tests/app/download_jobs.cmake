# Linking the static xhs_app pulls in only the job objects, not the window, so these
# also run under ThreadSanitizer (scripts/tsan).
xhs_add_test(download_jobs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_jobs_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/platform/isolated_child.cpp
  LIBS xhs_app xhs_test_support OpenSSL::Crypto
  LABELS app)
xhs_add_test(download_jobs_concurrency_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_jobs_concurrency_test.cpp
  LIBS xhs_app xhs_test_support
  LABELS concurrency)
