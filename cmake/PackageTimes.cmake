# Read by CPack before it packs (CPACK_PROJECT_CONFIG_FILE), so that two
# builds of one commit, in any folder, at any time, in any time zone, pack
# the same bytes. CMake dates every entry, its access and change times too,
# at SOURCE_DATE_EPOCH when that is set: here the time of the commit the
# source was checked out at. A ZIP keeps its times as local time, so the
# time zone is UTC.
#
# A SOURCE_DATE_EPOCH that is set already stays as it is. A source that is
# no git clone of its own (an unpacked tarball), or found without git, is
# dated 1980-01-01 00:00:00 UTC, the earliest time a ZIP can hold.

# The committer's time of the source's checked-out commit, or "" when the
# source is no git clone of its own: a tarball unpacked inside another
# clone has that clone's history, not its own.
function(_fibonacci_commit_time source_dir git out_time)
  set(${out_time} "" PARENT_SCOPE)
  if(NOT git)
    return()
  endif()
  execute_process(COMMAND "${git}" -C "${source_dir}" rev-parse --show-toplevel OUTPUT_VARIABLE top
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    return()
  endif()
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${source_dir}" source_dir)
  if(NOT top STREQUAL source_dir)
    return()
  endif()
  execute_process(COMMAND "${git}" -C "${source_dir}" log -1 --format=%ct OUTPUT_VARIABLE time
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND time MATCHES "^[0-9]+$")
    set(${out_time} ${time} PARENT_SCOPE)
  endif()
endfunction()

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  _fibonacci_commit_time("${CPACK_FIBONACCI_SOURCE_DIR}" "${CPACK_FIBONACCI_GIT}" _fibonacci_time)
  if(_fibonacci_time STREQUAL "")
    set(_fibonacci_time 315532800)
    message(STATUS "${CPACK_FIBONACCI_SOURCE_DIR} is no git clone (or git is missing): "
                   "the package's entries are dated 1980-01-01 00:00:00 UTC")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${_fibonacci_time})
endif()
set(ENV{TZ} UTC0)
