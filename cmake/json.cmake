# nlohmann-json, header-only, from Debian's nlohmann-json3-dev for both OSes. The cross
# compiler must not see /usr/include, so the Windows build gets a copy of the library's own
# folder alone.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
if(WIN32)
  find_path(XHS_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(staged ${PROJECT_BINARY_DIR}/json-headers)
  file(COPY ${XHS_JSON_HEADERS}/nlohmann DESTINATION ${staged})
  add_library(xhs_nlohmann_json INTERFACE)
  target_include_directories(xhs_nlohmann_json SYSTEM INTERFACE ${staged})
  add_library(nlohmann_json::nlohmann_json ALIAS xhs_nlohmann_json)
else()
  find_package(nlohmann_json 3.11 REQUIRED GLOBAL)
endif()
