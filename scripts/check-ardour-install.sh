#!/usr/bin/env bash
# Follows the README's install advice against Debian's Ardour 7 (package ardour): the folder
# `cmake --install --prefix /usr/local` fills is on Ardour's default Linux VST2 search path;
# a per-user copy in ~/.vst is not, and is found once LXVST_PATH names it as the README says;
# and Ardour's own scanner loads the copy there and finds the instrument.
# Usage: scripts/check-ardour-install.sh Corvane.so
set -euo pipefail

fail() {
    echo "check-ardour-install: FAIL: $*" >&2
    exit 1
}
[ $# -eq 1 ] && [ -f "$1" ] || {
    echo "usage: $0 Corvane.so" >&2
    exit 2
}
command -v ardour7-lua >/dev/null || fail "no ardour7-lua (package ardour)"
scanner=/usr/lib/ardour7/ardour-vst-scanner
[ -x "$scanner" ] || fail "no $scanner (package ardour)"

# A home of its own, so neither the user's settings nor their plug-in cache take part.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cat >"$home/path.lua" <<'LUA'
print("lxvst path: " .. ARDOUR.config():get_plugin_path_lxvst())
LUA
# Ardour's search path, with the caller's environment less any LXVST_PATH, plus "$@".
search_path() {
    (cd "$home" && env -u LXVST_PATH HOME="$home" "$@" ardour7-lua "$home/path.lua" 2>/dev/null) |
        sed -n 's/^lxvst path: //p'
}
on_path() { case ":$2:" in *":$1:"*) return 0 ;; *) return 1 ;; esac; }

default=$(search_path)
[ -n "$default" ] || fail "Ardour did not tell its Linux VST2 search path"
on_path /usr/local/lib/vst "$default" || fail "/usr/local/lib/vst is not on Ardour's default path: $default"
on_path /usr/lib/vst "$default" || fail "/usr/lib/vst is not on Ardour's default path: $default"
on_path "$home/.vst" "$default" && fail "~/.vst is on the default path after all; the README says it is not"

# The README's per-user steps.
mkdir -p "$home/.vst"
cp "$1" "$home/.vst/"
given=$(search_path LXVST_PATH="$home/.vst:/usr/local/lib/vst:/usr/lib/vst")
on_path "$home/.vst" "$given" || fail "LXVST_PATH did not reach Ardour's search path: $given"
on_path /usr/local/lib/vst "$given" || fail "LXVST_PATH as the README writes it lost /usr/local/lib/vst"

found=$(cd "$home" && HOME="$home" LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$home/.vst/Corvane.so" 2>&1) ||
    fail "Ardour's scanner failed on the copy in ~/.vst: $found"
grep -q "Found Plugin: .* Corvane" <<<"$found" || fail "Ardour's scanner did not find Corvane: $found"
echo "check-ardour-install: ok: default path has /usr/local/lib/vst and /usr/lib/vst; ~/.vst through LXVST_PATH; the scanner finds Corvane"
