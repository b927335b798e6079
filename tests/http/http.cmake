xhs_add_test(http_units_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/headers_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cookies_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/prepare_test.cpp ${CMAKE_CURRENT_LIST_DIR}/evaluate_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/body_decoding_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/failure_texts_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/iconv_oracle.cpp
  LIBS xhs_http
  LABELS http)
if(TARGET xhs_test_support)
  xhs_add_test(http_transfer_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_request_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/web_request_faults_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/web_request_peers_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/failing_transport.cpp
            ${CMAKE_CURRENT_LIST_DIR}/iconv_oracle.cpp
    LIBS xhs_http xhs_test_support
    LABELS http network)
endif()
