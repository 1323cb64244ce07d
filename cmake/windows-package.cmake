# The Windows build's package: cpack -G ZIP in the build folder gives
# plovex-X.Y.Z-win64.zip, with plovex.exe and the libarchive DLL it loads
# for compress data and archives, both stripped, and a README, the manual
# and the licence as text for Windows users: CR LF line ends, which every
# Notepad shows. Included by CMakeLists.txt for a Windows target.
find_file(libarchive_dll libarchive.dll PATH_SUFFIXES bin REQUIRED)
execute_process(COMMAND ${CMAKE_STRIP} --strip-debug -o ${CMAKE_BINARY_DIR}/libarchive.dll ${libarchive_dll}
  COMMAND_ERROR_IS_FATAL ANY)

foreach(text README.txt plovex.txt)
  configure_file(packaging/windows/${text} ${CMAKE_BINARY_DIR}/${text} @ONLY NEWLINE_STYLE CRLF)
endforeach()
configure_file(LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

install(TARGETS plovex RUNTIME DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/libarchive.dll ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/plovex.txt
  ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME plovex)
set(CPACK_PACKAGE_FILE_NAME plovex-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
