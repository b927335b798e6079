# The WinHttp transport against real peers on the Linux side, run under Wine.
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/tests/support/linux_peers.cmake)
  set(dir ${CMAKE_CURRENT_LIST_DIR})
  xhs_add_test(winhttp_transfer_test WINDOWS
    SOURCES ${dir}/winhttp_wire_test.cpp ${dir}/winhttp_faults_test.cpp ${dir}/winhttp_peers_test.cpp
            ${dir}/failing_transport.cpp ${dir}/iconv_oracle.cpp
    LIBS xhs_http xhs_linux_peers xhs_test_support LABELS http network)
endif()
