#!/usr/bin/env bash
# Builds the compression libraries that plovex links, and libarchive, for
# 64-bit Windows with Debian's mingw-w64, from Debian's own source packages
# (the versions the Linux build links), into ROOT (the first argument):
# static libraries with their headers and pkg-config files, GoogleTest, and
# libarchive as a DLL that plovex.exe loads from beside itself. zlib is
# Debian's libz-mingw-w64-dev. Run by scripts/setup-machine.sh windows;
# nothing is done when ROOT is complete.
set -euo pipefail
root=$1
[ -e "$root/.complete" ] && exit 0
host=x86_64-w64-mingw32
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$root"
cd "$work"
# The unpacked source folder of a Debian source package.
source_of() {
    apt-get source -qq --download-only "$1" >/dev/null 2>&1 || { echo "cannot fetch the source of $1" >&2; exit 1; }
    dpkg-source -x --skip-debianization ./"$1"_*.dsc "$1" >/dev/null 2>&1
    echo "$work/$1"
}
export PKG_CONFIG_LIBDIR=$root/lib/pkgconfig

zstd=$(source_of libzstd)
make -C "$zstd/lib" -j "$jobs" CC=$host-gcc AR=$host-ar PREFIX="$root" \
    ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 install-static install-includes install-pc >/dev/null

xz=$(source_of xz-utils)
(cd "$xz" && ./configure -q --host=$host --prefix="$root" --disable-shared --enable-static \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts --disable-doc --disable-nls >/dev/null && make -j "$jobs" >/dev/null && make install >/dev/null)

bzip2=$(source_of bzip2)
make -C "$bzip2" -j "$jobs" CC=$host-gcc AR=$host-ar RANLIB=$host-ranlib libbz2.a >/dev/null
install -D -m 644 "$bzip2/libbz2.a" "$root/lib/libbz2.a"
install -D -m 644 "$bzip2/bzlib.h" "$root/include/bzlib.h"

deflate=$(source_of libdeflate)
make -C "$deflate" -j "$jobs" CC=$host-gcc libdeflatestatic.lib >/dev/null
install -D -m 644 "$deflate/libdeflatestatic.lib" "$root/lib/libdeflate.a"
install -D -m 644 "$deflate/libdeflate.h" "$root/include/libdeflate.h"
printf 'prefix=%s\nName: libdeflate\nDescription: DEFLATE\nVersion: 1\nLibs: -L${prefix}/lib -ldeflate\nCflags: -I${prefix}/include\n' \
    "$root" > "$root/lib/pkgconfig/libdeflate.pc"

# ISA-L's own makefile for mingw, with nasm for its assembly.
isal=$(source_of libisal)
make -C "$isal" -f Makefile.unx -j "$jobs" arch=mingw AS=nasm lib >/dev/null
install -D -m 644 "$isal/bin/isa-l.a" "$root/lib/libisal.a"
install -d "$root/include/isa-l"
install -m 644 "$isal"/include/*.h "$root/include/isa-l/"

# libarchive reads compress data and archives; its own codecs are the ones
# above, linked into its DLL. Its configure runs a test program, under wine.
archive=$(source_of libarchive)
WINEDEBUG=-all cmake -Wno-dev -S "$archive" -B "$archive/out" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$host-gcc \
    -DCMAKE_RC_COMPILER=$host-windres -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
    -DCMAKE_FIND_ROOT_PATH="$root;/usr/$host" -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc" \
    -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_ICONV=OFF -DENABLE_CNG=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF >/dev/null
cmake --build "$archive/out" -j "$jobs" --target archive >/dev/null
install -D -m 644 "$archive/out/bin/libarchive.dll" "$root/bin/libarchive.dll"
install -D -m 644 "$archive/libarchive/archive.h" "$root/include/archive.h"
install -D -m 644 "$archive/libarchive/archive_entry.h" "$root/include/archive_entry.h"
# Its headers only: plovex loads the DLL when an input needs it.
printf 'prefix=%s\nName: libarchive\nDescription: archives\nVersion: 3\nCflags: -I${prefix}/include\n' \
    "$root" > "$root/lib/pkgconfig/libarchive.pc"
# GoogleTest, for the unit tests under wine.
googletest=$(source_of googletest)
cmake -S "$googletest" -B "$googletest/out" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_CXX_COMPILER=$host-g++-posix \
    -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$root" -DBUILD_GMOCK=OFF >/dev/null
cmake --build "$googletest/out" -j "$jobs" >/dev/null
cmake --install "$googletest/out" >/dev/null
touch "$root/.complete"
