# The share pipeline against a fake service on loopback, with a recording window.
xhs_add_test(xhs_app_pipeline_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/share_pipeline_test.cpp ${CMAKE_CURRENT_LIST_DIR}/many_pictures_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fake_service.cpp
  LIBS xhs_app xhs_test_support OpenSSL::Crypto
  LABELS app)
