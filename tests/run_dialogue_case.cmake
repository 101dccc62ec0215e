# Runs one case of dialogue_cases.cmake against the built program and fails
# unless standard output, standard error and the exit status are exactly the
# expected ones.
#
# -DPROGRAM=<path>     the program under test
# -DCASE=<name>        the case to run
# -DEMULATOR=<list>    optional: what runs the program (for a cross build)
# -DLINE_END=CRLF      optional: the program writes CR LF line ends
# -DPAUSE_TEXT=<text>  optional: what the pause prints after the dialogue

cmake_minimum_required(VERSION 3.25)

function(_visible text out_var)
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out_var} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(_expect what expected actual)
  if(NOT "${actual}" STREQUAL "${expected}")
    _visible("${expected}" shown_expected)
    _visible("${actual}" shown_actual)
    message(SEND_ERROR "${what} differs\n  expected: ${shown_expected}\n  actual:   ${shown_actual}")
  endif()
endfunction()

function(_platform_text text out_var)
  if(LINE_END STREQUAL "CRLF")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(dialogue_case name)
  if(NOT name STREQUAL CASE)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INPUT;STDOUT;STDERR;STATUS;STREAMS" "")
  if(NOT DEFINED arg_STATUS)
    set(arg_STATUS 0)
  endif()

  set(input_file "${CMAKE_CURRENT_BINARY_DIR}/dialogue-${name}.input")
  file(WRITE "${input_file}" "${arg_INPUT}")

  set(command ${EMULATOR} "${PROGRAM}")
  set(redirection INPUT_FILE "${input_file}" OUTPUT_VARIABLE stdout)
  if(arg_STREAMS STREQUAL "stdin-closed")
    set(command sh -c "exec \"$0\" <&-" "${PROGRAM}")
    set(redirection OUTPUT_VARIABLE stdout)
  elseif(arg_STREAMS STREQUAL "stdout-closed")
    set(command sh -c "exec \"$0\" >&-" "${PROGRAM}")
  elseif(arg_STREAMS STREQUAL "stdout-full")
    set(redirection INPUT_FILE "${input_file}" OUTPUT_FILE /dev/full)
  elseif(arg_STREAMS)
    message(FATAL_ERROR "unknown STREAMS setup '${arg_STREAMS}'")
  endif()

  # The input is never a terminal here, so the program must not wait; the
  # timeout turns a wrongly waiting pause into a failure instead of a hang.
  execute_process(
    COMMAND ${command}
    ${redirection}
    ERROR_VARIABLE stderr
    RESULT_VARIABLE status
    TIMEOUT 60)

  _platform_text("${arg_STDOUT}" expected_stdout)
  if(DEFINED PAUSE_TEXT)
    string(APPEND expected_stdout "${PAUSE_TEXT}")
  endif()
  _platform_text("${arg_STDERR}" expected_stderr)

  if(NOT arg_STREAMS MATCHES "^stdout-")
    _expect("standard output" "${expected_stdout}" "${stdout}")
  endif()
  _expect("standard error" "${expected_stderr}" "${stderr}")
  _expect("exit status" "${arg_STATUS}" "${status}")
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
