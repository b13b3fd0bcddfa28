#!/usr/bin/env bash
# Checks a built plug-in library exports exactly the entry and its alias, and
# needs nothing at run time beyond the operating system; with
# BRINKWALL_HARDENED=1 (Linux), that it is hardened as Debian's binaries are
# (with BRINKWALL_CANARY=none, for a library with no function that keeps an
# array on the stack outside its audio path, no canary is looked for).
# Usage: check_library.sh LIBRARY OBJDUMP [EXPECTED-EXPORTS]
set -euo pipefail
export LC_ALL=C
library=$1
objdump=$2
expected=${3:-VSTPluginMain main}
status=0
fail() { echo "FAIL: $*"; status=1; }

dump=$("$objdump" -p "$library")
# Windows libraries by their format, not their name (a .clap is either).
kind=elf
grep -q 'file format pei-' <<<"$dump" && kind=pe
case "$kind" in
    pe)
        # Names listed in the export table, as "[ordinal] name" lines.
        exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{table=1; next} table && /^[ \t]*\[/{print $NF; next} table{table=0}' <<<"$dump" | sort | tr '\n' ' ')
        needed=$(awk '/DLL Name:/{print tolower($3)}' <<<"$dump" | sort -u | tr '\n' ' ')
        allowed='^(kernel32\.dll|msvcrt\.dll)$'
        ;;
    *)
        exports=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
        needed=$(awk '/NEEDED/{print $2}' <<<"$dump" | sort -u | tr '\n' ' ')
        # The C library and its loader, whatever the processor calls it.
        allowed='^(libc\.so\.6|libm\.so\.6|ld-linux(-x86-64)?\.so\.2|ld-linux-aarch64\.so\.1|ld-linux-armhf\.so\.3)$'
        ;;
esac

echo "exports: $exports"
echo "needs:   $needed"
[ "$exports" = "$expected " ] || fail "exports are not exactly: $expected"
for lib in $needed; do
    [[ $lib =~ $allowed ]] || fail "needs $lib at run time"
done
[ -n "$needed" ] || fail "no run-time dependencies found: the dump was not understood"
if [ "${BRINKWALL_HARDENED:-}" = 1 ] && [ "$kind" = elf ]; then
    # DF_1_NOW, bit 0 of the dynamic section's FLAGS_1.
    flags=$(awk '$1 == "FLAGS_1" {print $2}' <<<"$dump")
    [ -n "$flags" ] && (( flags & 1 )) || fail "symbols are not bound at load (-z now)"
    grep -qE '^ *RELRO ' <<<"$dump" || fail "no read-only relocations (-z relro)"
    [ "${BRINKWALL_CANARY:-}" = none ] || nm -D --undefined-only "$library" | grep -qw __stack_chk_fail ||
        fail "no stack protector"
fi
exit $status
