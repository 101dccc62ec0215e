# With FIBONACCI_LINT on, every C++ file is compiled through clang-tidy and
# cppcheck, and any finding of either stops the build; a test checks that
# every source file is formatted as .clang-format says.
option(FIBONACCI_LINT "Run clang-tidy and cppcheck on every file, and check the formatting" OFF)

if(FIBONACCI_LINT)
  find_program(FIBONACCI_CLANG_TIDY NAMES clang-tidy clang-tidy-14 REQUIRED)
  find_program(FIBONACCI_CPPCHECK NAMES cppcheck REQUIRED)
  find_program(FIBONACCI_CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED)

  set(CMAKE_CXX_CLANG_TIDY ${FIBONACCI_CLANG_TIDY} --quiet --warnings-as-errors=*)
  set(_fibonacci_cppcheck
      ${FIBONACCI_CPPCHECK} --quiet --error-exitcode=1 --inline-suppr
      --enable=warning,style,performance,portability --std=c++20
      --suppress=missingIncludeSystem --suppress=unmatchedSuppression
      # GoogleTest's TEST macros hide the definitions cppcheck looks for.
      --suppress=syntaxError:*/tests/* --suppress=unknownMacro:*/tests/*)
  # From 2.11 on, cppcheck limits its look at branches unless told, and says
  # so in a message that fails the build; the files are small enough for
  # the whole look. Older versions look at every branch anyway.
  execute_process(COMMAND ${FIBONACCI_CPPCHECK} --version OUTPUT_VARIABLE _fibonacci_cppcheck_version)
  string(REGEX MATCH "[0-9]+\\.[0-9]+" _fibonacci_cppcheck_version "${_fibonacci_cppcheck_version}")
  if(_fibonacci_cppcheck_version VERSION_GREATER_EQUAL 2.11)
    list(APPEND _fibonacci_cppcheck --check-level=exhaustive)
  endif()
  unset(_fibonacci_cppcheck_version)
  set(CMAKE_CXX_CPPCHECK ${_fibonacci_cppcheck})

  # The Windows pause, which no native build compiles, through cppcheck with
  # the same settings, as the Windows build compiles it: for 32-bit Windows,
  # at Vista's API. It needs no Windows headers (cppcheck goes without the
  # system's anyway), so it is looked at wherever the lint runs.
  add_test(NAME lint.windows_pause_cppcheck
           COMMAND ${_fibonacci_cppcheck} --platform=win32A -D_WIN32_WINNT=0x0600 -I${PROJECT_SOURCE_DIR}/src
                   ${PROJECT_SOURCE_DIR}/src/windows/pause.cpp)
  set_tests_properties(lint.windows_pause_cppcheck PROPERTIES LABELS lint)
  unset(_fibonacci_cppcheck)

  file(GLOB_RECURSE _fibonacci_sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
       ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
       ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.h)
  add_test(NAME lint.format COMMAND ${FIBONACCI_CLANG_FORMAT} --dry-run --Werror ${_fibonacci_sources})
  set_tests_properties(lint.format PROPERTIES LABELS lint)
  unset(_fibonacci_sources)

  # The Windows pause, which no native build compiles, through clang-tidy
  # for the Windows target, against the mingw-w64 headers.
  find_program(FIBONACCI_MINGW_CXX NAMES i686-w64-mingw32-g++-posix i686-w64-mingw32-g++)
  if(FIBONACCI_MINGW_CXX)
    # The C++ library's and the system's headers, as the cross compiler
    # finds them; the compiler's own headers are clang's.
    execute_process(COMMAND ${FIBONACCI_MINGW_CXX} -xc++ -E -v -o /dev/null /dev/null ERROR_VARIABLE _search
                    OUTPUT_QUIET)
    string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)End of search list.*" "\\1" _search "${_search}")
    string(REGEX REPLACE "[ \n]+" ";" _search "${_search}")
    set(_fibonacci_windows_includes "")
    foreach(_dir IN LISTS _search)
      if(_dir AND NOT _dir MATCHES "/include(-fixed)?$" OR _dir MATCHES "mingw32/include$")
        list(APPEND _fibonacci_windows_includes -isystem ${_dir})
      endif()
    endforeach()
    # clang-tidy as Debian 13 installs it looks for the compiler's own
    # headers (mm_malloc.h and the like) relative to the current folder;
    # those of the clang that builds the lint are the same version.
    set(_fibonacci_resource_dir "")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir OUTPUT_VARIABLE _fibonacci_resource_dir
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(_fibonacci_resource_dir -resource-dir=${_fibonacci_resource_dir})
    endif()
    add_test(NAME lint.windows_pause
             COMMAND ${FIBONACCI_CLANG_TIDY} --quiet --warnings-as-errors=* ${PROJECT_SOURCE_DIR}/src/windows/pause.cpp
                     -- --target=i686-w64-mingw32 -std=c++20 -D_WIN32_WINNT=0x0600 -I${PROJECT_SOURCE_DIR}/src -nostdinc++
                     ${_fibonacci_resource_dir} ${_fibonacci_windows_includes})
    set_tests_properties(lint.windows_pause PROPERTIES LABELS lint)
    unset(_search)
    unset(_fibonacci_windows_includes)
    unset(_fibonacci_resource_dir)
  else()
    message(STATUS "src/windows/pause.cpp is left out of the static analysis: no mingw-w64 g++ here "
                   "(on Debian, g++-mingw-w64-i686)")
  endif()
endif()
