# The copyright notices and licences that the parts of the mingw-w64
# runtime linked into the Windows program ask to go with every copy of it:
# the runtime's start-up code and C runtime additions (libmingw32,
# libmingwex, libmsvcrt's additions, crt2.o) and its thread library,
# winpthreads, all linked in statically. They are taken, at configure time,
# from the machine-readable copyright file of the Debian package that holds
# the libraries this build links: only its paragraphs that cover those
# parts, so that the notices name no header, tool or packaging the program
# does not hold, nor a licence text that only a Debian system has.
#
# GCC's own runtime (libgcc, libstdc++), linked in too, is GPL 3 with the
# GCC Runtime Library Exception 3.1, which asks nothing of a program built
# by GCC: the notices say so in a line.
#
# The Windows suite's windows.notices reads the program's link map and
# fails where a member of the runtime it links falls under a paragraph left
# out here.

# The paragraphs taken, each named by one of the file patterns of its
# "Files:" field: the runtime's own terms (ZPL 2.1, the paragraph for every
# file), the public-domain start-up code and C runtime additions, the
# number conversions (gdtoa: Lucent, and David M. Gay's), the printf family
# (Keith Marshall's), and winpthreads' (MIT/X11, Lockless' BSD terms for its
# header, and its public-domain clock). The paragraph of a file is the last
# that matches it, so a file of gdtoa/ that a later paragraph names falls
# under that one.
set(FIBONACCI_RUNTIME_NOTICE_PARAGRAPHS
    "*"
    "mingw-w64-crt/crt/*"
    "mingw-w64-crt/gdtoa/*"
    "mingw-w64-crt/gdtoa/strtodnrp.c"
    "mingw-w64-crt/stdio/mingw_pformat.*"
    "mingw-w64-libraries/winpthreads/*"
    "mingw-w64-libraries/winpthreads/include/pthread.h"
    "mingw-w64-libraries/winpthreads/src/clock.c")

