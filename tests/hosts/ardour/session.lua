-- One headless Ardour session around one Cordivox plug-in, run by
-- ardour7-lua (dummy audio backend):
--   ardour7-lua -- session.lua SESSION_DIR TYPE ID PARAM VALUE
-- TYPE is VST3 or LV2, ID the plug-in's unique id (VST3) or URI (LV2),
-- PARAM the name of the parameter to set and VALUE the host value for it.
-- Every finding is one line "KEY: ..." on stdout for the calling test to check:
-- PLUGIN, PARAM (index, name, lower, upper, default), SET, MIDI (bytes seen
-- after the plug-in), RELOADED (the parameter's value after reopening),
-- MIDI AFTER REOPENING (the same pluck through the reopened session).

local dir, kind, id, wanted, value = arg[1], arg[2], arg[3], arg[4], tonumber (arg[5])
local name = "cordivox"
local pluginType = kind == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2

local function fail (message)
	print ("FAIL: " .. message)
	quit ()
	error (message)
end

-- A control's name as a user sees it: the parameter's label (the control's
-- own name is an internal one for LV2 properties).
local function labelOf (control)
	local label = control:desc ().label
	if label ~= nil and label ~= "" then return label end
	return control:name ()
end

-- The plug-in's host-visible controls, in the insert's automation controls:
-- VST3 parameters by index, LV2 properties by the URID Ardour mapped their
-- URI to (not visible to Lua, so the small ids are tried in turn).
-- Ardour's Lua leaves PluginPropertyAutomation out of AutomationType; it is
-- the value between PluginAutomation (7) and SoloAutomation (9).
local pluginPropertyAutomation = ARDOUR.AutomationType.PluginAutomation + 1
assert (pluginPropertyAutomation + 1 == ARDOUR.AutomationType.SoloAutomation)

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

local function findControl (insert, label)
	for _, c in ipairs (controls (insert)) do
		if labelOf (c) == label then return c end
	end
end

if not create_session (dir, name, 48000) then fail ("cannot create a session") end

local tracks = Session:new_audio_track (1, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()

-- A known pluck first, then Cordivox, then a MIDI monitor that keeps the
-- last MIDI bytes it saw in shared memory.
local pluck = ARDOUR.LuaAPI.new_luaproc (Session, "Cordivox Test Pluck")
local cordivox = ARDOUR.LuaAPI.new_plugin (Session, id, pluginType, "")
local monitor = ARDOUR.LuaAPI.new_luaproc (Session, "ACE MIDI Monitor")
if pluck:isnil () then fail ("the test pluck script was not found") end
if cordivox:isnil () then fail ("Ardour did not instantiate " .. kind .. " " .. id) end
if monitor:isnil () then fail ("no ACE MIDI Monitor") end
track:add_processor_by_index (pluck, 0, nil, true)
track:add_processor_by_index (cordivox, 1, nil, true)
track:add_processor_by_index (monitor, 2, nil, true)

local insert = cordivox:to_insert ()
print ("PLUGIN: " .. insert:plugin (0):name () .. " " .. insert:type ())

for _, c in ipairs (controls (insert)) do
	local d = c:desc ()
	print (string.format ("PARAM: %s|%g|%g|%g|%s|%s", labelOf (c), d.lower, d.upper, d.normal, tostring (d.integer_step),
	                      tostring (d.toggled)))
end

local target = findControl (insert, wanted)
if not target then fail ("no parameter named " .. wanted) end
target:set_value (value, PBD.GroupControlDisposition.NoGroup)
print (string.format ("SET: %s|%g", wanted, target:get_value ()))

-- The engine runs in real time: the pluck starts 0.5 s after the track's
-- processors do and rings on. The monitor keeps what passed it.
local function listen (monitor, key)
	ARDOUR.LuaAPI.usleep (4500000)
	local shmem = monitor:to_insert ():plugin (0):to_luaproc ():shmem ()
	local events = shmem:to_int (1):array ()
	for i = 1, 60 do
		local status = events[(i - 1) * 3 + 1]
		if status ~= nil and status >= 0 then
			print (string.format ("%s: %d %d %d", key, status, events[(i - 1) * 3 + 2], events[(i - 1) * 3 + 3]))
		end
	end
end

listen (monitor, "MIDI")

Session:save_state ("", false, false, false, false, false)
close_session ()

if not load_session (dir, name) then fail ("cannot reopen the session") end
local reopened = Session:route_by_name ("Guitar")
if reopened:isnil () then fail ("the track is gone after reopening") end
local again = reopened:nth_plugin (1)
if again:isnil () then fail ("the plug-in is gone after reopening") end
local restored = findControl (again:to_insert (), wanted)
if not restored then fail ("the parameter is gone after reopening") end
print (string.format ("RELOADED: %s|%g", wanted, restored:get_value ()))

-- The reopened session plays the pluck again through the restored plug-in.
local reopenedMonitor = reopened:nth_plugin (2)
if reopenedMonitor:isnil () then fail ("the MIDI monitor is gone after reopening") end
listen (reopenedMonitor, "MIDI AFTER REOPENING")
print ("DONE: the script ran to its end")
io.stdout:flush ()
-- With Cordivox in the reopened session, ardour7-lua does not return after
-- the script's end here, and os.exit ends in a segmentation fault at exit;
-- the findings are all printed by now, so the exit status is not used.
os.exit (0)
