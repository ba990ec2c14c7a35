ardour {
	["type"]    = "dsp",
	name        = "Cordivox Test Pluck",
	category    = "Utility",
	license     = "MIT",
	author      = "Cordivox",
	description = [[Replaces the track's audio by one plucked A2 (110 Hz, MIDI 45) half a second after the processor starts, then silence: a known note for Cordivox to find.]]
}

-- The pluck: a fundamental and two harmonics, decaying like a guitar string.
local frequency = 110
local startSeconds = 0.5
local decayPerSecond = 2.5

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	sampleRate = rate
	position = 0
end

function dsp_run (ins, outs, n_samples)
	local start = math.floor (startSeconds * sampleRate)
	for c = 1, #outs do
		local o = outs[c]:array ()
		for s = 1, n_samples do
			local i = position + s - 1 - start
			local v = 0
			if i >= 0 then
				local t = i / sampleRate
				local w = 2 * math.pi * frequency * t
				v = 0.5 * math.exp (-decayPerSecond * t) * (math.sin (w) + 0.5 * math.sin (2 * w) + 0.25 * math.sin (3 * w))
			end
			o[s] = v
		end
	end
	position = position + n_samples
end
