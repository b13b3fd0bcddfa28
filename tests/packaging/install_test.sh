#!/usr/bin/env bash
# cmake --install puts the plug-ins where hosts look: the VST library into
# ~/.vst itself or PREFIX/lib/vst, the LV2 bundle into ~/.lv2 itself or PREFIX/lib/lv2,
# the CLAP file into ~/.clap itself or PREFIX/lib/clap, the VST 3 bundle
# into ~/.vst3 itself or PREFIX/lib/vst3.
# Usage: install_test.sh BUILD-DIR VST-LIBRARY-NAME VST3-ARCHITECTURE-FOLDER
set -uo pipefail
build=$1
name=$2
architecture=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
status=0
cmake --install "$build" --component vst --prefix "$root/.vst" >/dev/null || status=1
cmake --install "$build" --component vst --prefix "$root/usr/local" >/dev/null || status=1
cmake --install "$build" --component lv2 --prefix "$root/.lv2" >/dev/null || status=1
cmake --install "$build" --component lv2 --prefix "$root/usr/local" >/dev/null || status=1
cmake --install "$build" --component clap --prefix "$root/.clap" >/dev/null || status=1
cmake --install "$build" --component clap --prefix "$root/usr/local" >/dev/null || status=1
cmake --install "$build" --component vst3 --prefix "$root/.vst3" >/dev/null || status=1
cmake --install "$build" --component vst3 --prefix "$root/usr/local" >/dev/null || status=1
for file in ".vst/$name" "usr/local/lib/vst/$name" .lv2/brinkwall.lv2/manifest.ttl .lv2/brinkwall.lv2/brinkwall.ttl \
    .lv2/brinkwall.lv2/brinkwall.so usr/local/lib/lv2/brinkwall.lv2/brinkwall.so \
    .clap/Brinkwall.clap usr/local/lib/clap/Brinkwall.clap \
    .vst3/Brinkwall.vst3/Contents/$architecture/Brinkwall.so \
    usr/local/lib/vst3/Brinkwall.vst3/Contents/$architecture/Brinkwall.so; do
    [ -f "$root/$file" ] || { echo "FAIL: $file was not installed"; status=1; }
done
(cd "$root" && find . -type f | sort)
exit $status
