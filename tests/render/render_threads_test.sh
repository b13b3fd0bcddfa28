#!/usr/bin/env bash
# A batch of renders on parallel threads, run under ThreadSanitizer: every
# readable file renders, the unreadable one fails alone, and the sanitizer
# reports nothing.
# Usage: render_threads_test.sh BRINKWALL-RENDER
set -uo pipefail
render=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
"$render" --quiet --demo "$work/a.wav" >/dev/null || { echo "FAIL: the demo did not render"; exit 1; }
cp "$work/a.wav" "$work/b.wav"
cp "$work/a-input.wav" "$work/c.wav"
echo "not audio" >"$work/bad.wav"
"$render" --quiet -j 4 --report "$work/report.json" "$work/a.wav" "$work/bad.wav" "$work/b.wav" \
    "$work/c.wav" "$work/a-input.wav" --out-dir "$work/out" >"$work/stdout.txt" 2>"$work/stderr.txt"
status=$?
if [ "$status" -ne 1 ]; then
    echo "FAIL: exit status $status, not 1; its output:"
    tail -n 40 "$work/stderr.txt"
    exit 1
fi
rendered=$(grep -c '"outcome": "rendered"' "$work/report.json")
failed=$(grep -c '"outcome": "failed"' "$work/report.json")
[ "$rendered" = 4 ] && [ "$failed" = 1 ] || { echo "FAIL: $rendered rendered and $failed failed, not 4 and 1"; exit 1; }
cmp -s "$work/out/a-input.wav" "$work/out/c.wav" || { echo "FAIL: one input rendered twice gave two files"; exit 1; }
echo "PASS: 4 rendered, 1 failed, nothing reported by the sanitizer"
