#!/usr/bin/env bash
# Installs a build into a temporary prefix and from its .deb, checks what
# each holds, and converts the sample log with each installed binary; the
# .deb must pass lintian without an error or a warning.
#
#   bash tests/suites/install-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
expected=tests/cli/sample/expect/out.clf

check_install() { # prefix
    for file in share/man/man1/plovex.1.gz share/doc/plovex/copyright share/doc/plovex/changelog.gz; do
        [ -f "$1/$file" ] || { echo "FAIL: no $file under $1"; exit 1; }
    done
    if readelf -S "$1/bin/plovex" | grep -q '\.comment'; then echo "FAIL: $1/bin/plovex has a .comment section"; exit 1; fi
    "$1/bin/plovex" examples/sample.log "$root/out.clf" >/dev/null
    cmp "$root/out.clf" "$expected" || { echo "FAIL: $1/bin/plovex converts the sample differently"; exit 1; }
    rm -f "$root/out.clf"
}

cmake --install "$build" --prefix "$root/prefix" >/dev/null
check_install "$root/prefix"
echo "installed into a prefix: ok"

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/plovex_*.deb)
dpkg-deb -f "$deb" Package Version Architecture Maintainer Depends Section Description
# Listed first: grep -q stops reading at the first match, which under
# pipefail would fail the listing with SIGPIPE.
listing=$(dpkg-deb -c "$deb")
grep -q ' ./usr/bin/plovex$' <<<"$listing" || { echo "FAIL: no ./usr/bin/plovex in the package"; exit 1; }
dpkg-deb -x "$deb" "$root/deb"
check_install "$root/deb/usr"
echo "installed from $(basename "$deb"): ok"
lintian --fail-on error,warning "$deb"
echo "lintian: no error, no warning"
