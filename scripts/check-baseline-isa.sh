#!/usr/bin/env bash
# Checks that a built plug-in runs on any x86-64: outside the kernels chosen at run time (the
# functions named for AVX2, FMA or AVX-512, or in the "wide" lanes), no instruction may need
# more than the SSE2 that every x86-64 processor has. An AVX instruction anywhere else, from a stray
# target attribute or a -march flag, would stop the plug-in on an older processor with an
# illegal instruction.
# Usage: scripts/check-baseline-isa.sh path/to/Corvane.so   (OBJDUMP picks another objdump)
set -euo pipefail

objdump=${OBJDUMP:-objdump}
fail() {
    echo "check-baseline-isa: FAIL: $*" >&2
    exit 1
}
[ $# -eq 1 ] || {
    echo "usage: $0 PLUGIN" >&2
    exit 2
}
plugin=$1
[ -f "$plugin" ] || fail "$plugin: no such file"
command -v "$objdump" >/dev/null || fail "$objdump not found"

dump=$("$objdump" -d -C --no-show-raw-insn "$plugin") || fail "$objdump -d $plugin failed"
# Beyond SSE2: every VEX or EVEX instruction (v...), SSE3/SSSE3/SSE4 and the BMI/LZCNT/POPCNT
# families that compilers emit on their own.
beyond='^(v[a-z0-9]+|pshufb|palignr|phadd[a-z]*|phsub[a-z]*|pmaddubsw|pmulhrsw|psign[bwd]|pabs[bwd]|blendv?p[sd]|pblendv?[bw]|round[ps][sd]|dpp[sd]|insertps|extractps|pextr[bdq]|pinsr[bdq]|pmin[su][bdw]|pmax[su][bdw]|pmul(ld|dq)|pmov[sz]x[a-z]*|ptest|packusdw|pcmpeqq|pcmpgtq|pcmp[ei]str[im]|crc32[a-z]*|movntdqa|haddp[sd]|hsubp[sd]|addsubp[sd]|movs[hl]dup|movddup|lddqu|popcnt|lzcnt|tzcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|movbe|adcx|adox)$'
offenders=$(awk -v beyond="$beyond" '
    /^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn); next }
    /^ +[0-9a-f]+:\t/ {
        split($0, part, "\t")
        n = split(part[2], word, " ")
        if (n == 0) next
        mnemonic = word[1]
        if (mnemonic ~ /^(rep|repz|repnz|lock|bnd|notrack|data16|cs|ds)$/ && n > 1) mnemonic = word[2]
        if (mnemonic ~ beyond) {
            if (fn ~ /wide::|Avx2|Fma|Avx512|avx2|fma|avx512/) kernels++
            else if (!(fn in seen)) { seen[fn] = 1; print fn ": " mnemonic }
        }
    }
    END { if (kernels == 0) print "NO-KERNELS" }
' <<<"$dump")
# A sanity check on the reading itself: the kernels must show up as using AVX, or the pattern
# above no longer matches objdump's output and the check would pass on anything.
if [ "$offenders" = "NO-KERNELS" ]; then
    fail "no AVX instruction found even in the run-time kernels: the disassembly was not read"
fi
offenders=${offenders%NO-KERNELS}
[ -z "$offenders" ] || fail "instructions beyond SSE2 outside the run-time kernels:
$offenders"
echo "check-baseline-isa: ok: only the run-time kernels go beyond SSE2"
