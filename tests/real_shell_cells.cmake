# Read by CTest, not by CMake, under its policies of old: no IN_LIST: registers each cell that the real shells'
# runner lists, with the properties the listing names. The runner is built
# by then; where it is not, one test says so and fails.
execute_process(COMMAND ${RUNNER} --list OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
string(REGEX MATCHALL "[^\n]+" cells "${listing}")
if(NOT listed EQUAL 0 OR NOT cells)
  add_test(real_shell.NOT_LISTED ${CMAKE} -E false "${RUNNER} --list named no cells")
  return()
endif()
foreach(line IN LISTS cells)
  # The name, its marks, and after "fails:" the fault, for the reader.
  string(REGEX REPLACE " fails: .*" " fails" marks "${line}")
  string(REPLACE " " ";" words "${marks}")
  list(POP_FRONT words cell)
  add_test(real_shell.${cell} ${RUNNER} --cell ${cell})
  # A missed shell says so and skips; the cell ends itself well inside the
  # timeout.
  set(properties TIMEOUT 120 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  list(FIND words crowds crowds)
  list(FIND words fails fails)
  if(crowds GREATER -1)
    # Its busy processes share one processor with the program: two such
    # cells at once would crowd each other's.
    list(APPEND properties RESOURCE_LOCK crowded_processor)
  endif()
  if(fails GREATER -1)
    list(APPEND properties WILL_FAIL TRUE)
  endif()
  set_tests_properties(real_shell.${cell} PROPERTIES ${properties})
endforeach()
