# With FIBONACCI_LINT on, every C++ file is compiled through clang-tidy and
# cppcheck, and any finding of either stops the build; a test checks that
# every source file is formatted as .clang-format says.
option(FIBONACCI_LINT "Run clang-tidy and cppcheck on every file, and check the formatting" OFF)

if(FIBONACCI_LINT)
  find_program(FIBONACCI_CLANG_TIDY NAMES clang-tidy clang-tidy-14 REQUIRED)
  find_program(FIBONACCI_CPPCHECK NAMES cppcheck REQUIRED)
  find_program(FIBONACCI_CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED)

  set(CMAKE_CXX_CLANG_TIDY ${FIBONACCI_CLANG_TIDY} --quiet --warnings-as-errors=*)
  set(CMAKE_CXX_CPPCHECK
      ${FIBONACCI_CPPCHECK} --quiet --error-exitcode=1 --inline-suppr
      --enable=warning,style,performance,portability --std=c++20
      --suppress=missingIncludeSystem --suppress=unmatchedSuppression
      # GoogleTest's TEST macros hide the definitions cppcheck looks for.
      --suppress=syntaxError:*/tests/* --suppress=unknownMacro:*/tests/*)

  file(GLOB_RECURSE _fibonacci_sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
       ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
       ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.h)
  add_test(NAME lint.format COMMAND ${FIBONACCI_CLANG_FORMAT} --dry-run --Werror ${_fibonacci_sources})
  set_tests_properties(lint.format PROPERTIES LABELS lint)
  unset(_fibonacci_sources)
endif()
