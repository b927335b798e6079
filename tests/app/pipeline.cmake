# The share pipeline against a fake service on loopback, with a recording window.
# Under Wine the scripted host runs in the test, nginx on the Linux side; the 200,000
# pictures stay with the Linux build, where they take seconds rather than half an hour and
# /proc counts the threads.
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/tests/support/linux_peers.cmake)
  set(pipeline_libs xhs_linux_peers advapi32)
else()
  set(pipeline_libs OpenSSL::Crypto)
  set(pipeline_sources ${CMAKE_CURRENT_LIST_DIR}/many_pictures_test.cpp)
endif()
xhs_add_test(xhs_app_pipeline_test WINDOWS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/share_pipeline_test.cpp ${pipeline_sources}
          ${CMAKE_CURRENT_LIST_DIR}/fake_service.cpp
  LIBS xhs_app xhs_test_support ${pipeline_libs}
  LABELS app)
