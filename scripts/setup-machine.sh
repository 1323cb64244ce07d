#!/usr/bin/env bash
# Installs what building and testing plovex needs (the compression
# libraries it links, GNU parallel for the README's recipes, gzip, xz,
# zstd, bzip2, compress and zip for the compressed cases and recipes,
# bgzip (tabix), lbzip2 and pbzip2 for the cases of their files,
# python3 for the test that runs them, procps for finding the processes a
# case signals, dpkg-dev and file for the package the cluster test
# unpacks), from Debian's packages, when it is not there yet; with "bench",
# what the benchmark needs too (gnuplot for its plots, igzip and pigz for
# the pipelines it is timed against); with "ci", the fuzzing, static
# checking and packaging tools CI runs (7z for archives and pigz for gzip files that seed the
# fuzzer), tmux for the terminal case, the log
# analyzers the output is tried with, and the cross compilers, qemu-user
# and the other architectures' GoogleTest, C++ and compression libraries
# (Debian's multiarch, or unpacked for s390x) for the builds for i686,
# armhf, aarch64 and s390x, and the Windows build's tools; with "windows",
# mingw-w64, wine, nasm and groff for the Windows build, and its libraries
# built from Debian's source packages (scripts/windows-codecs.sh), once.
# PLOVEX_SETUP gives the same choice, for a command that runs this script
# as it stands (CI runs README's).
set -euo pipefail
compression_libraries=(zlib1g-dev libdeflate-dev libzstd-dev liblzma-dev libbz2-dev libarchive-dev)
packages=(g++ cmake make pkg-config libgtest-dev parallel procps xz-utils zstd bzip2 ncompress zip unzip tabix lbzip2 pbzip2 dpkg-dev file python3
    "${compression_libraries[@]}")
# ISA-L inflates gzip where Debian builds it (not for i386: zlib there).
isal_architectures=" amd64 arm64 armhf s390x ppc64el riscv64 "
[[ $isal_architectures == *" $(dpkg --print-architecture) "* ]] && packages+=(libisal-dev)
foreign=()
windows_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 nasm groff-base zip)
setup=${1:-${PLOVEX_SETUP:-}}
case "$setup" in
bench) packages+=(hyperfine mawk time gnuplot-nox isal pigz) ;;
ci)
    packages+=(clang libclang-rt-14-dev clang-tidy cppcheck mandoc groff-base lintian tmux p7zip-full pigz
        goaccess webalizer awstats analog lnav openssh-server openssh-client rsync iproute2
        qemu-user g++-i686-linux-gnu g++-arm-linux-gnueabihf g++-aarch64-linux-gnu g++-s390x-linux-gnu
        libgtest-dev:i386 libgtest-dev:armhf libgtest-dev:arm64 libgtest-dev:s390x
        libstdc++6:i386 libstdc++6:armhf libstdc++6:arm64 "${windows_packages[@]}")
    for architecture in i386 armhf arm64; do
        for library in "${compression_libraries[@]}"; do packages+=("$library:$architecture"); done
    done
    # libisal-dev is not made to stand beside another architecture's: those
    # builds inflate with zlib. libstdc++6:s390x is left out: Debian's
    # security archive has no s390x, so its libc6 cannot match the host's
    # once that is updated. Nor can its compression libraries, whose
    # versions lag the host's: they are unpacked into a folder of their own
    # instead (below), ISA-L with them.
    foreign=(i386 armhf arm64 s390x)
    ;;
windows) packages+=("${windows_packages[@]}") ;;
esac
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
added=0
for architecture in "${foreign[@]}"; do
    dpkg --print-foreign-architectures | grep -qx "$architecture" && continue
    $sudo dpkg --add-architecture "$architecture"
    added=1
done
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
# Another install holding Debian's package lock is waited for, not failed on.
apt_get=(apt-get -o DPkg::Lock::Timeout=600)
# The Windows build's libraries are built from Debian's source packages, of
# the archive the machine installs from.
sources=/etc/apt/sources.list.d/plovex-sources.sources
added_sources=0
if [[ $setup == ci || $setup == windows ]] && [ ! -e "$sources" ]; then
    release=$(. /etc/os-release && echo "$VERSION_CODENAME")
    printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' "Suites: $release $release-updates" \
        'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' | $sudo tee "$sources" >/dev/null
    added_sources=1
fi
if [ ${#missing[@]} -gt 0 ] || [ $added = 1 ] || [ $added_sources = 1 ]; then
    $sudo "${apt_get[@]}" update
    [ ${#missing[@]} -eq 0 ] ||
        DEBIAN_FRONTEND=noninteractive $sudo "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
fi

# The s390x libraries, unpacked where cmake/cross.cmake looks for them: the
# compression libraries, their headers and what libarchive links to. The C
# and C++ libraries come with the cross compiler.
s390x_root=/opt/plovex-cross/s390x-linux-gnu
if [ "$setup" = ci ] && [ ! -e "$s390x_root/.complete" ]; then
    download=$(mktemp -d)
    (cd "$download" && "${apt_get[@]}" download \
        zlib1g-dev:s390x zlib1g:s390x libdeflate-dev:s390x libdeflate0:s390x libzstd-dev:s390x libzstd1:s390x \
        liblzma-dev:s390x liblzma5:s390x libbz2-dev:s390x libbz2-1.0:s390x libarchive-dev:s390x libarchive13:s390x \
        libisal-dev:s390x libisal2:s390x libacl1:s390x liblz4-1:s390x libnettle8:s390x libxml2:s390x libicu72:s390x)
    $sudo mkdir -p "$s390x_root"
    for package in "$download"/*.deb; do $sudo dpkg-deb -x "$package" "$s390x_root"; done
    # Links that name a library by its absolute path name it inside the folder.
    find "$s390x_root" -type l -lname '/*' | while read -r link; do
        target=$(readlink "$link")
        [[ $target == "$s390x_root"/* ]] || $sudo ln -sfn "$s390x_root$target" "$link"
    done
    $sudo touch "$s390x_root/.complete"
    rm -rf "$download"
fi

if [[ $setup == ci || $setup == windows ]]; then
    $sudo bash "$(dirname "$0")/windows-codecs.sh" /opt/plovex-cross/x86_64-w64-mingw32
fi
