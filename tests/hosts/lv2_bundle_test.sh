#!/usr/bin/env bash
# The LV2 bundle as hosts and validators see it.
# Usage: lv2_bundle_test.sh turtle|hosts BUNDLES-FOLDER [LV2-HOST-CHECK]
set -uo pipefail
export LC_ALL=C
mode=$1
bundles=$2
check=${3:-}
bundle="$bundles/brinkwall.lv2"
uri=urn:saltmoor:brinkwall
# Our folder first; the installed LV2 vocabularies stay reachable.
export LV2_PATH="$bundles:/usr/lib/lv2"
status=0
fail() { echo "FAIL: $*"; status=1; }

case "$mode" in
turtle)
    for ttl in "$bundle"/*.ttl; do
        serdi -q "$ttl" >/dev/null || fail "serdi cannot parse $ttl"
    done
    validation=$(lv2_validate "$bundle"/*.ttl 2>&1 | grep -v '^Skipping')
    echo "$validation"
    grep -q 'Found 0 errors' <<<"$validation" || fail "lv2_validate found errors"
    grep -qiE 'warn' <<<"$validation" && fail "lv2_validate warned"
    info=$(lv2info "$uri" 2>&1)
    echo "$info"
    head -1 <<<"$info" | grep -qx "$uri" || fail "lv2info does not list $uri"
    grep -qE 'Class: +Limiter Plugin' <<<"$info" || fail "class is not lv2:LimiterPlugin"
    grep -qE 'Name: +Brinkwall' <<<"$info" || fail "name is not Brinkwall"
    [ "$(grep -cE '^\s*Port [0-9]+:' <<<"$info")" -eq 8 ] || fail "not eight ports"
    # The meters: output control ports with their symbols, after the latency port.
    for symbol in clipped reduction peak; do
        grep -qE "Symbol: +$symbol\$" <<<"$info" || fail "no meter port $symbol"
    done
    grep -qE 'Has latency: +yes, reported by port 4' <<<"$info" || fail "no latency port"
    grep -q 'Designation: http://lv2plug.in/ns/lv2core#latency' <<<"$info" || fail "latency port not designated"
    # The audio ports as one stereo input and one stereo output group.
    for side in left right; do
        [ "$(grep -c "Designation: http://lv2plug.in/ns/ext/port-groups#$side" <<<"$info")" -eq 2 ] ||
            fail "not one $side port in each of the input and output groups"
    done
    ;;
hosts)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    "$check" --make "$work/in.wav" || fail "cannot make the input"
    # lv2apply makes one instance on its main thread: the first seeds.
    lv2apply -i "$work/in.wav" -o "$work/lv2apply.wav" "$uri" || fail "lv2apply failed"
    "$check" "$work/in.wav" "$work/lv2apply.wav" 0 || fail "lv2apply output differs from the engine"
    # ecasound: blocks of 1024, in place, one instance made first.
    ecasound -q -x -b:1024 -f:f32_le,2,48000 -i "$work/in.wav" -o "$work/ecasound.wav" "-elv2:$uri" \
        >"$work/ecasound.log" 2>&1 || { cat "$work/ecasound.log"; fail "ecasound failed"; }
    "$check" "$work/in.wav" "$work/ecasound.wav" 0 || fail "ecasound output differs from the engine"
    # GStreamer's lv2 element takes a plug-in only with one input and one
    # output, counting a port group as one; its registry is kept private.
    GST_REGISTRY="$work/gst-registry.bin" gst-launch-1.0 -q filesrc location="$work/in.wav" ! wavparse ! \
        urn-saltmoor-brinkwall ! wavenc ! filesink location="$work/gstreamer.wav" \
        >"$work/gstreamer.log" 2>&1 || { cat "$work/gstreamer.log"; fail "gst-launch-1.0 failed"; }
    "$check" "$work/in.wav" "$work/gstreamer.wav" 0 || fail "GStreamer output differs from the engine"
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
exit $status
