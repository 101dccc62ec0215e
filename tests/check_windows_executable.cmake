# Fails unless PROGRAM is a 32-bit x86 Windows console executable that
# imports only DLLs every Windows has.
#
# -DPROGRAM=<path to the .exe>  -DOBJDUMP=<the target's objdump>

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
