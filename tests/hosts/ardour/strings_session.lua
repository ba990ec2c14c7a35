-- A six-input track in a headless Ardour session with one plug-in on it, run
-- by ardour7-lua (dummy audio backend):
--   ardour7-lua -- strings_session.lua SESSION_DIR TYPE ID
-- TYPE is VST3 or LV2, ID the plug-in's unique id (VST3) or URI (LV2).
-- Findings, one line "KEY: ..." each, for the calling test:
-- PLUGIN (name, type), INSTANCES (how many copies Ardour runs in the insert),
-- INPUTS (audio inputs of one copy, then of the insert as a whole, then the
-- track's), MIDI (bytes seen after the plug-in while six strings were plucked).

local dir, kind, id = arg[1], arg[2], arg[3]
local name = "strings"
local pluginType = kind == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2

local function fail (message)
	print ("FAIL: " .. message)
	quit ()
	error (message)
end

if not create_session (dir, name, 48000) then fail ("cannot create a session") end

-- Six inputs, one per string of a divided pickup.
local tracks = Session:new_audio_track (6, 2, nil, 1, "Hex Guitar", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()

local strings = ARDOUR.LuaAPI.new_luaproc (Session, "Cordivox Test Strings")
local cordivox = ARDOUR.LuaAPI.new_plugin (Session, id, pluginType, "")
local monitor = ARDOUR.LuaAPI.new_luaproc (Session, "ACE MIDI Monitor")
if strings:isnil () then fail ("the test strings script was not found") end
if cordivox:isnil () then fail ("Ardour did not instantiate " .. kind .. " " .. id) end
if monitor:isnil () then fail ("no ACE MIDI Monitor") end
track:add_processor_by_index (strings, 0, nil, true)
track:add_processor_by_index (cordivox, 1, nil, true)
track:add_processor_by_index (monitor, 2, nil, true)

local insert = cordivox:to_insert ()

-- "Pitch Bend" off (0 is off as a plain and as a normalised value): the
-- monitor keeps the latest 60 events, which bends could crowd the notes out of.
-- Controls as in session.lua: VST3 parameters by index, LV2 properties by the
-- small URIDs Ardour mapped them to.
local pluginPropertyAutomation = ARDOUR.AutomationType.PluginAutomation + 1
local automation = kind == "VST3" and ARDOUR.AutomationType.PluginAutomation or pluginPropertyAutomation
local last = kind == "VST3" and insert:plugin (0):parameter_count () - 1 or 4096
local bend
for i = 0, last do
	local control = insert:to_automatable ():automation_control (Evoral.Parameter (automation, 0, i), false)
	if not control:isnil () and (control:desc ().label == "Pitch Bend" or control:name () == "Pitch Bend") then
		bend = control
	end
end
if not bend then fail ("no parameter named Pitch Bend") end
bend:set_value (0, PBD.GroupControlDisposition.NoGroup)
print ("PLUGIN: " .. insert:plugin (0):name () .. " " .. insert:type ())
print (string.format ("INSTANCES: %d", insert:get_count ()))
print (string.format ("INPUTS: %d|%d|%d", insert:natural_input_streams ():n_audio (), insert:input_streams ():n_audio (),
                      track:n_inputs ():n_audio ()))

ARDOUR.LuaAPI.usleep (4500000)
local shmem = monitor:to_insert ():plugin (0):to_luaproc ():shmem ()
local events = shmem:to_int (1):array ()
for i = 1, 60 do
	local status = events[(i - 1) * 3 + 1]
	if status ~= nil and status >= 0 then
		print (string.format ("MIDI: %d %d %d", status, events[(i - 1) * 3 + 2], events[(i - 1) * 3 + 3]))
	end
end
print ("DONE: the script ran to its end")
io.stdout:flush ()
os.exit (0)
