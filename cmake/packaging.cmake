# Installs Dorvane the way users get it: a Debian package on Linux, a zip
# with Dorvane.exe, nkf32.exe, the two licences and a short readme for Windows.
if(WIN32)
  # The zip holds these files at its top, nothing else: unpacking is the
  # whole installation.
  install(TARGETS Dorvane RUNTIME DESTINATION .)
  install(PROGRAMS ${NKF32_EXE} DESTINATION .)
  # Dorvane's own licence beside nkf's, with the line ends Notepad shows.
  file(READ LICENSE license)
  string(REPLACE "\n" "\r\n" license "${license}")
  file(WRITE ${CMAKE_BINARY_DIR}/LICENSE.txt "${license}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${CMAKE_BINARY_DIR}/LICENSE.txt ${NKF_LICENSE} doc/README-windows.txt
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
else()
  include(cmake/debian.cmake)
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME dorvane)
set(CPACK_PACKAGE_VENDOR Dorvane)
set(CPACK_PACKAGE_CONTACT "Dorvane developers <dev@dorvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keeps an EUC-JP tree and a Shift_JIS tree of the same files in step")
# Debian shows the description as it stands: lines within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
Dorvane walks two copies of one directory tree, one holding its text in
EUC-JP with LF line ends, the other in Shift_JIS. It creates missing
directories and brings every file up to date from the side that has it
alone or wrote it last, converting text through nkf and copying a fixed
list of binary types byte for byte. The command is installed as both
Dorvane and dorvane.]])

set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The converter is run by name; the libraries come from the binary itself.
set(CPACK_DEBIAN_PACKAGE_DEPENDS nkf)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
