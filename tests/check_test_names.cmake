# Fails unless every test that CTest lists in BUILD has a name of printable
# characters: a name holding a tab or a newline breaks the listing over
# several lines, and no one can type it after -R.
#
# -DCTEST=<ctest>  -DBUILD=<the build tree>

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${CTEST} --test-dir ${BUILD} --show-only=json-v1
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CTEST} --show-only=json-v1 failed: ${status}")
endif()

string(JSON count LENGTH "${listing}" tests)
if(count EQUAL 0)
  message(FATAL_ERROR "CTest lists no tests in ${BUILD}")
endif()
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${listing}" tests ${i} name)
  if(name MATCHES "[^ -~]")
    string(REGEX REPLACE "[^ -~]" "?" shown "${name}")
    message(SEND_ERROR "a test name holds characters that are not printable: ${shown}")
  endif()
endforeach()
