#!/usr/bin/env bash
# corvane-test.lv2, the LV2 bundle of the tool's tests, as LV2 tools read it: the validator
# lv2-dev ships finds no error or warning, lv2ls lists its three plug-ins, and lv2info
# describes each without a warning, with the features and ports the tests rely on.
# Usage: scripts/check-lv2-test-bundle.sh BUNDLE_DIR
set -euo pipefail

check_name=check-lv2-test-bundle
. "$(dirname "$0")/lv2-bundle-check.sh" "${1:-}" lv2ls lv2info
export LV2_PATH="$(dirname "$bundle"):$specifications"
listed=$(lv2ls 2>&1 | grep '^urn:corvane:test:' | paste -sd ' ')
[ "$listed" = "urn:corvane:test:misbehaving urn:corvane:test:needs-unknown urn:corvane:test:worker" ] ||
    fail "lv2ls lists: $listed"

describe() {  # URI: lv2info's description, failing on any word on stderr
    local err
    err=$(mktemp)
    info=$(lv2info "$1" 2>"$err") || { cat "$err" >&2; rm -f "$err"; fail "lv2info $1"; }
    [ ! -s "$err" ] || { cat "$err" >&2; rm -f "$err"; fail "lv2info $1 warns"; }
    rm -f "$err"
    grep -qE "^[[:space:]]*Binary:[[:space:]]+file://$bundle/corvane-test.so$" <<<"$info" ||
        fail "$1: the binary is not the bundle's"
    grep -qE '^[[:space:]]*Class:[[:space:]]+Instrument Plugin$' <<<"$info" ||
        fail "$1: not an instrument"
}
expect() {  # PATTERN WHAT
    grep -qE "$1" <<<"$info" || { echo "$info" >&2; fail "lv2info shows no $2"; }
}
ports() {
    grep -cE '^[[:space:]]*Port [0-9]+:$' <<<"$info" || true
}

describe urn:corvane:test:misbehaving
[ "$(ports)" -eq 5 ] || fail "misbehaving: not 5 ports"
expect 'Symbol:[[:space:]]+gain$' "the gain port"
expect 'Name:[[:space:]]+Output Gain$' "the gain's name"
expect 'Maximum:[[:space:]]+2\.0+$' "the gain's range"
expect 'Designation:[[:space:]]+http://lv2plug.in/ns/lv2core#freeWheeling$' "the freewheel port"

describe urn:corvane:test:needs-unknown
expect 'urn:corvane:test:feature:unknown$' "the unknown required feature"

describe urn:corvane:test:worker
[ "$(ports)" -eq 3 ] || fail "worker: not 3 ports"
expect 'Required Features:.*worker#schedule$|^[[:space:]]+http://lv2plug.in/ns/ext/worker#schedule$' \
    "worker:schedule required"
expect 'Extension Data:[[:space:]]+http://lv2plug.in/ns/ext/worker#interface$' "the worker interface"

echo "check-lv2-test-bundle: lv2_validate: 0 errors; lv2ls and lv2info: the three test plug-ins"
