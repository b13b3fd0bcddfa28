#!/usr/bin/env bash
# A CLAP host nobody on the team wrote lists the plug-in: Qtractor's scanner
# loads the file, creates and initialises the plug-in, reads its ports and
# extensions and parameters, and prints one line (the last field, a hash, changes per run).
# Usage: qtractor_scan_test.sh PATH-TO-Brinkwall.clap
set -uo pipefail
clap=$(realpath "$1")
scanner=$(ls /usr/lib/*/qtractor/qtractor_plugin_scan 2>/dev/null | head -1)
if [ -z "$scanner" ]; then
    echo "FAIL: Qtractor's scanner is not installed (Debian package qtractor)"
    exit 1
fi
line=$(printf 'CLAP:%s\n' "$clap" | timeout 60 "$scanner" 2>/dev/null)
status=$?
echo "scanner said: $line"
[ $status -eq 0 ] || { echo "FAIL: the scanner ended with status $status"; exit 1; }
# Audio 2:2, MIDI 0:0, controls 0:3: Qtractor counts a read-only parameter
# as a control output, so the three clip meters.
expected="CLAP|Brinkwall|2:2|0:0|0:3|EXT,RT|$clap|0"
got=$(cut -d'|' -f1-8 <<<"$line")
[ "$got" = "$expected" ] || { echo "FAIL: expected $expected"; exit 1; }
