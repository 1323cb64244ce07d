# A build for another Debian architecture, with Debian's cross compiler for
# it (g++-TARGET); the tests run through qemu-user where this machine cannot
# run the target's code itself (a 32-bit x86 program runs on x86-64 as it
# is). PLOVEX_TARGET is the GNU triplet:
#
#   cmake -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake -DPLOVEX_TARGET=aarch64-linux-gnu
#
# The target's libraries (libgtest-dev:ARCH and what it brings) come from
# Debian's multiarch packages.
#
# For 64-bit Windows (PLOVEX_TARGET=x86_64-w64-mingw32), with Debian's
# mingw-w64 (its POSIX threads) and the libraries that `bash
# scripts/setup-machine.sh windows` builds; the tests run under wine.
if(NOT PLOVEX_TARGET)
  message(FATAL_ERROR "cross.cmake needs -DPLOVEX_TARGET=TRIPLET (i686-linux-gnu, arm-linux-gnueabihf, aarch64-linux-gnu, s390x-linux-gnu, x86_64-w64-mingw32)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PLOVEX_TARGET)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${PLOVEX_TARGET}")
if(PLOVEX_TARGET MATCHES "-mingw32$")
  set(CMAKE_SYSTEM_NAME Windows)
  set(CMAKE_CXX_COMPILER ${PLOVEX_TARGET}-g++-posix)
  set(CMAKE_RC_COMPILER ${PLOVEX_TARGET}-windres)
  set(unpacked_root /opt/plovex-cross/${PLOVEX_TARGET})
  set(CMAKE_FIND_ROOT_PATH ${unpacked_root} /usr/${PLOVEX_TARGET})
  set(ENV{PKG_CONFIG_LIBDIR} ${unpacked_root}/lib/pkgconfig)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  # A crash fails the test: wine's debugger would end the process with 0.
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d wine)
  return()
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${PLOVEX_TARGET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${PLOVEX_TARGET})
# The target's libraries from Debian's multiarch folder, found by
# pkg-config there; or, for a target whose libraries cannot be installed
# beside the host's (s390x), from the folder they were unpacked into.
string(REPLACE "i686-" "i386-" multiarch "${PLOVEX_TARGET}")
set(unpacked_root /opt/plovex-cross/${PLOVEX_TARGET})
set(target_library_path /usr/${PLOVEX_TARGET}/lib)
if(EXISTS ${unpacked_root})
  list(APPEND CMAKE_FIND_ROOT_PATH ${unpacked_root})
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${unpacked_root})
  set(ENV{PKG_CONFIG_LIBDIR} ${unpacked_root}/usr/lib/${multiarch}/pkgconfig:${unpacked_root}/usr/share/pkgconfig)
  set(unpacked_libraries ${unpacked_root}/usr/lib/${multiarch}:${unpacked_root}/lib/${multiarch})
  set(target_library_path ${target_library_path}:${unpacked_libraries})
  # What the libraries link to, for the linker.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${unpacked_libraries}")
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${multiarch}/pkgconfig:/usr/share/pkgconfig)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "x86_64" OR NOT PLOVEX_TARGET MATCHES "^i686-")
  set(qemu_of_arm arm)
  set(qemu_of_i686 i386)
  if(DEFINED qemu_of_${CMAKE_SYSTEM_PROCESSOR})
    set(qemu qemu-${qemu_of_${CMAKE_SYSTEM_PROCESSOR}})
  else()
    set(qemu qemu-${CMAKE_SYSTEM_PROCESSOR})
  endif()
  # The target's loader and libraries from the cross compiler's folder,
  # never the host's ld.so.cache, which may name a multiarch library of
  # another version.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu} -L /usr/${PLOVEX_TARGET} -E LD_LIBRARY_PATH=${target_library_path})
endif()
