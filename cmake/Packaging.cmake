# What a user downloads. On Windows a ZIP to unpack anywhere and
# double-click: the program, a note for whoever unpacked it, and the
# notices of the libraries linked into the program, in plain text with the
# line ends Notepad expects. Elsewhere the usual install
# layout, with the README.
if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  include(ThirdPartyNotices)
  fibonacci_write_third_party_notices(${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
  install(TARGETS fibonacci RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  include(GNUInstallDirs)
  install(TARGETS fibonacci RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_VENDOR "Dorvatin")
# The Windows program is stripped as it is linked, so that the one in the
# ZIP is the one tested; stripping it again would only rewrite it.
if(NOT WIN32)
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Each entry dated at the commit's time, whoever packs it wherever: CPack
# runs git when it packs, so that a new commit needs no configure to date
# its package.
find_package(Git QUIET)
set(CPACK_FIBONACCI_GIT "${GIT_EXECUTABLE}")
set(CPACK_FIBONACCI_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/PackageTimes.cmake")
include(CPack)
