# The copyright notices and licences that the libraries linked into the
# Windows program ask to go with every copy of it: the mingw-w64 runtime
# (its start-up code and C runtime additions, ZPL 2.1 and others) and its
# thread library, winpthreads (MIT/X11 and BSD), both linked in statically.
# They are taken, at configure time, from the copyright files of the Debian
# packages that hold the libraries this build links.
#
# GCC's own runtime (libgcc, libstdc++), linked in too, is GPL 3 with the
# GCC Runtime Library Exception 3.1, which asks nothing of a program built
# by GCC: it carries no notice for them.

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

# Writes the notices to `output`, with CR LF line ends for Notepad.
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
  string(APPEND text "fibonacci.exe has the mingw-w64 runtime and its thread library,\n")
  string(APPEND text "winpthreads, built into it. Their copyright notices and licences\n")
  string(APPEND text "follow, as the Debian packages that the program was built with give\n")
  string(APPEND text "them (the files that make up each library are those under\n")
  string(APPEND text "mingw-w64-crt/ and mingw-w64-libraries/winpthreads/).\n")
  foreach(package copyright IN ZIP_LISTS packages copyrights)
    execute_process(COMMAND dpkg-query --show --showformat=\${Version} ${package} OUTPUT_VARIABLE version
                    ERROR_QUIET)
    file(READ ${copyright} notice)
    string(APPEND text "\n\n${package} ${version}\n\n${notice}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${copyright})
  endforeach()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${output}.new "${text}")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()
