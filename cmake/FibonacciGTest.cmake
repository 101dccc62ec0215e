# GoogleTest for the tests. Natively it is Debian's packaged build; for a
# cross build there is none for the target, so Debian's sources
# (/usr/src/googletest, from the package googletest) are built along.
#
# fibonacci_find_gtest(<required> <found_var>) sets <found_var>; without
# GoogleTest it stops the configure when <required>, and otherwise says in
# one message that the tests are left out and which package brings it.
set(FIBONACCI_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for a cross build")

function(fibonacci_find_gtest required found_var)
  if(CMAKE_CROSSCOMPILING)
    set(found FALSE)
    if(EXISTS ${FIBONACCI_GTEST_SOURCE_DIR}/CMakeLists.txt)
      set(found TRUE)
    endif()
    set(package "googletest (the sources, in ${FIBONACCI_GTEST_SOURCE_DIR})")
  else()
    find_package(GTest QUIET)
    set(found ${GTest_FOUND})
    set(package "libgtest-dev and libgmock-dev")
  endif()
  if(NOT found)
    if(required)
      message(FATAL_ERROR "The tests need GoogleTest, which is not here: on Debian, install ${package} "
                          "(scripts/install-deps tests), or configure with -DFIBONACCI_BUILD_TESTS=OFF")
    endif()
    message(STATUS "The tests are left out: no GoogleTest here (on Debian, ${package})")
    set(${found_var} FALSE PARENT_SCOPE)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${FIBONACCI_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Its warnings are not ours to fix.
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  endif()
  set(${found_var} TRUE PARENT_SCOPE)
endfunction()
