#!/usr/bin/env bash
# The LADSPA library as hosts nobody on the team wrote see it.
# Usage: ladspa_hosts_test.sh describe LIBRARY UNIQUE-ID LABEL
#        ladspa_hosts_test.sh render LIBRARY LABEL HOST-RENDER-CHECK
# describe: the SDK's analyseplugin and listplugins read the descriptor, and
# no other installed LADSPA plug-in has our ID (the library's exports are
# checked with the others', tests/formats). render: sox and ffmpeg's ladspa filter render a float file
# through it, with and without their latency compensation, bit for bit as
# the engine does.
set -uo pipefail
export LC_ALL=C
mode=$1
library=$2
status=0
fail() { echo "FAIL: $*"; status=1; }
# Our folder alone, so that the hosts find our brinkwall.so and no other.
export LADSPA_PATH
LADSPA_PATH=$(dirname "$library")

case "$mode" in
describe)
    id=$3
    label=$4
    analysis=$(analyseplugin "$library" 2>&1) || fail "analyseplugin failed"
    echo "$analysis"
    expected_lines=(
        "Plugin Name: \"Brinkwall\""
        "Plugin Label: \"$label\""
        "Plugin Unique ID: $id"
        "Maker: \"saltmoor\""
        "Has activate() Function: Yes"
        "Environment: Normal or Hard Real-Time"
    )
    for line in "${expected_lines[@]}"; do
        grep -qxF "$line" <<<"$analysis" || fail "analyseplugin does not say: $line"
    done
    # The ports in order: the stereo pair, then the latency and the meters
    # as output controls, with the meters' ranges.
    ports=$(sed -n '/^Ports:/,$p' <<<"$analysis" | sed 's/^Ports://; s/^\s*//')
    expected_ports='"Left in" input, audio
"Right in" input, audio
"Left out" output, audio
"Right out" output, audio
"latency" output, control, default 1
"Clipped (%)" output, control, 0 to 25, default 0
"Max reduction (dB)" output, control, 0 to 12, default 0
"Output peak (dBFS)" output, control, -60 to 0, default -60'
    [ "$ports" = "$expected_ports" ] || fail "analyseplugin lists the ports as:
$ports"
    listing=$(listplugins 2>&1)
    echo "$listing"
    grep -qF "Brinkwall ($id/$label)" <<<"$listing" || fail "listplugins does not find Brinkwall ($id/$label)"
    # Every LADSPA plug-in on this machine, in the folders hosts search:
    # none but ours has our ID.
    clashes=""
    checked=0
    for other in /usr/lib/ladspa/*.so /usr/local/lib/ladspa/*.so "$HOME"/.ladspa/*.so; do
        [ -f "$other" ] || continue
        [ "$(basename "$other")" = brinkwall.so ] && continue
        while read -r found; do
            checked=$((checked + 1))
            [ "$found" = "$id" ] && clashes+=" $other"
        done < <(analyseplugin "$other" 2>/dev/null | sed -n 's/^Plugin Unique ID: //p')
    done
    echo "$checked other installed LADSPA plug-ins checked for ID $id"
    [ "$checked" -gt 0 ] || fail "no other LADSPA plug-in installed to check the ID against"
    [ -z "$clashes" ] || fail "ID $id is taken by:$clashes"
    ;;
render)
    label=$3
    check=$4
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # sox carries samples as 32-bit integers: a float file goes through
    # unchanged only if every sample is a multiple of 2^-31 inside
    # (-1, 1). Its own synthesis gives such samples; peaks of 0.977 are
    # well into the clipper's range. -D: no dither (sox dithers only when it
    # reduces the precision, never for a float output, but it is said).
    sox -D -n -r 48000 -c 2 -e floating-point -b 32 "$work/in.wav" synth 3 sine 110 sine 73 gain -0.2 ||
        fail "sox cannot make the input"
    # That sox changes no bit of such a file on its way through: a copy
    # through it holds the same samples.
    sox -D "$work/in.wav" -e floating-point -b 32 "$work/copy.wav" || fail "sox cannot copy the input"
    python3 - "$work/in.wav" "$work/copy.wav" <<'EOF' || fail "sox changes the samples of a float file it copies"
import sys
def data(path):
    raw = open(path, "rb").read()
    at = 12
    while at + 8 <= len(raw):
        size = int.from_bytes(raw[at + 4:at + 8], "little")
        if raw[at:at + 4] == b"data":
            return raw[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    sys.exit("no data chunk in " + path)
sys.exit(0 if data(sys.argv[1]) == data(sys.argv[2]) else 1)
EOF
    # Each host makes one instance on its main thread (the first seeds); the
    # latency compensation drops the first frame and feeds silence after the
    # end (LAG 1).
    sox -D "$work/in.wav" -e floating-point -b 32 "$work/sox.wav" ladspa brinkwall "$label" ||
        fail "sox failed"
    "$check" "$work/in.wav" "$work/sox.wav" 0 0 0 || fail "sox's output differs from the engine"
    sox -D "$work/in.wav" -e floating-point -b 32 "$work/sox-l.wav" ladspa -l brinkwall "$label" ||
        fail "sox -l failed"
    "$check" "$work/in.wav" "$work/sox-l.wav" 0 0 1 || fail "sox -l's output differs from the engine"
    # ffmpeg's filter takes 32-bit floats throughout, and needs no -1 < x < 1.
    "$check" --make "$work/loud.wav" || fail "cannot make the loud input"
    for latency in 0 1; do
        out="$work/ffmpeg-$latency.wav"
        ffmpeg -nostdin -hide_banner -loglevel error -i "$work/loud.wav" \
            -af "ladspa=file=brinkwall:plugin=$label:latency=$latency" -c:a pcm_f32le "$out" ||
            fail "ffmpeg (latency=$latency) failed"
        "$check" "$work/loud.wav" "$out" 0 0 "$latency" ||
            fail "ffmpeg's output (latency=$latency) differs from the engine"
    done
    ;;
*)
    echo "usage: ladspa_hosts_test.sh describe|render ..." >&2
    exit 2
    ;;
esac
exit $status
