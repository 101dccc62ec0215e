# Fails unless PROGRAM is a 32-bit x86 Windows console executable that
# imports only DLLs every Windows has, claims no older Windows than its
# imports need, is marked Terminal Server aware, carries no symbols and no
# link time (so that two builds of one source are one file), and says what
# it is: a version resource with VERSION, a short description and the
# maker's copyright, and a manifest that has it run as invoked.
#
# -DPROGRAM=<path to the .exe>  -DOBJDUMP=<the target's objdump>
# -DWINDRES=<the target's windres>  -DVERSION=<the project's version>

cmake_minimum_required(VERSION 3.25)

set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll shell32.dll ws2_32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
                OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed: ${status}")
endif()

function(expect_header pattern meaning)
  if(NOT headers MATCHES "${pattern}")
    message(SEND_ERROR "${PROGRAM} is not ${meaning}")
  endif()
endfunction()
expect_header("file format pei-i386" "an Intel 80386 PE file")
expect_header("\nMagic[ \t]+010b[ \t]+\\(PE32\\)" "PE32")
expect_header("\nSubsystem[ \t]+00000003[ \t]+\\(Windows CUI\\)" "a console program")
expect_header("\nDllCharacteristics[ \t]+[0-9a-f]+\n([ \t]+[A-Z_]+\n)*[ \t]+TERMINAL_SERVICE_AWARE\n"
              "marked Terminal Server aware")
expect_header("\n[ \t]+symbols stripped\n" "stripped of its symbols")
expect_header("\n[ \t]+debugging information removed\n" "stripped of its debug information")

# No link time: the COFF header's time stamp, 4 bytes on from the "PE\0\0"
# that the DOS header points to at 0x3c, is 0.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/LittleEndian.cmake)
function(read_little_endian offset length out_var)
  file(READ ${PROGRAM} hex OFFSET ${offset} LIMIT ${length} HEX)
  little_endian_number("${hex}" 0 ${length} value)
  set(${out_var} ${value} PARENT_SCOPE)
endfunction()
read_little_endian(60 4 pe_header)
file(READ ${PROGRAM} signature OFFSET ${pe_header} LIMIT 4 HEX)
if(NOT signature STREQUAL "50450000")
  message(SEND_ERROR "${PROGRAM} has no \"PE\\0\\0\" where its DOS header points (${pe_header})")
endif()
math(EXPR time_stamp_at "${pe_header} + 8")
read_little_endian(${time_stamp_at} 4 time_stamp)
if(NOT time_stamp EQUAL 0)
  message(SEND_ERROR "${PROGRAM} carries a link time stamp (${time_stamp}): two builds of one source differ")
endif()

# GetTickCount64, which the thread runtime imports, and the process
# attribute lists of the pause are Windows Vista's (6.0): a header naming an
# older Windows would promise a program that cannot start there.
foreach(field IN ITEMS OSystem Subsystem)
  if(NOT headers MATCHES "\nMajor${field}Version[ \t]+([0-9]+)")
    message(SEND_ERROR "no Major${field}Version in the header of ${PROGRAM}")
  elseif(CMAKE_MATCH_1 LESS 6)
    message(SEND_ERROR "${PROGRAM} claims Windows ${CMAKE_MATCH_1}.x (Major${field}Version), older than Vista's 6.0")
  endif()
endforeach()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
if(NOT imports)
  message(SEND_ERROR "no imports found in ${PROGRAM}")
endif()
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    message(SEND_ERROR "${PROGRAM} needs ${dll}, which Windows does not ship")
  endif()
endforeach()

# The resources as the resource compiler reads them back out of the .exe.
execute_process(COMMAND ${WINDRES} --input ${PROGRAM} --output-format rc
                OUTPUT_VARIABLE resources ERROR_VARIABLE windres_error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${WINDRES} cannot read the resources of ${PROGRAM}: ${windres_error}")
endif()

string(REPLACE "." ", " version_numbers "${VERSION}")
foreach(field IN ITEMS FILEVERSION PRODUCTVERSION)
  if(NOT resources MATCHES "\n ${field} ${version_numbers}, 0\n")
    message(SEND_ERROR "the version resource of ${PROGRAM} has no ${field} ${VERSION}")
  endif()
endforeach()
# Task Manager shows FileDescription as the process's name.
foreach(value IN ITEMS "\"FileVersion\", \"${VERSION}\"" "\"ProductVersion\", \"${VERSION}\""
                      "\"CompanyName\", \"Dorvatin\"" "\"OriginalFilename\", \"fibonacci.exe\""
                      "\"ProductName\", \"fibonacci\"" "\"FileDescription\", \"Fibonacci\""
                      "\"LegalCopyright\", \"Copyright \\(C\\) 2026 Dorvatin\"")
  if(NOT resources MATCHES "VALUE ${value}\n")
    message(SEND_ERROR "the version resource of ${PROGRAM} has no VALUE ${value}")
  endif()
endforeach()

# The manifest, resource 1 of type 24, where Windows looks for it; windres
# writes its text out as strings, doubling each quote.
string(FIND "${resources}" "\n1 24 " start)
if(start EQUAL -1)
  message(SEND_ERROR "${PROGRAM} has no application manifest")
else()
  string(SUBSTRING "${resources}" ${start} -1 manifest)
  string(FIND "${manifest}" "\nEND" end)
  string(SUBSTRING "${manifest}" 0 ${end} manifest)
  if(NOT manifest MATCHES "<requestedExecutionLevel level=\"\"asInvoker\"\"")
    message(SEND_ERROR "the manifest of ${PROGRAM} does not have it run as invoked (asInvoker)")
  endif()
  if(NOT manifest MATCHES "<supportedOS Id=")
    message(SEND_ERROR "the manifest of ${PROGRAM} names no Windows it supports")
  endif()
endif()
