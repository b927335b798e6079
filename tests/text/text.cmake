xhs_add_test(text_search_test WINDOWS SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_search_test.cpp LIBS xhs_text)
xhs_add_test(text_extract_test WINDOWS SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_extract_test.cpp LIBS xhs_text)
xhs_add_test(codepage_test WINDOWS SOURCES ${CMAKE_CURRENT_LIST_DIR}/codepage_test.cpp LIBS xhs_text)
xhs_add_test(user_texts_test WINDOWS SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_texts_test.cpp LIBS xhs_text)
