#!/usr/bin/env bash
# A host nobody on the team wrote: Ardour's VST scanner loads the library and
# writes what it read into its cache; check every field of it.
# Usage: ardour_scan_test.sh LIBRARY
set -uo pipefail
library=$1
scanner=$(ls /usr/lib/ardour*/ardour-vst-scanner 2>/dev/null | tail -1)
if [ -z "$scanner" ]; then
    echo "FAIL: Ardour's VST scanner is not installed (Debian package ardour)"
    exit 1
fi
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
# The scanner always exits 0; its verdict is the cache file. -f forces a real scan.
XDG_CACHE_HOME="$cache" LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 120 "$scanner" -f "$library"
info=$(cat "$cache"/ardour*/vst/*.v2i 2>/dev/null)
echo "Ardour read: $(grep -o '<VST2Info[^>]*>' <<<"$info")"
status=0
for expected in 'id="1651665783"' 'name="Brinkwall"' 'creator="saltmoor"' 'category="Effect"' \
    'n_inputs="2"' 'n_outputs="2"' 'can_process_replace="1"' 'has_editor="0"' 'is_instrument="0"'; do
    grep -q -- "$expected" <<<"$info" || { echo "FAIL: Ardour did not read $expected"; status=1; }
done
exit $status
