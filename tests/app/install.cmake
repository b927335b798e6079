# The installed program: `cmake --install` of this build, and the .deb of scripts/package
# (a Release build of its own, in build/package/), unpacked and started under Xvfb.
if(TARGET xhs-icons)
  xhs_add_test(install_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/install_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/platform/isolated_child.cpp
    LIBS xhs_test_support
    LABELS app gui install)
  target_compile_definitions(install_test PRIVATE
    XHS_CMAKE_COMMAND="${CMAKE_COMMAND}"
    XHS_BUILD_DIR="${PROJECT_BINARY_DIR}"
    XHS_PACKAGE_PATH="${PROJECT_SOURCE_DIR}/build/package/${XHS_PACKAGE_FILE_NAME}"
    XHS_APP_ID="${XHS_APP_ID}"
    XHS_ICON_NAME="${XHS_ICON_NAME}"
    XHS_VERSION="${XHS_VERSION}")
  add_dependencies(install_test xhs-saver xhs-icons)
endif()
