# The Windows tests' peers on the Linux side: the peer driver, a Linux program built with
# the machine's own compiler beside the cross build, and the library that starts it
# from under Wine and talks to it.
include_guard(GLOBAL)

find_program(XHS_NATIVE_CXX NAMES c++ g++ REQUIRED)
set(support ${PROJECT_SOURCE_DIR}/tests/support)
set(XHS_PEER_DRIVER ${PROJECT_BINARY_DIR}/tests/peer_driver)
set(driver_sources
  ${support}/peer_driver.cpp ${support}/scripted_server.cpp ${support}/nginx_server.cpp
  ${support}/temp_dir.cpp ${support}/loopback.cpp ${support}/test_files.cpp
  ${PROJECT_SOURCE_DIR}/tests/http/peer_processes.cpp)
add_custom_command(
  OUTPUT ${XHS_PEER_DRIVER}
  COMMAND ${XHS_NATIVE_CXX} -std=c++20 -O1 -pthread -I${PROJECT_SOURCE_DIR}/src
          -I${PROJECT_SOURCE_DIR}/tests ${driver_sources} -o ${XHS_PEER_DRIVER}
  DEPENDS ${driver_sources}
  COMMENT "Building the Linux peer driver"
  VERBATIM)
add_custom_target(xhs_peer_driver DEPENDS ${XHS_PEER_DRIVER})

add_library(xhs_linux_peers STATIC ${support}/linux_peers.cpp)
target_include_directories(xhs_linux_peers PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(xhs_linux_peers PRIVATE XHS_PEER_DRIVER="${XHS_PEER_DRIVER}")
target_link_libraries(xhs_linux_peers PUBLIC ws2_32 crypt32)
add_dependencies(xhs_linux_peers xhs_peer_driver)
