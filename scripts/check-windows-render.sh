#!/usr/bin/env bash
# Plays render_fingerprint's fixed session through the Linux plug-in natively and through the
# Windows plug-in under Wine, and requires the same output bytes: the arithmetic is defined to
# the bit, so the Windows build, its run-time kernels included, must sound the same.
# Usage: scripts/check-windows-render.sh LINUX_FINGERPRINT Corvane.so WINDOWS_FINGERPRINT.exe Corvane.dll
# Wine comes from Debian's wine64 package (WINE picks another); its prefix lives in a
# temporary folder, so the user's own is never touched, and it is kept from offering to install
# its .NET and browser add-ons.
set -euo pipefail

fail() {
    echo "check-windows-render: FAIL: $*" >&2
    exit 1
}
[ $# -eq 4 ] || {
    echo "usage: $0 LINUX_FINGERPRINT PLUGIN.so WINDOWS_FINGERPRINT.exe PLUGIN.dll" >&2
    exit 2
}
for file in "$@"; do [ -f "$file" ] || fail "$file: no such file"; done
wine=${WINE:-}
if [ -z "$wine" ]; then
    for candidate in /usr/lib/wine/wine64 wine64 wine; do
        if command -v "$candidate" >/dev/null; then
            wine=$candidate
            break
        fi
    done
fi
[ -n "$wine" ] || fail "no wine64 found (package wine64)"

work=$(mktemp -d)
# Wine leaves its server running for a while after the program; it is stopped before its prefix
# goes.
wineserver=$(dirname "$(command -v "$wine")")/wineserver
command -v "$wineserver" >/dev/null || wineserver=$(command -v wineserver || true)
cleanup() {
    [ -z "$wineserver" ] || WINEPREFIX="$work/prefix" "$wineserver" -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Wine's drive Z: is the Unix root.
windows_path() {
    local absolute
    absolute=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    printf 'Z:%s' "${absolute//\//\\}"
}

"$1" "$2" "$work/linux.raw" >/dev/null || fail "the Linux run failed"
WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$wine" "$3" "$(windows_path "$4")" "$(windows_path "$work/windows.raw")" \
    >/dev/null 2>"$work/wine.log" ||
    fail "the Windows run failed: $(tail -n 3 "$work/wine.log")"
[ -s "$work/linux.raw" ] || fail "the Linux run wrote nothing"
cmp -s "$work/linux.raw" "$work/windows.raw" ||
    fail "the Windows plug-in's output differs from the Linux one's ($(cmp "$work/linux.raw" "$work/windows.raw" 2>&1 | head -n 1))"
echo "check-windows-render: ok: $(stat -c %s "$work/linux.raw") bytes, the same from both"
