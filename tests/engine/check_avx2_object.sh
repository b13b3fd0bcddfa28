#!/usr/bin/env bash
# An AVX2 object defines its entry points and nothing else that other code
# could bind to: an inline function of a shared header compiled there would
# appear as a weak or common symbol, and the linker could pick that AVX2 copy
# for callers on processors without AVX2. The 32-bit position-independent
# code's thunks (__x86.get_pc_thunk.*: load the return address, return) are
# the compiler's own and hold no vector instruction, so they may be shared.
# Usage: check_avx2_object.sh NM OBJECT ENTRY-PATTERN ENTRY-COUNT
set -uo pipefail
nm_tool=$1
object=$2
entries=$3
expected=$4
symbols=$("$nm_tool" -g --defined-only "$object" | awk '{print $NF}' | grep -v '^__x86\.get_pc_thunk\.')
count=$(printf '%s\n' "$symbols" | grep -c .)
if [ "$count" -ne "$expected" ] || [ "$(printf '%s\n' "$symbols" | grep -cE "$entries")" -ne "$expected" ]; then
    echo "FAIL: $object defines $count global symbols:"
    printf '%s\n' "$symbols"
    exit 1
fi
echo "PASS: $object defines only" $symbols
