#!/usr/bin/env bash
# cmake --install puts every format the build made where hosts look: each
# into the hosts' own folder (~/.vst, ~/.lv2, ~/.clap, ~/.vst3) itself when
# that is the prefix, else into PREFIX/lib/ and its row's install folder
# (formats.tsv, from formats/formats.cmake, names the component).
# Usage: install_test.sh BUILD-DIR VST-LIBRARY-NAME VST3-ARCHITECTURE-FOLDER
set -uo pipefail
build=$1
name=$2
architecture=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
status=0
files=()
while IFS=$'\t' read -r file component; do
    cmake --install "$build" --component "$component" --prefix "$root/.$component" >/dev/null || status=1
    cmake --install "$build" --component "$component" --prefix "$root/usr/local" >/dev/null || status=1
    files+=(".$component/${file##*/}" "usr/local/lib/$component/${file##*/}")
done < <(grep -v '^#' "$build/formats.tsv" | cut -f 3,4)
[ ${#files[@]} -gt 0 ] || { echo "FAIL: $build/formats.tsv lists no formats"; status=1; }
for file in "${files[@]}"; do
    [ -e "$root/$file" ] || { echo "FAIL: $file was not installed"; status=1; }
done
# What the bundles hold.
for file in ".vst/$name" "usr/local/lib/vst/$name" .lv2/brinkwall.lv2/manifest.ttl .lv2/brinkwall.lv2/brinkwall.ttl \
    .lv2/brinkwall.lv2/brinkwall.so usr/local/lib/lv2/brinkwall.lv2/brinkwall.so \
    .vst3/Brinkwall.vst3/Contents/$architecture/Brinkwall.so \
    usr/local/lib/vst3/Brinkwall.vst3/Contents/$architecture/Brinkwall.so; do
    [ -f "$root/$file" ] || { echo "FAIL: $file was not installed"; status=1; }
done
(cd "$root" && find . -type f | sort)
exit $status
