#!/usr/bin/env bash
# Follows the README's per-user LV2 advice against Debian's Ardour 7 (package ardour): a copy
# of Corvane.lv2 in ~/.lv2, no LV2_PATH, and Ardour's headless Lua tool, in a session of its
# own on the dummy backend, lists the instrument and loads it by its URI with its ports.
# Usage: scripts/check-lv2-ardour.sh BUNDLE_DIR
set -euo pipefail

fail() {
    echo "check-lv2-ardour: FAIL: $*" >&2
    exit 1
}
[ $# -eq 1 ] && [ -f "$1/manifest.ttl" ] || {
    echo "usage: $0 BUNDLE_DIR" >&2
    exit 2
}
command -v ardour7-lua >/dev/null || fail "no ardour7-lua (package ardour)"

# A home of its own, so neither the user's settings nor their plug-ins take part.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.lv2"
cp -r "$1" "$home/.lv2/Corvane.lv2"
# Every reference to the plug-in is dropped before the session closes: Ardour's Lua tool
# corrupts its heap at exit otherwise.
cat >"$home/load.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
local session = create_session("$home/session", "session", 44100)
for info in ARDOUR.LuaAPI.list_plugins():iter() do
  if info.type == ARDOUR.PluginType.LV2 and info.unique_id == "urn:ostreva:corvane" then
    print("listed: " .. info.name .. ", instrument " .. tostring(info:is_instrument()))
  end
end
local processor = ARDOUR.LuaAPI.new_plugin(session, "urn:ostreva:corvane", ARDOUR.PluginType.LV2, "")
if not processor:isnil() then
  local plugin = processor:to_insert():plugin(0)
  local controls = {}
  for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
      controls[#controls + 1] = plugin:parameter_label(i)
    end
  end
  print("loaded: " .. plugin:name() .. ", controls " .. table.concat(controls, "|"))
  plugin = nil
end
processor = nil
collectgarbage()
session = nil
close_session()
LUA
out=$(cd "$home" && env -u LV2_PATH HOME="$home" ardour7-lua "$home/load.lua" 2>&1) ||
    { echo "$out" >&2; fail "ardour7-lua failed"; }
grep -qx 'listed: Corvane, instrument true' <<<"$out" ||
    { echo "$out" >&2; fail "Ardour does not list Corvane.lv2 from ~/.lv2 as an instrument"; }
controls='Wave 1|Detune|Levl 1|Levl 2|Volume|Attack|Decay|Sustain|Release|Cutoff|Resonance'
grep -qxF "loaded: Corvane, controls $controls" <<<"$out" ||
    { echo "$out" >&2; fail "Ardour did not load Corvane.lv2 with its eleven controls"; }
echo "check-lv2-ardour: ok: Ardour 7 lists Corvane.lv2 from ~/.lv2 as an instrument and loads it with $controls"
