# The real MainWindow driven with QTest on Qt's offscreen platform.
xhs_add_test(xhs_app_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_service.cpp
  LIBS xhs_app xhs_test_support Qt6::Test OpenSSL::Crypto
  LABELS app gui)

# The built program, unchanged, started under Xvfb with the fake service behind it.
xhs_add_test(xhs_app_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/whole_program_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_service.cpp
  LIBS xhs_app xhs_test_support OpenSSL::Crypto
  LABELS app gui)
if(TARGET xhs_app_program_test)
  target_compile_definitions(xhs_app_program_test PRIVATE XHS_SAVER_PATH="$<TARGET_FILE:xhs-saver>")
  add_dependencies(xhs_app_program_test xhs-saver)
endif()