# Reads a machine-readable copyright file: sets `prefix`_count, and
# `prefix`_<i> for i from 1 to it, to its paragraphs, each without the
# blank lines around it. (Paragraphs are kept in variables of their own, not
# in a list: licence texts have semicolons and brackets.)
function(fibonacci_read_copyright_paragraphs copyright prefix)
  file(READ ${copyright} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REGEX REPLACE "\n[ \t]+\n" "\n\n" text "${text}")
  string(REGEX REPLACE "\n[ \t]+\n" "\n\n" text "${text}")
  string(REGEX REPLACE "\n\n+" "\n\n" text "${text}")
  string(REGEX REPLACE "^\n+" "" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  set(count 0)
  while(NOT text STREQUAL "")
    math(EXPR count "${count} + 1")
    string(FIND "${text}" "\n\n" end)
    if(end EQUAL -1)
      set(${prefix}_${count} "${text}" PARENT_SCOPE)
      set(text "")
    else()
      string(SUBSTRING "${text}" 0 ${end} paragraph)
      set(${prefix}_${count} "${paragraph}" PARENT_SCOPE)
      math(EXPR end "${end} + 2")
      string(SUBSTRING "${text}" ${end} -1 text)
    endif()
  endwhile()
  set(${prefix}_count ${count} PARENT_SCOPE)
endfunction()

# The file patterns of a paragraph's "Files:" field, a list; empty for a
# paragraph without one (the header, a stand-alone licence).
function(fibonacci_paragraph_files paragraph out_patterns)
  set(patterns "")
  if(paragraph MATCHES "(^|\n)Files:([^\n]*(\n[ \t][^\n]*)*)")
    string(REGEX MATCHALL "[^ \t\n]+" patterns "${CMAKE_MATCH_2}")
  endif()
  set(${out_patterns} "${patterns}" PARENT_SCOPE)
endfunction()

# The licences a paragraph's "License:" field names (its first line, as
# "BSD-2-clause-NetBSD and ISC"), and whether the paragraph carries their
# text itself (lines after the first).
function(fibonacci_paragraph_licenses paragraph out_names out_has_text)
  set(names "")
  set(has_text FALSE)
  if(paragraph MATCHES "(^|\n)License:[ \t]*([^\n]*)(\n[ \t])?")
    if(CMAKE_MATCH_3)
      set(has_text TRUE)
    endif()
    string(REGEX REPLACE "[ \t]+(and|or)[ \t]+|,[ \t]*" ";" names "${CMAKE_MATCH_2}")
    list(TRANSFORM names STRIP)
  endif()
  set(${out_names} "${names}" PARENT_SCOPE)
  set(${out_has_text} ${has_text} PARENT_SCOPE)
endfunction()

# The stand-alone licence paragraph of `name` ("License: name" and its
# text, with no "Files:"), or "" where the file has none.
function(fibonacci_standalone_license prefix name out_paragraph)
  set(${out_paragraph} "" PARENT_SCOPE)
  foreach(i RANGE 1 ${${prefix}_count})
    set(paragraph "${${prefix}_${i}}")
    string(FIND "${paragraph}" "License: ${name}\n" at)
    if(at EQUAL 0)
      set(${out_paragraph} "${paragraph}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# A "Files:" pattern as a regular expression: "*" any run of characters,
# "/" too, and "?" any one character.
function(fibonacci_files_pattern_regex pattern out_regex)
  string(REGEX REPLACE "([][.+()^$|\\{}])" "\\\\\\1" regex "${pattern}")
  string(REPLACE "*" ".*" regex "${regex}")
  string(REPLACE "?" "." regex "${regex}")
  set(${out_regex} "^${regex}$" PARENT_SCOPE)
endfunction()

# The copyright file of the Debian package that holds the library `file`
# as the compiler finds it.
function(_fibonacci_copyright_of_library file out_package out_copyright)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file} OUTPUT_VARIABLE path
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${path}" path)
  execute_process(COMMAND dpkg-query --search ${path} OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
  string(REGEX MATCH "^[^:,]+" package "${owner}")
  set(copyright /usr/share/doc/${package}/copyright)
  if(NOT status EQUAL 0 OR NOT package OR NOT EXISTS ${copyright})
    message(FATAL_ERROR "The licence notice of ${file} (${path}) is not to be found: the Windows ZIP needs the "
                        "copyright file of the Debian package that holds it, under /usr/share/doc/.")
  endif()
  set(${out_package} ${package} PARENT_SCOPE)
  set(${out_copyright} ${copyright} PARENT_SCOPE)
endfunction()

# The paragraphs of `copyright` that FIBONACCI_RUNTIME_NOTICE_PARAGRAPHS
# names, in the file's order, and after them the stand-alone texts of the
# licences they name without a text of their own; fails where a pattern of
# the list names no paragraph, or a licence has no text.
function(_fibonacci_runtime_notices copyright out_text)
  fibonacci_read_copyright_paragraphs(${copyright} paragraph)
  set(unmatched ${FIBONACCI_RUNTIME_NOTICE_PARAGRAPHS})
  set(text "")
  set(licenses_without_text "")
  foreach(i RANGE 1 ${paragraph_count})
    fibonacci_paragraph_files("${paragraph_${i}}" patterns)
    set(taken FALSE)
    foreach(pattern IN LISTS patterns)
      if(pattern IN_LIST FIBONACCI_RUNTIME_NOTICE_PARAGRAPHS)
        set(taken TRUE)
        list(REMOVE_ITEM unmatched "${pattern}")
      endif()
    endforeach()
    if(taken)
      string(APPEND text "${paragraph_${i}}\n\n")
      fibonacci_paragraph_licenses("${paragraph_${i}}" names has_text)
      if(NOT has_text)
        list(APPEND licenses_without_text ${names})
      endif()
    endif()
  endforeach()
  if(unmatched)
    message(FATAL_ERROR "${copyright} has no paragraph for the files ${unmatched}, whose notices the Windows "
                        "program needs: see FIBONACCI_RUNTIME_NOTICE_PARAGRAPHS in "
                        "${CMAKE_CURRENT_FUNCTION_LIST_FILE}.")
  endif()
  list(REMOVE_DUPLICATES licenses_without_text)
  foreach(name IN LISTS licenses_without_text)
    fibonacci_standalone_license(paragraph "${name}" license)
    if(license STREQUAL "")
      message(FATAL_ERROR "${copyright} has no text of the licence ${name}, which the Windows program needs.")
    endif()
    string(APPEND text "${license}\n\n")
  endforeach()
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

# Writes the notices to `output`: UTF-8, so that every name is spelt as its
# holder spells it, with a byte order mark, by which Notepad knows UTF-8
# from the ANSI code page as far back as Windows Vista, and CR LF line ends.
function(fibonacci_write_third_party_notices output)
  set(packages "")
  foreach(library IN ITEMS libmingwex.a libwinpthread.a)
    _fibonacci_copyright_of_library(${library} package copyright)
    if(NOT package IN_LIST packages)
      list(APPEND packages ${package})
      list(APPEND copyrights ${copyright})
    endif()
  endforeach()

  set(text "Notices of the libraries in fibonacci.exe\n")
  string(APPEND text "=========================================\n\n")
  string(APPEND text "fibonacci.exe has parts of the mingw-w64 runtime (its start-up code\n")
  string(APPEND text "and C runtime additions) and of its thread library, winpthreads,\n")
  string(APPEND text "built into it. Their copyright notices and licences follow, as the\n")
  string(APPEND text "Debian package that the program was built with gives them: each\n")
  string(APPEND text "paragraph names the files of the mingw-w64 sources it covers, and a\n")
  string(APPEND text "licence named there without its text has it in a paragraph of its\n")
  string(APPEND text "own after them.\n\n")
  string(APPEND text "It has GCC's runtime libraries, libgcc and libstdc++, built into it\n")
  string(APPEND text "too, under the GNU General Public License, version 3, with the GCC\n")
  string(APPEND text "Runtime Library Exception, version 3.1, which asks no notice of a\n")
  string(APPEND text "program that GCC compiled.\n")
  foreach(package copyright IN ZIP_LISTS packages copyrights)
    execute_process(COMMAND dpkg-query --show --showformat=\${Version} ${package} OUTPUT_VARIABLE version
                    ERROR_QUIET)
    _fibonacci_runtime_notices(${copyright} notices)
    string(APPEND text "\n\n${package} ${version}\n\n${notices}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${copyright})
  endforeach()
  string(REGEX REPLACE "\n+$" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  string(ASCII 239 187 191 byte_order_mark)
  file(WRITE ${output}.new "${byte_order_mark}${text}")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()
