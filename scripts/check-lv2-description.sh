#!/usr/bin/env bash
# Corvane.lv2's description as LV2 tools read it: the validator lv2-dev ships (lv2_validate,
# which runs sord_validate from sordi) checks it against the LV2 schemas, and lilv's lv2info
# must list the instrument with its fourteen ports and its preset.
# Usage: scripts/check-lv2-description.sh BUNDLE_DIR
set -euo pipefail

check_name=check-lv2-description
. "$(dirname "$0")/lv2-bundle-check.sh" "${1:-}" lv2info
info=$(LV2_PATH="$(dirname "$bundle"):$specifications" lv2info urn:ostreva:corvane 2>&1) ||
    { echo "$info" >&2; fail "lv2info does not know urn:ostreva:corvane"; }
expect() {
    grep -qE "$1" <<<"$info" || { echo "$info" >&2; fail "lv2info shows no $2"; }
}
expect '^[[:space:]]*Name:[[:space:]]+Corvane$' "name Corvane"
expect '^[[:space:]]*Class:[[:space:]]+Instrument Plugin$' "instrument class"
expect "^[[:space:]]*Binary:[[:space:]]+file://$bundle/Corvane.so$" "binary in the bundle"
expect '^[[:space:]]*Basic$' "preset Basic"
[ "$(grep -cE '^[[:space:]]*Port [0-9]+:$' <<<"$info")" -eq 14 ] || fail "lv2info lists not 14 ports"
names=$(grep -E '^[[:space:]]*Name:' <<<"$info" | sed -E 's/^[[:space:]]*Name:[[:space:]]+//' | tail -n 14 | paste -sd '|')
[ "$names" = "MIDI In|Corv 1|Corv 2|Wave 1|Detune|Levl 1|Levl 2|Volume|Attack|Decay|Sustain|Release|Cutoff|Resonance" ] ||
    fail "port names: $names"
echo "check-lv2-description: lv2_validate: 0 errors; lv2info: Corvane, Instrument Plugin, 14 ports, preset Basic"
