# The Linux build's benchmark tools, install rules and Debian package:
# cpack -G DEB in the build folder. Included by CMakeLists.txt.
add_executable(generate-log bench/generate_log.cpp)
add_executable(write-floor bench/write_floor.cpp)
target_include_directories(write-floor PRIVATE src)

include(GNUInstallDirs)
install(TARGETS plovex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compiler's version notes (.comment) say nothing to a user of the binary.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/plovex\" COMMAND_ERROR_IS_FATAL ANY)")

# The manual page and the changelog compressed as Debian ships them: gzip -9n
# keeps no name or time, so that every build gives the same bytes.
set(compressed_documents)
foreach(document man/plovex.1 packaging/changelog)
  get_filename_component(name ${document} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND sh -c "gzip -9n < '${CMAKE_SOURCE_DIR}/${document}' > '${compressed}'"
    DEPENDS ${document} VERBATIM)
  list(APPEND compressed_documents ${compressed})
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed_documents})
install(FILES ${CMAKE_BINARY_DIR}/plovex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB, in the build folder
set(CPACK_PACKAGE_NAME plovex)
set(CPACK_PACKAGE_VENDOR "plovex developers")
set(CPACK_PACKAGE_CONTACT "plovex developers <plovex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert legacy web server access logs into Common Log Format")
# Debian's extended description, after the summary line; no line over 80.
set(CPACK_PACKAGE_DESCRIPTION "plovex reads the access logs of old web servers, one request per line as
ten space-separated tokens, and writes each line in Common Log Format, so
that today's log analyzers (goaccess, webalizer, AWStats, analog, lnav)
can read them. It is exact, byte for byte, and as fast as the disk: one
pass in constant memory, on up to four threads for a large file. It reads
compressed logs itself (gzip, zstd, xz, bzip2, compress, a zip of one
file) and writes gzip, zstd, xz or bzip2 when the output's name says so.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded when a compress or zip input needs it, so not among the libraries
# the binary links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive13")
# The architecture the program is built for, which is not this machine's in
# a cross build: Debian's name for the compiler's target.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE target_triplet
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# Its libraries are looked up in the target's multiarch folders first, so
# that the package depends on the target's own (libstdc++6:i386, not the
# 64-bit host's lib32stdc++6).
find_program(dpkg_architecture dpkg-architecture)
if(dpkg_architecture)
  execute_process(COMMAND ${dpkg_architecture} -t ${target_triplet} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${dpkg_architecture} -t ${target_triplet} -qDEB_HOST_MULTIARCH
    OUTPUT_VARIABLE target_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /lib/${target_multiarch} /usr/lib/${target_multiarch})
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)

