foreach(target text_search split_text replace_text text_between trim_spaces ansi_to_unicode
               unicode_to_ansi)
  xhs_add_fuzz(fuzz_${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_${target}.cpp LIBS xhs_text)
  target_include_directories(fuzz_${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endforeach()
