# Sources that are present; the transfer tests need the loopback servers of tests/support.
function(xhs_http_sources out)
  set(present)
  foreach(file ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${file})
      list(APPEND present ${CMAKE_CURRENT_LIST_DIR}/${file})
    endif()
  endforeach()
  set(${out} ${present} PARENT_SCOPE)
endfunction()

xhs_http_sources(units headers_test.cpp cookies_test.cpp prepare_test.cpp evaluate_test.cpp
                 body_decoding_test.cpp failure_texts_test.cpp iconv_oracle.cpp)
xhs_add_test(http_units_test SOURCES ${units} LIBS xhs_http LABELS http)

xhs_http_sources(transfers web_request_test.cpp web_request_faults_test.cpp
                 web_request_peers_test.cpp failing_transport.cpp peer_processes.cpp
                 iconv_oracle.cpp)
list(LENGTH transfers transferCount)
if(TARGET xhs_test_support AND transferCount GREATER 1)
  xhs_add_test(http_transfer_test SOURCES ${transfers} LIBS xhs_http xhs_test_support
               LABELS http network)
endif()
