# What the Windows program says of itself: the oldest Windows it runs on,
# in its header; its name, maker and version, in a version resource; and an
# application manifest that has it run as the program it is. The resources
# go through the toolchain's own resource compiler.

enable_language(RC)

# Windows Vista (6.0) is the oldest Windows the program runs on: the thread
# runtime that GCC's posix thread model links in imports GetTickCount64, and
# the pause names the handles its command processor inherits; both are
# Vista's. The header says so, and the system headers declare nothing newer
# for the program to call.
function(fibonacci_describe_windows_executable target)
  set(FIBONACCI_MANIFEST ${PROJECT_SOURCE_DIR}/src/windows/fibonacci.manifest)
  # Task Manager shows the description as the process's name.
  set(FIBONACCI_FILE_DESCRIPTION "Fibonacci")
  set(resources ${CMAKE_CURRENT_BINARY_DIR}/fibonacci.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/windows/fibonacci.rc.in ${resources} @ONLY)
  set_source_files_properties(${resources} PROPERTIES OBJECT_DEPENDS ${FIBONACCI_MANIFEST})
  target_sources(${target} PRIVATE ${resources})
  target_compile_definitions(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:_WIN32_WINNT=0x0600>)
  if(MINGW)
    target_link_options(
      ${target} PRIVATE
      LINKER:--major-subsystem-version,6,--minor-subsystem-version,0,--major-os-version,6,--minor-os-version,0)
    # The .exe that the tests run is the one users get, byte for byte: its
    # symbols and debug information stripped as it is linked, not later
    # when packed; and no link time in its header, so that two builds of
    # one source are the same file. Terminal Server aware, as Microsoft's
    # linker marks a program by default: on a Remote Desktop server Windows
    # then maps none of the Windows folder or the registry for it, which it
    # does not need.
    target_link_options(${target} PRIVATE -s LINKER:--no-insert-timestamp,--tsaware)
    # The link map says which members of which libraries went into the
    # program: windows.notices checks the notices against it.
    target_link_options(${target} PRIVATE
                        LINKER:-Map=$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map)
  endif()
endfunction()
