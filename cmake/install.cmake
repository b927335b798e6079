# Installing on Linux: the program, its desktop entry, hicolor icons and AppStream metainfo
# in the usual places (GNUInstallDirs), its man page, copyright and changelog, and a .deb
# made by CPack (the xhs-package target; scripts/package copies it to build/package/).
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

include(GNUInstallDirs)

set(XHS_VERSION ${PROJECT_VERSION})
set(XHS_APP_ID io.github.tovrin.xhs_saver)
set(XHS_ICON_NAME xhs-saver)
set(XHS_SCREENSHOT_URL
  "https://raw.githubusercontent.com/tovrin/xhs-saver/main/docs/window.png"
  CACHE STRING "Where the AppStream metainfo's screenshot of the window is published")

set(xhs_data ${PROJECT_SOURCE_DIR}/data)
set(XHS_ICON_SVG ${xhs_data}/${XHS_ICON_NAME}.svg)
set(XHS_DESKTOP_FILE ${xhs_data}/linux/${XHS_APP_ID}.desktop)
set(XHS_METAINFO_FILE ${PROJECT_BINARY_DIR}/data/${XHS_APP_ID}.metainfo.xml)

# The PNG sizes are rendered from the one drawing.
find_program(XHS_RSVG_CONVERT rsvg-convert REQUIRED)
set(XHS_ICON_SIZES 48 128 256)
set(xhs_icon_pngs)
foreach(size ${XHS_ICON_SIZES})
  set(xhs_png ${PROJECT_BINARY_DIR}/data/icons/${size}x${size}/${XHS_ICON_NAME}.png)
  add_custom_command(OUTPUT ${xhs_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/data/icons/${size}x${size}
    COMMAND ${XHS_RSVG_CONVERT} --width=${size} --height=${size} --output=${xhs_png} ${XHS_ICON_SVG}
    DEPENDS ${XHS_ICON_SVG}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND xhs_icon_pngs ${xhs_png})
  install(FILES ${xhs_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(xhs-icons ALL DEPENDS ${xhs_icon_pngs})

target_compile_definitions(xhs-saver PRIVATE XHS_APP_ID="${XHS_APP_ID}")
install(TARGETS xhs-saver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The libcurl module in the program's private folder (the architecture's, on Debian), found
# from bin/ whatever the prefix. Not among the folders ldconfig reads.
set(xhs_module_folder lib/xhs-saver)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(xhs_module_folder lib/${CMAKE_LIBRARY_ARCHITECTURE}/xhs-saver)
endif()
install(TARGETS xhs-saver-curl LIBRARY DESTINATION ${xhs_module_folder})
set_target_properties(xhs-saver PROPERTIES INSTALL_RPATH "$ORIGIN/../${xhs_module_folder}")
install(FILES ${XHS_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${XHS_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${XHS_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The papers: the man page and the changelog gzipped as Debian wants them (-9, and -n so
# that no name or time makes two builds differ), the copyright in Debian's machine-readable
# format. The changelog's newest entry must be this version.
set(xhs_packaging ${PROJECT_SOURCE_DIR}/packaging)
file(STRINGS ${xhs_packaging}/changelog xhs_changelog_top LIMIT_COUNT 1)
if(NOT xhs_changelog_top MATCHES "^xhs-saver \\(${XHS_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${xhs_changelog_top}\": "
    "give version ${XHS_VERSION} an entry")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${xhs_packaging}/changelog)
# The release date is the newest entry's, from its trailer line (" -- name  Tue, 22 Dec 2026
# 12:00:00 +0000"), written as the man page and the metainfo want it (2026-12-22).
file(STRINGS ${xhs_packaging}/changelog xhs_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT xhs_changelog_trailer MATCHES
   ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry's trailer \"${xhs_changelog_trailer}\" "
    "has no date like \"Tue, 22 Dec 2026\"")
endif()
set(xhs_day ${CMAKE_MATCH_1})
if(xhs_day LESS 10)
  math(EXPR xhs_day "${xhs_day}")
  string(PREPEND xhs_day 0)
endif()
set(xhs_year ${CMAKE_MATCH_3})
set(xhs_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND xhs_months ${CMAKE_MATCH_2} xhs_month)
if(xhs_month LESS 0)
  message(FATAL_ERROR "packaging/changelog: no month \"${CMAKE_MATCH_2}\" in \"${xhs_changelog_trailer}\"")
endif()
math(EXPR xhs_month "${xhs_month} + 1")
if(xhs_month LESS 10)
  string(PREPEND xhs_month 0)
endif()
set(XHS_RELEASE_DATE ${xhs_year}-${xhs_month}-${xhs_day})
configure_file(${xhs_data}/linux/${XHS_APP_ID}.metainfo.xml.in ${XHS_METAINFO_FILE} @ONLY)
configure_file(${xhs_packaging}/xhs-saver.1.in ${PROJECT_BINARY_DIR}/data/man/xhs-saver.1 @ONLY)
find_program(XHS_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/data/doc)
set(xhs_gzipped)
foreach(paper man/xhs-saver.1 doc/changelog)
  set(xhs_plain ${PROJECT_BINARY_DIR}/data/${paper})
  if(paper STREQUAL "doc/changelog")
    set(xhs_source ${xhs_packaging}/changelog)
  else()
    set(xhs_source ${xhs_plain})
  endif()
  add_custom_command(OUTPUT ${xhs_plain}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${xhs_source} ${xhs_plain}.copy
    COMMAND ${XHS_GZIP} -9nf ${xhs_plain}.copy
    COMMAND ${CMAKE_COMMAND} -E rename ${xhs_plain}.copy.gz ${xhs_plain}.gz
    DEPENDS ${xhs_source}
    COMMENT "Compressing ${paper}"
    VERBATIM)
  list(APPEND xhs_gzipped ${xhs_plain}.gz)
endforeach()
add_custom_target(xhs-papers ALL DEPENDS ${xhs_gzipped})
install(FILES ${PROJECT_BINARY_DIR}/data/man/xhs-saver.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/data/doc/changelog.gz ${xhs_packaging}/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The .deb: its dependencies come from the libraries the program links (dpkg-shlibdeps).
execute_process(COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE XHS_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT XHS_DEB_ARCHITECTURE)
  set(XHS_DEB_ARCHITECTURE amd64)
endif()
set(XHS_PACKAGE_FILE_NAME xhs-saver_${XHS_VERSION}_${XHS_DEB_ARCHITECTURE}.deb)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xhs-saver)
set(CPACK_PACKAGE_VERSION ${XHS_VERSION})
set(CPACK_PACKAGE_VENDOR Tovrin)
set(XHS_MAINTAINER "Tovrin <tovrin@users.noreply.github.com>"
  CACHE STRING "The .deb's Maintainer field")
set(CPACK_PACKAGE_CONTACT ${XHS_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Save the pictures or the video of a Xiaohongshu note")
set(CPACK_PACKAGE_DESCRIPTION "Paste the share text of a Xiaohongshu (RED) note into the window's
one box: the program follows the note's short link, finds its pictures or its
video and saves the files into a folder named by the date and time. Installed,
it saves under the user's download folder.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME ${XHS_PACKAGE_FILE_NAME})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${XHS_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's label and sample text are Chinese: without a CJK font they show as boxes.
# 打开下载文件夹 hands the folder to xdg-open, which finds the desktop's file manager.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, xdg-utils")
include(CPack)

# xhs-package: the .deb of this source, made in this build's own tree (package/), which the
# install tests read. A Release build of the program alone, nested in package-build/, with
# Debian's hardening flags (stack protector, fortified functions, read-only relocations
# bound at start), as a package built by Debian would have them, whatever this build's own
# type and flags. The nested build takes its parallelism from CMAKE_BUILD_PARALLEL_LEVEL.
option(XHS_PACKAGE_TARGET "Add the xhs-package target, a nested Release build" ON)
if(XHS_PACKAGE_TARGET)
  include(ExternalProject)
  find_program(XHS_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(flags CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${XHS_DPKG_BUILDFLAGS} --get ${flags}
      OUTPUT_VARIABLE xhs_${flags} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  set(XHS_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
  set(XHS_PACKAGE_PATH ${XHS_PACKAGE_DIR}/${XHS_PACKAGE_FILE_NAME})
  set(xhs_package_build ${PROJECT_BINARY_DIR}/package-build)
  ExternalProject_Add(xhs-package
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${xhs_package_build}
    PREFIX ${xhs_package_build}/steps
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DXHS_BENCH=OFF -DXHS_PACKAGE_TARGET=OFF
               -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
               "-DCMAKE_C_FLAGS=${xhs_CPPFLAGS} ${xhs_CFLAGS}"
               "-DCMAKE_CXX_FLAGS=${xhs_CPPFLAGS} ${xhs_CXXFLAGS}"
               "-DCMAKE_EXE_LINKER_FLAGS=${xhs_LDFLAGS}"
               "-DCMAKE_MODULE_LINKER_FLAGS=${xhs_LDFLAGS}"
               -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
               "-DXHS_MAINTAINER=${XHS_MAINTAINER}" "-DXHS_SCREENSHOT_URL=${XHS_SCREENSHOT_URL}"
    # Packing installs only what it installs, not the tests as well.
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${xhs_package_build}
                  --target xhs-saver xhs-icons xhs-papers
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_COMMAND} -E rm -rf ${XHS_PACKAGE_DIR}
            COMMAND ${CMAKE_CPACK_COMMAND} --config ${xhs_package_build}/CPackConfig.cmake -B ${XHS_PACKAGE_DIR}
            COMMAND ${CMAKE_COMMAND} -E rm -rf ${XHS_PACKAGE_DIR}/_CPack_Packages
    # Built for the install tests, which depend on it.
    EXCLUDE_FROM_ALL TRUE)
endif()
