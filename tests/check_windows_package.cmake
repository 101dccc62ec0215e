# Fails unless the Windows ZIP unpacks to a folder holding just
# fibonacci.exe, the very bytes of PROGRAM, which the tests ran; README.txt,
# a plain-text note with CR LF line ends that names the notices; and
# THIRD-PARTY-NOTICES.txt, the licences of the mingw-w64 runtime and
# winpthreads, with CR LF line ends too.
#
# -DCPACK=<cpack>  -DCONFIG=<the build's CPackConfig.cmake>  -DWORK=<scratch folder>
# -DPROGRAM=<the build tree's fibonacci.exe>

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
set(expected "${folder}/README.txt;${folder}/THIRD-PARTY-NOTICES.txt;${folder}/fibonacci.exe")
if(NOT contents STREQUAL expected)
  message(SEND_ERROR "the ZIP holds ${contents}, not ${expected}")
endif()
set(unpacked ${WORK}/unpacked/${folder})

# What users get is what the tests ran.
if(EXISTS ${unpacked}/fibonacci.exe)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PROGRAM} ${unpacked}/fibonacci.exe
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(SEND_ERROR "the ZIP's fibonacci.exe is not ${PROGRAM}, the one the tests ran")
  endif()
endif()

# A text file's bytes, one by one, as "00 0d 0a ", with and without its
# CR LF pairs; fails unless every line ends in CR LF. (file(READ) as text
# drops carriage returns.)
function(read_windows_text name out_without_line_ends)
  file(READ ${unpacked}/${name} hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REPLACE "0d 0a " "" without_line_ends "${bytes}")
  if(NOT bytes MATCHES "0d 0a $")
    message(SEND_ERROR "${name} does not end its lines in CR LF")
  endif()
  if(without_line_ends MATCHES "(^| )(0d|0a) ")
    message(SEND_ERROR "${name} has a line end other than CR LF")
  endif()
  set(${out_without_line_ends} "${without_line_ends}" PARENT_SCOPE)
endfunction()

if(EXISTS ${unpacked}/README.txt)
  read_windows_text(README.txt without_line_ends)
  if(without_line_ends MATCHES "(^| )([0189a-f][0-9a-f]|7f) ")
    message(SEND_ERROR "README.txt is not plain ASCII text")
  endif()
  if(without_line_ends MATCHES "(^| )40 ")
    message(SEND_ERROR "README.txt has a placeholder left in it")
  endif()
  file(READ ${unpacked}/README.txt note)
  if(NOT note MATCHES "THIRD-PARTY-NOTICES\\.txt")
    message(SEND_ERROR "README.txt does not name THIRD-PARTY-NOTICES.txt")
  endif()
endif()

if(EXISTS ${unpacked}/THIRD-PARTY-NOTICES.txt)
  read_windows_text(THIRD-PARTY-NOTICES.txt without_line_ends)
  file(READ ${unpacked}/THIRD-PARTY-NOTICES.txt notices)
  foreach(part IN ITEMS "Files: mingw-w64-crt/" "Files: mingw-w64-libraries/winpthreads/\\*" "License: ZPL-2.1")
    if(NOT notices MATCHES "\n${part}")
      message(SEND_ERROR "THIRD-PARTY-NOTICES.txt has no line \"${part}\"")
    endif()
  endforeach()
endif()
