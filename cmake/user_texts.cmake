# cmake -DLIST=<user_texts.txt> -DHEADER=<user_texts.hpp> -DICONV=<iconv> -P user_texts.cmake
# Makes the header of the user texts from their list: each text in UTF-8 as written, and in
# code page 936 as iconv converts it.
cmake_minimum_required(VERSION 3.25)

file(READ ${LIST} content)
# One list element per line: the characters CMake's lists treat specially are put aside.
string(REPLACE ";" "@semicolon@" content "${content}")
string(REPLACE "[" "@open@" content "${content}")
string(REPLACE "]" "@close@" content "${content}")
string(REGEX REPLACE "\n$" "" content "${content}")
string(REPLACE "\n" ";" lines "${content}")

get_filename_component(work ${HEADER} DIRECTORY)
file(MAKE_DIRECTORY ${work})
set(body "")
set(names "")
set(number 0)
# The list's own opening comment, up to its first blank line, is not a text's.
set(opening TRUE)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(opening)
    if(line STREQUAL "")
      set(opening FALSE)
    endif()
    continue()
  endif()
  string(REPLACE "@semicolon@" ";" line "${line}")
  string(REPLACE "@open@" "[" line "${line}")
  string(REPLACE "@close@" "]" line "${line}")
  if(line STREQUAL "")
    string(APPEND body "\n")
  elseif(line MATCHES "^#(.*)$")
    string(APPEND body "//${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^(k[A-Za-z0-9]+) \"(.+)\"$")
    set(name ${CMAKE_MATCH_1})
    set(text "${CMAKE_MATCH_2}")
    file(WRITE ${work}/user_text.in "${text}")
    execute_process(COMMAND ${ICONV} -f UTF-8 -t CP936 INPUT_FILE ${work}/user_text.in
      OUTPUT_FILE ${work}/user_text.out RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      message(FATAL_ERROR "${LIST}:${number}: iconv cannot write ${name} in code page 936")
    endif()
    file(READ ${work}/user_text.out bytes HEX)
    string(TOUPPER "${bytes}" bytes)
    string(REGEX REPLACE "(..)" "\\\\x\\1" cp936 "${bytes}")
    string(REPLACE "\\" "\\\\" readable "${text}")
    string(REPLACE "\"" "\\\"" readable "${readable}")
    string(APPEND body "inline constexpr UserText ${name}{\"${readable}\", \"${cp936}\"};\n")
    string(APPEND names "    &${name},\n")
  else()
    message(FATAL_ERROR "${LIST}:${number}: neither a comment nor kName \"text\": ${line}")
  endif()
endforeach()
file(REMOVE ${work}/user_text.in ${work}/user_text.out)

file(WRITE ${HEADER}.new "// Made by the build from src/text/user_texts.txt; edit that list instead.
#pragma once

#include <array>
#include <string_view>

namespace xhs {

// A text the user reads, as it reads and as the program holds it: in code page 936, the
// encoding of every Text.
struct UserText {
  std::string_view readable;  // UTF-8
  std::string_view cp936;
};

namespace texts {

${body}
// Every text above, for the test that checks them.
inline constexpr std::array kAllUserTexts{
${names}};

}  // namespace texts

}  // namespace xhs
")
file(COPY_FILE ${HEADER}.new ${HEADER} ONLY_IF_DIFFERENT)
file(REMOVE ${HEADER}.new)
