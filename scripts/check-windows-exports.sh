#!/usr/bin/env bash
# Checks the export table of the Windows plug-in: exactly two exports, VSTPluginMain at
# ordinal 1 and main at ordinal 2 (an alias: both at the same address), nothing else.
# Usage: scripts/check-windows-exports.sh path/to/Corvane.dll
#
# It reads `x86_64-w64-mingw32-objdump -p`. In that output (binutils 2.40) the Export Address
# Table lists "[index] +base[ordinal] RVA", and the "[Ordinal/Name Pointer] Table" lists
# "[index] name" where index is the UNBIASED ordinal (ordinal - Ordinal Base), so the
# ordinal of a name is its index plus the Ordinal Base. Lines that carry "+base[N]" are read
# as the ordinal N directly. A name whose index is not a slot of the Export Address Table
# fails the check, so a change of objdump's format shows as a failure, never as a pass.
set -euo pipefail

objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

fail() {
    echo "check-windows-exports: FAIL: $*" >&2
    exit 1
}

[ $# -eq 1 ] || {
    echo "usage: $0 DLL" >&2
    exit 2
}
dll=$1
[ -f "$dll" ] || fail "$dll: no such file"
command -v "$objdump" >/dev/null || fail "$objdump not found (package binutils-mingw-w64-x86-64)"

dump=$("$objdump" -p "$dll") || fail "$objdump -p $dll failed"

# Reduces the export part of the dump to lines of the form
#   base N | count HEX | namecount HEX | slot INDEX ORDINAL RVA KIND
#   | name INDEX index NAME | name ORDINAL ordinal NAME
parsed=$(
    awk '
        /^The Export Tables/                 { in_exports = 1; next }
        !in_exports                          { next }
        /^The [A-Z]/                         { exit }  # the next part of the dump
        /^Ordinal Base/                      { print "base", $NF; base = $NF; next }
        /^[ \t]*Export Address Table[ \t]+[0-9a-fA-F]+[ \t]*$/ && !counted {
            print "count", $NF; counted = 1; next  # hexadecimal
        }
        /^[ \t]*\[Name Pointer\/Ordinal\] Table[ \t]+[0-9a-fA-F]+[ \t]*$/ {
            print "namecount", $NF; next  # hexadecimal
        }
        /^Export Address Table -- /          { part = "eat"; next }
        /^\[Ordinal\/Name Pointer\] Table/   { part = "names"; next }
        /^[ \t]*$/                           { part = ""; next }
        part == "eat" && /^[ \t]*\[/ {
            # [   0] +base[   1] 13d0 Export RVA
            line = $0
            gsub(/[][]/, " ", line)
            n = split(line, f, " ")
            print "slot", f[1], f[3], f[4], (line ~ /Forwarder/ ? "forwarder" : "export")
            next
        }
        part == "names" && /^[ \t]*\[/ {
            #   [   0] VSTPluginMain            (binutils 2.40: unbiased index)
            #   [   0] +base[   1] ... name     (read the biased ordinal as given)
            line = $0
            gsub(/[][]/, " ", line)
            n = split(line, f, " ")
            if (f[2] == "+base") print "name", f[3], "ordinal", f[n]
            else                 print "name", f[1], "index", f[n]
            next
        }
    ' <<<"$dump"
)

[ -n "$parsed" ] || fail "$dll has no export table"

base=$(awk '$1 == "base" { print $2 }' <<<"$parsed")
count=$(awk '$1 == "count" { print $2 }' <<<"$parsed")
namecount=$(awk '$1 == "namecount" { print $2 }' <<<"$parsed")
[ -z "$count" ] || count=$((16#$count))
[ -z "$namecount" ] || namecount=$((16#$namecount))
[ -n "$base" ] || fail "no Ordinal Base in the export table of $dll"

declare -A slot_ordinal=() slot_rva=() slot_kind=() ordinal_slot=()
while read -r _ index ordinal rva kind; do
    slot_ordinal[$index]=$ordinal
    slot_rva[$index]=$rva
    slot_kind[$index]=$kind
    ordinal_slot[$ordinal]=$index
    [ "$ordinal" -eq $((index + base)) ] ||
        fail "Export Address Table slot $index shows ordinal $ordinal, expected $((index + base))"
done < <(awk '$1 == "slot"' <<<"$parsed")

slots=${#slot_ordinal[@]}
[ -z "$count" ] || [ "$count" -eq "$slots" ] ||
    fail "the header counts $count Export Address Table entries, $slots are listed" \
        "(objdump leaves out empty slots: a gap in the ordinals)"

declare -A name_ordinal=()
names=()
while read -r _ number how name; do
    if [ "$how" = index ]; then
        [ -n "${slot_ordinal[$number]+x}" ] ||
            fail "export $name has index $number, which is no slot of the Export Address Table"
        ordinal=${slot_ordinal[$number]}
    else
        ordinal=$number
        [ -n "${ordinal_slot[$ordinal]+x}" ] ||
            fail "export $name has ordinal $ordinal, which is not in the Export Address Table"
    fi
    [ -z "${name_ordinal[$name]+x}" ] || fail "export $name is listed twice"
    name_ordinal[$name]=$ordinal
    names+=("$name")
done < <(awk '$1 == "name"' <<<"$parsed")

[ -z "$namecount" ] || [ "$namecount" -eq "${#names[@]}" ] ||
    fail "the header counts $namecount names, the [Ordinal/Name Pointer] Table lists ${#names[@]}"

echo "exports of $dll (ordinal base $base):"
for name in "${names[@]}"; do
    ordinal=${name_ordinal[$name]}
    index=${ordinal_slot[$ordinal]}
    echo "  ordinal ${ordinal}  ${name}  RVA ${slot_rva[$index]} (${slot_kind[$index]})"
done

expected="VSTPluginMain=1 main=2"
actual=$(for name in "${names[@]}"; do echo "$name=${name_ordinal[$name]}"; done | LC_ALL=C sort | xargs)
[ "$actual" = "$expected" ] ||
    fail "expected exactly VSTPluginMain at ordinal 1 and main at ordinal 2, found: ${actual:-none}"
[ "$slots" -eq 2 ] ||
    fail "expected 2 entries in the Export Address Table, found $slots (ordinal-only exports?)"
for name in "${names[@]}"; do
    index=${ordinal_slot[${name_ordinal[$name]}]}
    [ "${slot_kind[$index]}" = export ] || fail "export $name is a forwarder"
done
[ "${slot_rva[${ordinal_slot[1]}]}" = "${slot_rva[${ordinal_slot[2]}]}" ] ||
    fail "main (RVA ${slot_rva[${ordinal_slot[2]}]}) is not the same function as" \
        "VSTPluginMain (RVA ${slot_rva[${ordinal_slot[1]}]})"

echo "check-windows-exports: OK: VSTPluginMain @1, main @2, nothing else exported"
