# Fails unless the Windows ZIP unpacks to a folder holding just
# fibonacci.exe, the very bytes of PROGRAM, which the tests ran; README.txt,
# a plain-text note with CR LF line ends that names the notices; and
# THIRD-PARTY-NOTICES.txt, the notices of the parts of the mingw-w64
# runtime and winpthreads in the program, UTF-8 with CR LF line ends.
# Packed twice, into other folders, in other time zones and with other
# umasks, it must be the same bytes, every entry dated at the source's
# commit.
#
# -DCPACK=<cpack>  -DCONFIG=<the build's CPackConfig.cmake>  -DWORK=<scratch folder>
# -DPROGRAM=<the build tree's fibonacci.exe>  -DNOTICES=<the build tree's THIRD-PARTY-NOTICES.txt>
# -DSOURCE_DIR=<the source>  -DGIT=<git, or "">

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})

# Packs as someone would who set nothing: no SOURCE_DATE_EPOCH of their
# own, a time zone of their own (POSIX zones, which need no tzdata) and a
# umask of their own.
function(pack folder time_zone umask out_archive)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH TZ=${time_zone}
                          sh -c "umask ${umask} && exec \"$0\" \"$@\"" ${CPACK} --config ${CONFIG} -G ZIP -B ${folder}
                  OUTPUT_VARIABLE cpack_output ERROR_VARIABLE cpack_output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed: ${cpack_output}")
  endif()
  file(GLOB archives ${folder}/*.zip)
  list(LENGTH archives archive_count)
  if(NOT archive_count EQUAL 1)
    message(FATAL_ERROR "expected one ZIP in ${folder}, found: ${archives}")
  endif()
  set(${out_archive} ${archives} PARENT_SCOPE)
endfunction()
pack(${WORK}/east XST-14 022 archive)
pack(${WORK}/west YST12 077 archive_packed_again)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${archive} ${archive_packed_again} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(SEND_ERROR "two packings of one build differ: ${archive} and ${archive_packed_again}")
endif()

# The time every entry must carry: the commit's, or where the source is no
# git clone of its own, 1980-01-01 00:00:00 UTC.
set(commit_time 315532800)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel OUTPUT_VARIABLE top
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%ct OUTPUT_VARIABLE commit_time
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/LittleEndian.cmake)

# The entry's MS-DOS time and date, which hold local time, must be the
# commit's in UTC (to the two seconds they keep); each time in its extended
# time stamp (mtime, atime, ctime) must be the commit's.
set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
string(TIMESTAMP parts "%Y;%m;%d;%H;%M;%S" UTC)
list(TRANSFORM parts REPLACE "^0([0-9])" "\\1")
list(GET parts 0 year)
list(GET parts 1 month)
list(GET parts 2 day)
list(GET parts 3 hour)
list(GET parts 4 minute)
list(GET parts 5 second)
math(EXPR expected_dos_date "((${year} - 1980) << 9) | (${month} << 5) | ${day}")
math(EXPR expected_dos_time "(${hour} << 11) | (${minute} << 5) | (${second} / 2)")
function(expect_commit_time header time_at extra_at extra_length where)
  little_endian_number("${header}" ${time_at} 2 dos_time)
  math(EXPR date_at "${time_at} + 2")
  little_endian_number("${header}" ${date_at} 2 dos_date)
  if(NOT dos_time EQUAL expected_dos_time OR NOT dos_date EQUAL expected_dos_date)
    message(SEND_ERROR "${where} is not dated at the commit's time in UTC (${commit_time}): MS-DOS date "
                       "${dos_date} and time ${dos_time}, not ${expected_dos_date} and ${expected_dos_time}")
  endif()
  math(EXPR extra_end "${extra_at} + ${extra_length}")
  while(extra_at LESS extra_end)
    little_endian_number("${header}" ${extra_at} 2 tag)
    math(EXPR size_at "${extra_at} + 2")
    little_endian_number("${header}" ${size_at} 2 size)
    if(tag EQUAL 21589) # 0x5455, "UT"
      math(EXPR stamp_at "${extra_at} + 5")
      math(EXPR stamp_end "${extra_at} + 4 + ${size}")
      while(stamp_at LESS stamp_end)
        little_endian_number("${header}" ${stamp_at} 4 stamp)
        if(NOT stamp EQUAL commit_time)
          message(SEND_ERROR "${where} carries the time ${stamp}, not the commit's, ${commit_time}")
        endif()
        math(EXPR stamp_at "${stamp_at} + 4")
      endwhile()
    endif()
    math(EXPR extra_at "${extra_at} + 4 + ${size}")
  endwhile()
endfunction()

# Every entry, in the central directory and in its local header. CPack
# writes no archive comment, so the end of central directory record is the
# last 22 bytes.
file(SIZE ${archive} archive_size)
math(EXPR end_record_at "${archive_size} - 22")
file(READ ${archive} end_record OFFSET ${end_record_at} HEX)
if(NOT end_record MATCHES "^504b0506")
  message(FATAL_ERROR "${archive} does not end in an end of central directory record")
endif()
little_endian_number("${end_record}" 10 2 entry_count)
little_endian_number("${end_record}" 12 4 directory_size)
little_endian_number("${end_record}" 16 4 directory_at)
file(READ ${archive} directory OFFSET ${directory_at} LIMIT ${directory_size} HEX)
set(entry_at 0)
foreach(entry RANGE 1 ${entry_count})
  math(EXPR name_length_at "${entry_at} + 28")
  little_endian_number("${directory}" ${name_length_at} 2 name_length)
  math(EXPR extra_length_at "${entry_at} + 30")
  little_endian_number("${directory}" ${extra_length_at} 2 extra_length)
  math(EXPR comment_length_at "${entry_at} + 32")
  little_endian_number("${directory}" ${comment_length_at} 2 comment_length)
  math(EXPR local_header_offset_at "${entry_at} + 42")
  little_endian_number("${directory}" ${local_header_offset_at} 4 local_header_at)
  math(EXPR time_at "${entry_at} + 12")
  math(EXPR extra_at "${entry_at} + 46 + ${name_length}")
  expect_commit_time("${directory}" ${time_at} ${extra_at} ${extra_length} "entry ${entry} of the central directory")

  file(READ ${archive} local_header OFFSET ${local_header_at} LIMIT 30 HEX)
  little_endian_number("${local_header}" 26 2 local_name_length)
  little_endian_number("${local_header}" 28 2 local_extra_length)
  math(EXPR local_header_length "30 + ${local_name_length} + ${local_extra_length}")
  file(READ ${archive} local_header OFFSET ${local_header_at} LIMIT ${local_header_length} HEX)
  math(EXPR local_extra_at "30 + ${local_name_length}")
  expect_commit_time("${local_header}" 10 ${local_extra_at} ${local_extra_length} "the local header of entry ${entry}")
  math(EXPR entry_at "${entry_at} + 46 + ${name_length} + ${extra_length} + ${comment_length}")
endforeach()

file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archive} WORKING_DIRECTORY ${WORK}/unpacked
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${archive} does not unpack")
endif()

get_filename_component(folder ${archive} NAME_WLE)
file(GLOB_RECURSE contents RELATIVE ${WORK}/unpacked ${WORK}/unpacked/*)
list(SORT contents)
set(expected "${folder}/README.txt;${folder}/THIRD-PARTY-NOTICES.txt;${folder}/fibonacci.exe")
if(NOT contents STREQUAL expected)
  message(SEND_ERROR "the ZIP holds ${contents}, not ${expected}")
endif()
set(unpacked ${WORK}/unpacked/${folder})

# What users get is what the tests ran.
if(EXISTS ${unpacked}/fibonacci.exe)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PROGRAM} ${unpacked}/fibonacci.exe
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(SEND_ERROR "the ZIP's fibonacci.exe is not ${PROGRAM}, the one the tests ran")
  endif()
endif()

# A text file's bytes, one by one, as "00 0d 0a ", with and without its
# CR LF pairs; fails unless every line ends in CR LF. (file(READ) as text
# drops carriage returns.)
function(read_windows_text name out_without_line_ends)
  file(READ ${unpacked}/${name} hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REPLACE "0d 0a " "" without_line_ends "${bytes}")
  if(NOT bytes MATCHES "0d 0a $")
    message(SEND_ERROR "${name} does not end its lines in CR LF")
  endif()
  if(without_line_ends MATCHES "(^| )(0d|0a) ")
    message(SEND_ERROR "${name} has a line end other than CR LF")
  endif()
  set(${out_without_line_ends} "${without_line_ends}" PARENT_SCOPE)
endfunction()

if(EXISTS ${unpacked}/README.txt)
  read_windows_text(README.txt without_line_ends)
  if(without_line_ends MATCHES "(^| )([0189a-f][0-9a-f]|7f) ")
    message(SEND_ERROR "README.txt is not plain ASCII text")
  endif()
  if(without_line_ends MATCHES "(^| )40 ")
    message(SEND_ERROR "README.txt has a placeholder left in it")
  endif()
  file(READ ${unpacked}/README.txt note)
  if(NOT note MATCHES "THIRD-PARTY-NOTICES\\.txt")
    message(SEND_ERROR "README.txt does not name THIRD-PARTY-NOTICES.txt")
  endif()
endif()

# The notices that windows.notices checked against the program's link map,
# readable in Notepad as far back as Windows Vista (UTF-8 with its byte
# order mark, CR LF), and pointing at nothing that only a Debian system has.
if(EXISTS ${unpacked}/THIRD-PARTY-NOTICES.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${NOTICES} ${unpacked}/THIRD-PARTY-NOTICES.txt
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(SEND_ERROR "the ZIP's THIRD-PARTY-NOTICES.txt is not ${NOTICES}, the one checked against the link map")
  endif()
  read_windows_text(THIRD-PARTY-NOTICES.txt without_line_ends)
  if(NOT without_line_ends MATCHES "^ef bb bf ")
    message(SEND_ERROR "THIRD-PARTY-NOTICES.txt does not start with the UTF-8 byte order mark, by which Notepad "
                       "tells UTF-8 from the ANSI code page")
  endif()
  file(READ ${unpacked}/THIRD-PARTY-NOTICES.txt notices)
  if(notices MATCHES "/usr/share/|On Debian systems")
    message(SEND_ERROR "THIRD-PARTY-NOTICES.txt points at a file that only a Debian system has")
  endif()
endif()
