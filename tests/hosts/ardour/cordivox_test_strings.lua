ardour {
	["type"]    = "dsp",
	name        = "Cordivox Test Strings",
	category    = "Utility",
	license     = "MIT",
	author      = "Cordivox",
	description = [[Replaces a six-channel track's audio by one pluck per channel, as a divided pickup delivers it: channel k is string k (1 = high E), plucked on its open note, the low E first and each higher string 0.35 s later, from 0.5 s after the processor starts. A channel beyond the sixth stays silent.]]
}

-- Open strings in standard tuning (MIDI notes), string 1 first.
local openNotes = { 64, 59, 55, 50, 45, 40 }
local firstSeconds = 0.5
local gapSeconds = 0.35
local decayPerSecond = 2.5

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	sampleRate = rate
	position = 0
end

function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		local o = outs[c]:array ()
		local note = openNotes[c]
		local start = note and math.floor ((firstSeconds + (6 - c) * gapSeconds) * sampleRate) or 0
		local frequency = note and 440 * 2 ^ ((note - 69) / 12) or 0
		for s = 1, n_samples do
			local i = position + s - 1 - start
			local v = 0
			if note and i >= 0 then
				local t = i / sampleRate
				local w = 2 * math.pi * frequency * t
				v = 0.4 * math.exp (-decayPerSecond * t) * (math.sin (w) + 0.5 * math.sin (2 * w) + 0.25 * math.sin (3 * w))
			end
			o[s] = v
		end
	end
	position = position + n_samples
end
