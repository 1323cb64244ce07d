# The Windows build's package: cpack -G ZIP in the build folder gives
# plovex-X.Y.Z-win64.zip, with plovex.exe and the libarchive DLL it loads
# for compress data and archives, README, the licence and the manual page
# as text. Included by CMakeLists.txt for a Windows target.
find_file(libarchive_dll libarchive.dll PATH_SUFFIXES bin REQUIRED)
configure_file(${libarchive_dll} ${CMAKE_BINARY_DIR}/libarchive.dll COPYONLY)

# The manual as plain text, without the terminal's bold and underlines.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/plovex.txt
  COMMAND sh -c "groff -mdoc -Tutf8 -P-cbou '${CMAKE_SOURCE_DIR}/man/plovex.1' > '${CMAKE_BINARY_DIR}/plovex.txt'"
  DEPENDS man/plovex.1 VERBATIM)
add_custom_target(manual_text ALL DEPENDS ${CMAKE_BINARY_DIR}/plovex.txt)

install(TARGETS plovex RUNTIME DESTINATION .)
install(FILES ${libarchive_dll} ${CMAKE_BINARY_DIR}/plovex.txt DESTINATION .)
install(FILES README.md DESTINATION . RENAME README.txt)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME plovex)
set(CPACK_PACKAGE_FILE_NAME plovex-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
