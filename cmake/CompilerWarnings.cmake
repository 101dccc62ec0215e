# Turns the project's warnings on for one target. Whether they stop the build
# is left to CMAKE_COMPILE_WARNING_AS_ERROR, which the CI presets set.
include(CheckCXXCompilerFlag)

# Warnings beyond -Wall -Wextra that the code is kept clean of, each taken
# only where the compiler knows it: GCC has all of them, Clang some, and an
# older compiler fewer.
set(_fibonacci_wanted_warnings
    -Wsign-conversion -Wold-style-cast -Wuseless-cast -Wnull-dereference -Wformat=2 -Wduplicated-cond
    -Wduplicated-branches -Wlogical-op -Wdouble-promotion -Wcast-align -Wimplicit-fallthrough
    -Wmisleading-indentation)
set(FIBONACCI_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
if(NOT MSVC)
  foreach(_flag IN LISTS _fibonacci_wanted_warnings)
    string(MAKE_C_IDENTIFIER "FIBONACCI_HAS${_flag}" _known)
    # A warning that the compiler does not know is itself only a warning
    # with Clang, which the check takes for a refusal.
    check_cxx_compiler_flag(${_flag} ${_known})
    if(${_known})
      list(APPEND FIBONACCI_WARNINGS ${_flag})
    endif()
  endforeach()
endif()
unset(_flag)
unset(_known)
unset(_fibonacci_wanted_warnings)

function(fibonacci_enable_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
  else()
    target_compile_options(${target} PRIVATE ${FIBONACCI_WARNINGS})
  endif()
endfunction()
