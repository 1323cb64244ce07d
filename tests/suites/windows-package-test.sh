#!/usr/bin/env bash
# The zip a Windows user unpacks: its files, its text files as Notepad shows
# them (CR LF, plain text, Windows' own words), its binaries stripped,
# plovex.exe's manifest and version information, and the unpacked program
# converting a log and a zip of it under wine.
# Usage: windows-package-test.sh WINDOWS_BUILD OBJDUMP
set -u
build=$(realpath "$1") objdump=$2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

(cd "$build" && cpack -G ZIP > /dev/null) || { echo "FAIL: cpack"; exit 1; }
unzip -q "$build/plovex-$version-win64.zip" -d "$work/zip" || { echo "FAIL: unzip"; exit 1; }
files=$(cd "$work/zip" && ls | LC_ALL=C sort | tr '\n' ' ')
[ "$files" = "LICENSE.txt README.txt libarchive.dll plovex.exe plovex.txt " ] || fail "the zip holds $files"

for text in README.txt plovex.txt LICENSE.txt; do
    file=$work/zip/$text
    lines=$(tr -cd '\n' < "$file" | wc -c) crlf=$(grep -c $'\r$' "$file")
    [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$text: $crlf of $lines lines end in CR LF"
    grep -q '@[A-Z_]*@' "$file" && fail "$text: a variable left unreplaced"
    # Markdown's marks and Linux's names are not a Windows user's.
    grep -n -e '<!--' -e '```' -e '/dev/' -e 'SIGTERM' -e 'SIGHUP' -e 'sudo' "$file" && fail "$text: Linux's words"
done
for word in NUL CON Ctrl-C 'if errorlevel 1' 130 141 'another run is writing it' 'wildcard' "$version"; do
    grep -qF -- "$word" "$work/zip/plovex.txt" || fail "plovex.txt does not say $word"
done
grep -qF "plovex $version for Windows" "$work/zip/README.txt" || fail "README.txt does not name its version"

for binary in plovex.exe libarchive.dll; do
    "$objdump" -h "$work/zip/$binary" | grep -q ' \.debug' && fail "$binary: not stripped"
done

# The manifest as Windows reads it, and the version Explorer shows.
python3 - "$work/zip/plovex.exe" "$version" <<'EOF' || failed=1
import re, sys, xml.etree.ElementTree as tree
exe, version = open(sys.argv[1], "rb").read(), sys.argv[2]
found = re.search(rb"<assembly.*?</assembly>", exe, re.S)
if not found:
    sys.exit("FAIL: plovex.exe has no manifest")
manifest = tree.fromstring(found.group(0))
texts = {element.tag.split("}")[1]: (element.text or "", element.attrib) for element in manifest.iter()}
checks = {
    "runs as its user": texts.get("requestedExecutionLevel", ("", {}))[1].get("level") == "asInvoker",
    "long paths": texts.get("longPathAware", ("",))[0] == "true",
    "the UTF-8 code page": texts.get("activeCodePage", ("",))[0] == "UTF-8",
    "Windows 10 and 11 supported": b"8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a" in found.group(0),
    "its version": texts.get("assemblyIdentity", ("", {}))[1].get("version") == version + ".0",
}
# A key, its NUL and the padding to 32 bits, then the value: UTF-16.
for name in ("FileVersion", "ProductVersion"):
    key, value = (re.escape(text.encode("utf-16-le")) for text in (name, version))
    checks[name] = re.search(key + rb"(\0\0){1,2}" + value + rb"\0\0", exe) is not None
bad = [name for name, good in checks.items() if not good]
for name in bad:
    print("FAIL: plovex.exe's resources: " + name)
sys.exit(1 if bad else 0)
EOF

# Unpacked, it runs: its version, and a zip read through its own DLL.
cd "$work" || exit 1
[ "$(wine zip/plovex.exe --version)" = "plovex $version" ] || fail "the unpacked plovex.exe's --version"
printf 'A Jan 15 10:20:30 1996 B client7 GET /index.html HTTP/1.0\n' > a.log
zip -q logs.zip a.log
wine zip/plovex.exe a.log plain.clf > /dev/null && wine zip/plovex.exe logs.zip zipped.clf > /dev/null &&
    cmp -s plain.clf zipped.clf || fail "the unpacked plovex.exe does not read a zip as its log"
[ "$failed" = 0 ] && echo "the zip for Windows users: as it must be"
exit "$failed"
