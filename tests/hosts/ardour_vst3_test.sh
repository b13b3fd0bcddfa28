#!/usr/bin/env bash
# A host nobody on the team wrote, for the VST 3 bundle.
#   scan BUNDLE: Ardour's VST 3 scanner loads it and writes what it read into
#     its cache; check every field of it.
#   render BUNDLE CHECKER: a headless Ardour session with the plug-in on a
#     stereo track renders a loud file; the checker proves the export is the
#     engine's output bit for bit, lined up by Ardour's latency compensation.
# Everything runs in a private home, so nothing of the user's is read or
# written and no other plug-in is seen.
set -uo pipefail
mode=$1
bundle=$(cd "$2" && pwd)
tools=$(ls -d /usr/lib/ardour* 2>/dev/null | tail -1)
if [ -z "$tools" ] || [ ! -x "$tools/ardour-vst3-scanner" ]; then
    echo "FAIL: Ardour's VST 3 scanner is not installed (Debian package ardour)"
    exit 1
fi
lua=$(ls /usr/bin/ardour*-lua 2>/dev/null | tail -1)
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR"

# Ardour matches its cache by module path, and trusts it only when it is
# strictly newer, in whole seconds, than the module: scan a copy dated back.
cp -r "$bundle" "$HOME/.vst3/"
copy="$HOME/.vst3/$(basename "$bundle")"
find "$copy" -exec touch -h -d '2 minutes ago' {} +
# The scanner exits 0 whatever happened; its verdict is the cache file.
LD_LIBRARY_PATH="$tools" timeout 120 "$tools/ardour-vst3-scanner" -f -v "$copy" >"$work/scan.log" 2>&1
info=$(cat "$XDG_CACHE_HOME"/ardour*/vst/*.v3i 2>/dev/null)
status=0
fail() { echo "FAIL: $*"; status=1; }
echo "Ardour read: $(grep -o '<VST3Info[^>]*>' <<<"$info")"
if grep -q '\[ERROR\]' "$work/scan.log"; then
    grep '\[ERROR\]' "$work/scan.log"
    fail "the scanner reported errors"
fi
for expected in 'uid="049F0779E21291156C6B76BC4BD73028"' 'name="Brinkwall"' 'vendor="saltmoor"' \
    'category="Fx|Dynamics"' 'version="1.0.0"' 'n_inputs="2"' 'n_outputs="2"' 'n_aux_inputs="0"' \
    'n_aux_outputs="0"' 'n_midi_inputs="0"' 'n_midi_outputs="0"'; do
    grep -q -- "$expected" <<<"$info" || fail "Ardour did not read $expected"
done
[ "$mode" = scan ] && exit $status
[ $status -eq 0 ] || exit $status

checker=$3
rate=96000
uid=049F0779E21291156C6B76BC4BD73028
session="$work/render"
"$checker" --make "$work/input.wav" $rate || { echo "FAIL: cannot write the input"; exit 1; }
frames=$((3 * rate))

run_lua() {
    timeout 300 "$lua" "$1" >"$1.log" 2>&1
    local result=$?
    grep -v -e '^lua/unknown direct dispatch' -e 'encoder is not available' "$1.log" | grep -E 'ERROR|Error|brinkwall:' || true
    return $result
}

# 1. A session with one stereo track and the plug-in as its first processor.
cat >"$work/make.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("$session", "render", $rate)
assert(s, "no session")
local t = s:new_audio_track(2, 2, nil, 1, "Clipped", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local p = ARDOUR.LuaAPI.new_plugin(s, "$uid", ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "the plug-in could not be made")
assert(t:add_processor_by_index(p, 0, nil, true), "the plug-in could not be inserted")
-- Ardour connects a new track to the master bus on a thread of its own,
-- which on a busy machine may not have run by the time the session is saved
-- (the export is then silence): connect it here.
t:output():disconnect_all(nil)
for c = 0, 1 do
  assert(t:output():connect(t:output():audio(c), s:master_out():input():audio(c):name(), nil) == 0,
         "the track could not be connected to the master bus")
end
s:save_state("", false, false, false, false, false)
close_session()
LUA
run_lua "$work/make.lua" || { echo "FAIL: Ardour could not make the session"; exit 1; }

# 2. The input as a region at the session start, fades off, and the session
#    range around it (positions in Ardour's superclock units).
mkdir -p "$session/interchange/render/audiofiles"
cp "$work/input.wav" "$session/interchange/render/audiofiles/brinkwall-input.wav"
python3 - "$session/render.ardour" brinkwall-input.wav $frames $rate <<'PY' || { echo "FAIL: cannot place the region"; exit 1; }
import sys, xml.etree.ElementTree as ET
path, name, frames, rate = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
tree = ET.parse(path)
root = tree.getroot()
scale = int(root.find("TempoMap").get("superclocks-per-second")) // rate
end = "a%d" % (frames * scale)
first = int(root.get("id-counter")) + 1
root.set("id-counter", str(first + 5))
for channel in (0, 1):
    ET.SubElement(root.find("Sources"), "Source", {"name": name, "type": "audio", "flags": "", "id": str(first + channel),
        "captured-for": "", "channel": str(channel), "origin": name, "gain": "1"})
def region(rid, whole):
    attributes = {"name": "brinkwall-input", "muted": "0", "opaque": "1", "locked": "0", "automatic": "0",
        "whole-file": "1" if whole else "0", "import": "1", "external": "1", "hidden": "0",
        "position-locked": "0", "start": "a0", "length": end + "@a0", "position": "a0", "sync-position": "a0",
        "ancestral-start": "a0", "ancestral-length": "a0@a0", "stretch": "1", "shift": "1",
        "layering-index": "0", "id": str(rid), "type": "audio", "envelope-active": "0",
        "default-fade-in": "0", "default-fade-out": "0", "fade-in-active": "0", "fade-out-active": "0",
        "scale-amplitude": "1", "channels": "2"}
    for channel in (0, 1):
        attributes["source-%d" % channel] = attributes["master-source-%d" % channel] = str(first + channel)
    return attributes
ET.SubElement(root.find("Regions"), "Region", region(first + 2, True))
ET.SubElement(root.find("Playlists").find("Playlist"), "Region", region(first + 3, False))
ET.SubElement(root.find("Locations"), "Location", {"id": str(first + 4), "name": "session", "start": "a0",
    "end": end, "flags": "IsSessionRange", "locked": "0", "timestamp": "1"})
tree.write(path, encoding="UTF-8", xml_declaration=True)
PY

# 3 and 4. Reload; the track must really carry the plug-in (one that cannot
#    be made is silently replaced by a pass-through stub); export the range as
#    32-bit float WAV without dither or normalisation, in freewheel.
mkdir -p "$XDG_CONFIG_HOME/ardour7/export" "$work/exported"
cat >"$XDG_CONFIG_HOME/ardour7/export/brinkwall-float.preset" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="6b7e3f52-8d0a-4c61-9a57-2f4d1b0c9e11" name="brinkwall float">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="timespan" enabled="1"/>
  </ExportFilename>
</ExportPreset>
XML
cat >"$work/export.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session("$session", "render")
assert(s, "the session did not load")
local found = false
for t in s:get_tracks():iter() do
  local p = t:nth_plugin(0)
  if not p:isnil() and p:to_insert():plugin(0):unique_id() == "$uid" then found = true end
end
print("brinkwall: plug-in on the track: " .. tostring(found))
assert(found, "the track does not carry the plug-in")
print("brinkwall: session range " .. s:current_start_sample() .. " to " .. s:current_end_sample())
local e = s:simple_export()
assert(e:set_preset("6b7e3f52-8d0a-4c61-9a57-2f4d1b0c9e11"), "no export preset")
e:set_folder("$work/exported")
e:set_name("output")
e:set_range(s:current_start_sample(), s:current_end_sample())
assert(e:run_export(), "the export failed")
close_session()
LUA
run_lua "$work/export.lua" || { echo "FAIL: Ardour could not export the session"; exit 1; }
output=$(ls "$work"/exported/*.wav 2>/dev/null | head -1)
[ -n "$output" ] || { echo "FAIL: Ardour wrote no export"; exit 1; }
# Ardour runs the instance on silence for a few seconds first; the checker
# finds how long, and requires the one frame of latency compensated.
"$checker" "$work/input.wav" "$output" -1 $((60 * rate)) 1 || status=1
exit $status
