# nkf32.exe, the converter Dorvane.exe runs, built from the nkf source Debian
# ships and put beside Dorvane.exe, so the build tree runs as the zip does.
# The download is kept in nkf/ for later builds.
set(NKF32_EXE ${CMAKE_BINARY_DIR}/nkf32.exe)
set(NKF_LICENSE ${CMAKE_BINARY_DIR}/nkf-license.txt)
add_custom_command(
  OUTPUT ${NKF32_EXE} ${NKF_LICENSE}
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/build-nkf32.sh ${CMAKE_C_COMPILER}
          ${CMAKE_BINARY_DIR}/nkf ${NKF32_EXE} ${NKF_LICENSE}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/build-nkf32.sh
  COMMENT "Building nkf32.exe from Debian's nkf source"
  VERBATIM)
add_custom_target(nkf ALL DEPENDS ${NKF32_EXE} ${NKF_LICENSE})
