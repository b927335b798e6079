xhs_add_fuzz(fuzz_http_evaluate SOURCES ${CMAKE_CURRENT_LIST_DIR}/evaluate_fuzz.cpp LIBS xhs_http)
xhs_add_fuzz(fuzz_http_headers SOURCES ${CMAKE_CURRENT_LIST_DIR}/headers_fuzz.cpp LIBS xhs_http)
xhs_add_fuzz(fuzz_http_cookies SOURCES ${CMAKE_CURRENT_LIST_DIR}/cookies_fuzz.cpp LIBS xhs_http)
