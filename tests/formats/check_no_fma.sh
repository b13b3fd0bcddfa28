#!/usr/bin/env bash
# Fails if a fused multiply-add (one rounding for a product and a sum) is in
# any of the files (objects, archives, libraries): on ARM the compilers form them from a * b + c unless told
# not to, and the x86 targets, which round each operation, would then give
# other bits. With --must-find, fails unless every file has one (the check
# of the check).
# Usage: check_no_fma.sh [--must-find] OBJDUMP FILE...
set -euo pipefail
export LC_ALL=C
want=none
if [ "$1" = --must-find ]; then
    want=some
    shift
fi
objdump=$1
shift
# aarch64 scalar and vector forms; the ARM (VFPv4, NEON) forms.
fused='(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls|vfma|vfms|vfnma|vfnms)'
status=0
for file in "$@"; do
    listing=$("$objdump" -d --no-show-raw-insn "$file")
    [ -n "$listing" ] || { echo "FAIL: $objdump gave no listing of $file"; status=1; continue; }
    count=$(grep -Ec $'\t'"$fused"'(\.[a-z0-9.]+)?('$'\t''|$)' <<<"$listing" || true)
    echo "$file: $count fused multiply-add instructions"
    if [ "$want" = none ] && [ "$count" -ne 0 ]; then
        grep -E $'\t'"$fused"'(\.[a-z0-9.]+)?('$'\t''|$)' <<<"$listing" | head -5
        status=1
    elif [ "$want" = some ] && [ "$count" -eq 0 ]; then
        status=1
    fi
done
exit $status
