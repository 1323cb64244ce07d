#!/usr/bin/env bash
# Installs what building and testing plovex needs (GNU parallel, xz and zstd
# for the README's recipes, python3 for the test that runs them, procps for
# finding the processes a case signals, dpkg-dev and file for the package
# the cluster test unpacks), from Debian's packages, when it is not there
# yet; with "bench", what the benchmark needs too (gnuplot for its plot);
# with "ci", the fuzzing, static checking and packaging tools CI runs, tmux
# for the terminal case, the log analyzers the output is tried with, and
# the cross compilers, qemu-user and the other architectures' GoogleTest
# and C++ library (Debian's multiarch) for the builds for i686, armhf,
# aarch64 and s390x. PLOVEX_SETUP gives the
# same choice, for a command that runs this script as it stands (CI runs
# README's).
set -euo pipefail
packages=(g++ cmake make pkg-config libgtest-dev parallel procps xz-utils zstd bzip2 ncompress zip dpkg-dev file python3
    zlib1g-dev libdeflate-dev libzstd-dev liblzma-dev libbz2-dev libarchive-dev)
# ISA-L inflates gzip where Debian builds it (not for i386: zlib there).
isal_architectures=" amd64 arm64 armhf s390x ppc64el riscv64 "
[[ $isal_architectures == *" $(dpkg --print-architecture) "* ]] && packages+=(libisal-dev)
foreign=()
case "${1:-${PLOVEX_SETUP:-}}" in
bench) packages+=(hyperfine mawk time gnuplot-nox) ;;
ci)
    packages+=(clang libclang-rt-14-dev clang-tidy cppcheck mandoc groff-base lintian tmux
        goaccess webalizer awstats analog lnav openssh-server openssh-client rsync iproute2
        qemu-user g++-i686-linux-gnu g++-arm-linux-gnueabihf g++-aarch64-linux-gnu g++-s390x-linux-gnu
        libgtest-dev:i386 libgtest-dev:armhf libgtest-dev:arm64 libgtest-dev:s390x
        libstdc++6:i386 libstdc++6:armhf libstdc++6:arm64)
    # libstdc++6:s390x is left out: Debian's security archive has no
    # s390x, so its libc6 cannot match the host's once that is updated.
    foreign=(i386 armhf arm64 s390x)
    ;;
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
if [ ${#missing[@]} -gt 0 ] || [ $added = 1 ]; then
    $sudo apt-get update
    [ ${#missing[@]} -eq 0 ] ||
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
