# Fails unless the Windows ZIP unpacks to a folder holding just
# fibonacci.exe and README.txt, a plain-text note with CR LF line ends.
#
# -DCPACK=<cpack>  -DCONFIG=<the build's CPackConfig.cmake>  -DWORK=<scratch folder>

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CPACK} --config ${CONFIG} -G ZIP -B ${WORK}
                OUTPUT_VARIABLE cpack_output ERROR_VARIABLE cpack_output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${cpack_output}")
endif()

file(GLOB archives ${WORK}/*.zip)
list(LENGTH archives archive_count)
if(NOT archive_count EQUAL 1)
  message(FATAL_ERROR "expected one ZIP in ${WORK}, found: ${archives}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archives} WORKING_DIRECTORY ${WORK}/unpacked
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${archives} does not unpack")
endif()

get_filename_component(folder ${archives} NAME_WLE)
file(GLOB_RECURSE contents RELATIVE ${WORK}/unpacked ${WORK}/unpacked/*)
list(SORT contents)
set(expected "${folder}/README.txt;${folder}/fibonacci.exe")
if(NOT contents STREQUAL expected)
  message(SEND_ERROR "the ZIP holds ${contents}, not ${expected}")
endif()

set(note ${WORK}/unpacked/${folder}/README.txt)
if(EXISTS ${note})
  # Byte by byte, as "00 0d 0a ": file(READ) as text drops carriage returns.
  file(READ ${note} hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REPLACE "0d 0a " "" without_line_ends "${bytes}")
  if(NOT bytes MATCHES "0d 0a $")
    message(SEND_ERROR "README.txt does not end its lines in CR LF")
  endif()
  if(without_line_ends MATCHES "(^| )(0d|0a) ")
    message(SEND_ERROR "README.txt has a line end other than CR LF")
  endif()
  if(without_line_ends MATCHES "(^| )([0189a-f][0-9a-f]|7f) ")
    message(SEND_ERROR "README.txt is not plain ASCII text")
  endif()
  if(without_line_ends MATCHES "(^| )40 ")
    message(SEND_ERROR "README.txt has a placeholder left in it")
  endif()
endif()
