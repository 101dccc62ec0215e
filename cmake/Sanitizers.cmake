# Builds every target with the sanitizers named in FIBONACCI_SANITIZERS
# (for example "address;undefined"). Each finding stops the program at once,
# so a test cannot pass over one.
set(FIBONACCI_SANITIZERS "" CACHE STRING "Sanitizers for every target, such as address;undefined")

if(FIBONACCI_SANITIZERS)
  if(MSVC)
    message(FATAL_ERROR "FIBONACCI_SANITIZERS is for GCC and Clang")
  endif()
  list(JOIN FIBONACCI_SANITIZERS "," _fibonacci_sanitizers)
  add_compile_options(-fsanitize=${_fibonacci_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_fibonacci_sanitizers})
  unset(_fibonacci_sanitizers)
endif()
