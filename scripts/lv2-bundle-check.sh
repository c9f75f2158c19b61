# What the checks of an LV2 bundle's description share, sourced by them: the usage, the tools,
# and the validator lv2-dev ships (lv2_validate, which runs sord_validate from sordi) finding
# no error and no warning in the bundle's files. Sets `bundle` (absolute) and `specifications`
# (the folder of the LV2 specifications, for an LV2_PATH that holds nothing installed).
# Usage, from a script: check_name=NAME; . scripts/lv2-bundle-check.sh BUNDLE_DIR TOOL...

fail() {
    echo "$check_name: FAIL: $*" >&2
    exit 1
}
[ -n "$1" ] || {
    echo "usage: $0 BUNDLE_DIR" >&2
    exit 2
}
bundle=$(cd "$1" && pwd) || fail "$1: no such folder"
for tool in lv2_validate sord_validate "${@:2}"; do
    command -v "$tool" >/dev/null || fail "no $tool (packages lv2-dev, sordi, lilv-utils)"
done

report=$(lv2_validate "$bundle"/*.ttl 2>&1) || { echo "$report" >&2; fail "lv2_validate"; }
grep -q 'Found 0 errors' <<<"$report" || { echo "$report" >&2; fail "lv2_validate found errors"; }
if grep -q '^warning' <<<"$report"; then echo "$report" >&2; fail "lv2_validate warns"; fi

specifications=$(dirname "$(dirname "$(command -v lv2_validate)")")/lib/lv2
