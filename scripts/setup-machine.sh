#!/usr/bin/env bash
# Installs what building and testing plovex needs (GNU parallel, xz and zstd
# for the README's recipes, python3 for the test that runs them, procps for
# finding the processes a case signals, dpkg-dev and file for the package
# the cluster test unpacks), from Debian's packages, when it is not there
# yet; with "bench", what the benchmark needs too (gnuplot for its plot); with "ci", the fuzzing, static checking and
# packaging tools CI runs, tmux for the terminal case, and the log analyzers
# the output is tried with. PLOVEX_SETUP gives the same choice, for a
# command that runs this script as it stands (CI runs README's).
set -euo pipefail
packages=(g++ cmake make libgtest-dev parallel procps xz-utils zstd dpkg-dev file python3)
case "${1:-${PLOVEX_SETUP:-}}" in
bench) packages+=(hyperfine mawk time gnuplot-nox) ;;
ci) packages+=(clang libclang-rt-14-dev clang-tidy cppcheck mandoc groff-base lintian tmux
    goaccess webalizer awstats analog lnav openssh-server openssh-client rsync iproute2) ;;
esac
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
