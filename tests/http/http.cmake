set(dir ${CMAKE_CURRENT_LIST_DIR})
xhs_add_test(http_units_test WINDOWS
  SOURCES ${dir}/headers_test.cpp ${dir}/cookies_test.cpp ${dir}/prepare_test.cpp
          ${dir}/evaluate_test.cpp ${dir}/body_decoding_test.cpp ${dir}/failure_texts_test.cpp
          ${dir}/iconv_oracle.cpp
  LIBS xhs_http $<$<PLATFORM_ID:Windows>:xhs_linux_peers> LABELS http)

# Transfers against the loopback servers of tests/support, nginx and tinyproxy.
xhs_add_test(http_transfer_test
  SOURCES ${dir}/web_request_test.cpp ${dir}/web_request_faults_test.cpp
          ${dir}/web_request_peers_test.cpp ${dir}/failing_transport.cpp
          ${dir}/peer_processes.cpp ${dir}/iconv_oracle.cpp
  LIBS xhs_http xhs_test_support LABELS http network)

# Allocations that fail for real, in a child process with a memory limit. Its own
# executable: it puts the standard library's operator new in place of the sanitizer's.
xhs_add_test(allocation_failure_test
  SOURCES ${dir}/allocation_failure_test.cpp
  LIBS xhs_http xhs_platform xhs_regex xhs_test_support LABELS http network)

# The transport's rules, without a transfer.
xhs_add_test(http_policies_test WINDOWS SOURCES ${dir}/proxy_list_test.cpp ${dir}/redirect_policy_test.cpp ${dir}/wire_headers_test.cpp ${dir}/hop_headers_test.cpp LIBS xhs_http LABELS http)
