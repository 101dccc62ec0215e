# Turns the project's warnings on for one target. Whether they stop the build
# is left to CMAKE_COMPILE_WARNING_AS_ERROR, which the CI presets set.
function(fibonacci_enable_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
  endif()
endfunction()
