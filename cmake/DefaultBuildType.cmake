# A configure without a build type gives an optimised build: the program's
# recursion is its whole running time, and a newcomer should get the fast one.
set(FIBONACCI_DEFAULT_BUILD_TYPE Release)

get_property(_fibonacci_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(_fibonacci_multi_config)
  if(NOT CMAKE_DEFAULT_BUILD_TYPE)
    set(CMAKE_DEFAULT_BUILD_TYPE ${FIBONACCI_DEFAULT_BUILD_TYPE} CACHE STRING
        "Configuration built when none is named" FORCE)
  endif()
elseif(NOT CMAKE_BUILD_TYPE)
  message(STATUS "No build type given; using ${FIBONACCI_DEFAULT_BUILD_TYPE}")
  set(CMAKE_BUILD_TYPE ${FIBONACCI_DEFAULT_BUILD_TYPE} CACHE STRING
      "Build type: Debug, Release, RelWithDebInfo or MinSizeRel" FORCE)
  set_property(CACHE CMAKE_BUILD_TYPE PROPERTY STRINGS Debug Release RelWithDebInfo MinSizeRel)
endif()
unset(_fibonacci_multi_config)
