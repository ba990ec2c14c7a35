-- Cordivox's factory presets in a headless Ardour session (ardour7-lua,
-- dummy audio backend):
--   ardour7-lua -- presets_session.lua SESSION_DIR TYPE ID PRESET LABEL...
-- TYPE is VST3 or LV2, ID the plug-in's unique id (VST3) or URI (LV2). The
-- script asks the plug-in's preset list for each LABEL, loads PRESET by its
-- label, prints every parameter's value and the MIDI a pluck then gives.
-- One finding per line "KEY: ..." on stdout: OFFERED (a label the instance's
-- preset list holds: what Ardour's preset menu shows), PRESET (a label of
-- the plug-in's description's list, which Ardour 7.3 fills for LV2 only),
-- LOADED, VALUE (label|value after the preset), MIDI (bytes seen after the
-- plug-in).

local dir, kind, id, presetLabel = arg[1], arg[2], arg[3], arg[4]
local name = "cordivox-presets"
local pluginType = kind == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2

local function fail (message)
	print ("FAIL: " .. message)
	quit ()
	error (message)
end

local function labelOf (control)
	local label = control:desc ().label
	if label ~= nil and label ~= "" then return label end
	return control:name ()
end

-- As in session.lua: VST3 parameters by index, LV2 properties by the small
-- URIDs Ardour mapped their URIs to.
local pluginPropertyAutomation = ARDOUR.AutomationType.PluginAutomation + 1
local function controls (insert)
	local list = {}
	local automation = kind == "VST3" and ARDOUR.AutomationType.PluginAutomation or pluginPropertyAutomation
	local last = kind == "VST3" and insert:plugin (0):parameter_count () - 1 or 4096
	for i = 0, last do
		local control = insert:to_automatable ():automation_control (Evoral.Parameter (automation, 0, i), false)
		if not control:isnil () then
			table.insert (list, control)
		end
	end
	return list
end

local function printValues (insert, key)
	for _, c in ipairs (controls (insert)) do
		print (string.format ("%s: %s|%.6g", key, labelOf (c), c:get_value ()))
	end
end

if not create_session (dir, name, 48000) then fail ("cannot create a session") end
local track = Session:new_audio_track (1, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
-- The pluck, Cordivox, then a MIDI monitor (as in session.lua).
local pluck = ARDOUR.LuaAPI.new_luaproc (Session, "Cordivox Test Pluck")
local cordivox = ARDOUR.LuaAPI.new_plugin (Session, id, pluginType, "")
local monitor = ARDOUR.LuaAPI.new_luaproc (Session, "ACE MIDI Monitor")
if pluck:isnil () then fail ("the test pluck script was not found") end
if cordivox:isnil () then fail ("Ardour did not instantiate " .. kind .. " " .. id) end
if monitor:isnil () then fail ("no ACE MIDI Monitor") end
track:add_processor_by_index (cordivox, 0, nil, true)
local insert = cordivox:to_insert ()
local plugin = insert:plugin (0)

for pset in plugin:get_info ():get_presets (false):iter () do
	print ("PRESET: " .. pset.label)
end
for i = 5, #arg do
	if plugin:preset_by_label (arg[i]) ~= nil then print ("OFFERED: " .. arg[i]) end
end

local chosen = plugin:preset_by_label (presetLabel)
if chosen == nil then fail ("no preset labelled " .. presetLabel) end
print ("LOADED: " .. tostring (plugin:load_preset (chosen)))
-- The engine runs: an LV2 plug-in reports its new values from its next cycles.
ARDOUR.LuaAPI.usleep (1000000)
printValues (insert, "VALUE")

-- Only now the pluck: its note comes out as the preset says.
track:add_processor_by_index (pluck, 0, nil, true)
track:add_processor_by_index (monitor, 2, nil, true)
ARDOUR.LuaAPI.usleep (4500000)
local events = monitor:to_insert ():plugin (0):to_luaproc ():shmem ():to_int (1):array ()
for i = 1, 60 do
	local status = events[(i - 1) * 3 + 1]
	if status ~= nil and status >= 0 then
		print (string.format ("MIDI: %d %d %d", status, events[(i - 1) * 3 + 2], events[(i - 1) * 3 + 3]))
	end
end

print ("DONE: the script ran to its end")
io.stdout:flush ()
os.exit (0)
