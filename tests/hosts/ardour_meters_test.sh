#!/usr/bin/env bash
# A host nobody on the team wrote reads the clip meters: Ardour's Lua session
# tool runs a stereo track fed by its Dummy backend's sine (about -18 dBFS)
# through the plug-in, then with the track's trim at +20 dB, and reads the
# meters as the session's output controls: nothing clipped when quiet, a
# share clipped and a reduction when hot.
#   lv2 BUNDLES-FOLDER: the LV2 bundle, found on LV2_PATH;
#   vst3 BUNDLE: the VST 3 bundle, scanned into a private cache first;
#   ladspa FOLDER: the LADSPA library, found on LADSPA_PATH by its ID.
# Everything runs in a private home, so nothing of the user's is read or
# written and no other plug-in is seen.
set -uo pipefail
mode=$1
where=$(cd "$2" && pwd)
lua=$(ls /usr/bin/ardour*-lua 2>/dev/null | tail -1)
tools=$(ls -d /usr/lib/ardour* 2>/dev/null | tail -1)
if [ -z "$lua" ]; then
    echo "FAIL: Ardour's Lua session tool is not installed (Debian package ardour)"
    exit 1
fi
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR"

case $mode in
lv2)
    export LV2_PATH="$where"
    plugin='"urn:saltmoor:brinkwall", ARDOUR.PluginType.LV2'
    # Control ports in port order: latency, then the three meters.
    first=1
    ;;
vst3)
    # Ardour trusts its cache only when it is newer than the module.
    cp -r "$where" "$HOME/.vst3/"
    copy="$HOME/.vst3/$(basename "$where")"
    find "$copy" -exec touch -h -d '2 minutes ago' {} +
    LD_LIBRARY_PATH="$tools" timeout 120 "$tools/ardour-vst3-scanner" -f "$copy" >"$work/scan.log" 2>&1
    plugin='"049F0779E21291156C6B76BC4BD73028", ARDOUR.PluginType.VST3'
    first=0
    ;;
ladspa)
    export LADSPA_PATH="$where"
    plugin='"6451819", ARDOUR.PluginType.LADSPA'
    # As in LV2: the latency, then the meters, whose names hold their units.
    first=1
    units=(" (%)" " (dB)" " (dBFS)")
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac

cat >"$work/meters.lua" <<LUA
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Sine Wave")
backend:set_buffer_size(1024)
create_session("$work/session", "meters", 48000)
local track = Session:new_audio_track(2, 2, nil, 1, "fx", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local proc = ARDOUR.LuaAPI.new_plugin(Session, $plugin, "")
assert(not proc:isnil(), "the plug-in could not be made")
assert(track:add_processor_by_index(proc, 0, nil, true), "the plug-in could not be inserted")
-- Ardour connects a new track's input on a thread of its own, which on a
-- busy machine may run late: connect it to the backend's sine here.
track:input():disconnect_all(nil)
for c = 0, 1 do
    assert(track:input():connect(track:input():audio(c), "system:capture_" .. (c + 1), nil) == 0,
           "the track could not be connected to the sine")
end
-- A stopped track processes its input only when monitoring it.
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
local plugin = proc:to_insert():plugin(0)
for n = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_output(n) then
        print("output control: " .. plugin:parameter_label(n))
    end
end
local function reading(k)
    return ARDOUR.LuaAPI.get_processor_param(proc, $first + k, false)
end
-- Shown once a window of the signal has been read (at most a minute of
-- waiting: a busy machine's backend may run late, never this late).
local function show(what, ready)
    for _ = 1, 600 do
        if ready() then
            break
        end
        ARDOUR.LuaAPI.usleep(100000)
    end
    print(string.format("meters %s %.4f %.4f %.4f", what, reading(0), reading(1), reading(2)))
end
show("quiet", function() return reading(2) > -40 end)
track:trim():gain_control():set_value(10, PBD.GroupControlDisposition.NoGroup)
show("hot", function() return reading(0) > 0 and reading(2) > -3 end)
close_session()
LUA
timeout 300 "$lua" "$work/meters.lua" >"$work/meters.log" 2>&1
grep -E '^(output control|meters)' "$work/meters.log"
status=0
fail() { echo "FAIL: $*"; status=1; }
labels=("Clipped" "Max reduction" "Output peak")
for k in 0 1 2; do
    label="${labels[$k]}${units[$k]:-}"
    grep -qxF "output control: $label" "$work/meters.log" || fail "Ardour shows no output control $label"
done
read -r _ _ quietClipped quietReduction quietPeak < <(grep '^meters quiet' "$work/meters.log")
read -r _ _ hotClipped hotReduction hotPeak < <(grep '^meters hot' "$work/meters.log")
[ -n "${hotPeak:-}" ] || { cat "$work/meters.log"; fail "Ardour printed no readings"; exit 1; }
awk -v c="$quietClipped" -v r="$quietReduction" -v p="$quietPeak" \
    'BEGIN { exit !(c == 0 && r == 0 && p < -6 && p > -40) }' || fail "the quiet sine does not read 0 % clipped"
awk -v c="$hotClipped" -v r="$hotReduction" -v p="$hotPeak" \
    'BEGIN { exit !(c > 0 && r > 0 && p <= -0.5 && p > -3) }' || fail "the hot sine does not read clipping"
exit $status
