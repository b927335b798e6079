# xhs_delay_loaded(<target> <dll>...): the Windows system DLLs that the window does not need
# to come up (WinHttp, the shell's known folders, COM, BCrypt) are bound at their first
# call instead of at start: the window shows sooner. The delay-load import library is made
# from mingw-w64's own import library with dlltool, once per build folder.
find_program(XHS_NM ${XHS_MINGW_TRIPLE}-nm REQUIRED)
find_program(XHS_DLLTOOL ${XHS_MINGW_TRIPLE}-dlltool REQUIRED)

function(xhs_delay_loaded target)
  foreach(dll ${ARGN})
    set(library ${PROJECT_BINARY_DIR}/delay-load/lib${dll}.a)
    if(NOT EXISTS ${library})
      find_file(import_${dll} lib${dll}.a PATHS /usr/${XHS_MINGW_TRIPLE}/lib NO_DEFAULT_PATH
                REQUIRED)
      execute_process(COMMAND ${XHS_NM} ${import_${dll}} OUTPUT_VARIABLE symbols
                      COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL "I __imp_[^\n]+" imports "${symbols}")
      set(definition "LIBRARY ${dll}.dll\nEXPORTS\n")
      foreach(import ${imports})
        string(REGEX REPLACE "^I __imp_" "" name "${import}")
        # 32-bit names carry a leading underscore of the C convention.
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
          string(REGEX REPLACE "^_" "" name "${name}")
        endif()
        string(APPEND definition "${name}\n")
      endforeach()
      file(WRITE ${PROJECT_BINARY_DIR}/delay-load/${dll}.def "${definition}")
      # --kill-at: the DLL exports stdcall functions without their @size.
      execute_process(
        COMMAND ${XHS_DLLTOOL} --kill-at --def ${PROJECT_BINARY_DIR}/delay-load/${dll}.def
                --dllname ${dll}.dll --output-delaylib ${library}
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    target_link_libraries(${target} PUBLIC ${library})
  endforeach()
  target_link_libraries(${target} PUBLIC delayimp)
endfunction()
