# Runs one case of dialogue_cases.cmake against the built program and fails
# unless standard output, standard error and the exit status are exactly the
# expected ones.
#
# -DPROGRAM=<path>     the program under test
# -DCASE=<name>        the case to run
# -DEMULATOR=<list>    optional: what runs the program (for a cross build)
# -DPLATFORM=windows   optional: the Windows program (under Wine, or on
#                      Windows), whose lines end in CR LF
#
# CMake drops the CR of CR LF when it reads text, so the streams are
# compared as hexadecimal bytes.

cmake_minimum_required(VERSION 3.25)
# A keyword given an empty value, as a dialogue case's empty INPUT, is an
# empty value (CMake 3.31 warns otherwise; 3.25 knows no such policy).
if(POLICY CMP0174)
  cmake_policy(SET CMP0174 NEW)
endif()

if(PLATFORM STREQUAL "windows")
  set(line_end "\r\n")
elseif(NOT PLATFORM)
  set(line_end "\n")
else()
  message(FATAL_ERROR "unknown PLATFORM '${PLATFORM}'")
endif()

# The bytes given in hexadecimal, as a quoted text with visible line ends.
function(_visible hex out_var)
  set(text "")
  string(LENGTH "${hex}" length)
  set(position 0)
  while(position LESS length)
    string(SUBSTRING "${hex}" ${position} 2 byte)
    math(EXPR position "${position} + 2")
    if(byte STREQUAL "0d")
      string(APPEND text "\\r")
    elseif(byte STREQUAL "0a")
      string(APPEND text "\\n")
    elseif(byte STREQUAL "09")
      string(APPEND text "\\t")
    else()
      math(EXPR code "0x${byte}")
      string(ASCII ${code} character)
      string(APPEND text "${character}")
    endif()
  endwhile()
  set(${out_var} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(_expect_bytes what expected_text actual_file)
  string(REPLACE "\n" "${line_end}" expected_text "${expected_text}")
  string(HEX "${expected_text}" expected)
  file(READ "${actual_file}" actual HEX)
  if(NOT actual STREQUAL expected)
    _visible("${expected}" shown_expected)
    _visible("${actual}" shown_actual)
    message(SEND_ERROR "${what} differs\n  expected: ${shown_expected}\n  actual:   ${shown_actual}")
  endif()
endfunction()

function(dialogue_case name)
  if(NOT name STREQUAL CASE)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INPUT;STDOUT;STDERR;STATUS;STREAMS" "")
  if(NOT DEFINED arg_STATUS)
    set(arg_STATUS 0)
  endif()

  set(files "${CMAKE_CURRENT_BINARY_DIR}/dialogue-${name}")
  file(WRITE "${files}.stdin" "${arg_INPUT}")

  set(command ${EMULATOR} "${PROGRAM}")
  set(stdin INPUT_FILE "${files}.stdin")
  set(stdout OUTPUT_FILE "${files}.stdout")
  if(arg_STREAMS STREQUAL "stdin-closed")
    set(command sh -c "exec \"$0\" <&-" "${PROGRAM}")
    set(stdin "")
  elseif(arg_STREAMS STREQUAL "stdout-closed")
    set(command sh -c "exec \"$0\" >&-" "${PROGRAM}")
  elseif(arg_STREAMS STREQUAL "stdout-full")
    set(stdout OUTPUT_FILE /dev/full)
  elseif(arg_STREAMS)
    message(FATAL_ERROR "unknown STREAMS setup '${arg_STREAMS}'")
  endif()

  # The input is never a terminal here, so the program must not wait; the
  # timeout turns a wrongly waiting pause into a failure instead of a hang.
  execute_process(
    COMMAND ${command}
    ${stdin}
    ${stdout}
    ERROR_FILE "${files}.stderr"
    RESULT_VARIABLE status
    TIMEOUT 60)

  if(NOT arg_STREAMS MATCHES "^stdout-")
    _expect_bytes("standard output" "${arg_STDOUT}" "${files}.stdout")
  endif()
  _expect_bytes("standard error" "${arg_STDERR}" "${files}.stderr")
  if(NOT status STREQUAL arg_STATUS)
    message(SEND_ERROR "exit status differs\n  expected: ${arg_STATUS}\n  actual:   ${status}")
  endif()
  set(case_found TRUE PARENT_SCOPE)
endfunction()

foreach(required PROGRAM CASE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_dialogue_case.cmake needs -D${required}=...")
  endif()
endforeach()

set(case_found FALSE)
include("${CMAKE_CURRENT_LIST_DIR}/dialogue_cases.cmake")
if(NOT case_found)
  message(FATAL_ERROR "no dialogue case named '${CASE}'")
endif()
