#!/usr/bin/env bash
# Makes docs/pianoroll.png, the README's picture: a short guitar-like phrase is
# synthesised (Python standard library only), transcribed by cordivox-transcribe
# and drawn as a piano roll over its spectrogram. Deterministic: the same build
# gives the same picture.
#   scripts/make-readme-pianoroll.sh            writes docs/pianoroll.png
#   scripts/make-readme-pianoroll.sh OUT.png    writes OUT.png instead
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORDIVOX_BUILD_DIR:-$here/build}"
out="${1:-$here/docs/pianoroll.png}"
tool="$build/tools/cordivox-transcribe"

if [ ! -x "$tool" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target cordivox-transcribe -j "${CORDIVOX_JOBS:-$(nproc)}"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A lick in E minor pentatonic at 112 bpm: a run up, a whole-tone bend on A4
# (with pitch bend on it shows as a line rising from the note), the way back
# down and a low E left ringing.
python3 - "$work/phrase.wav" <<'EOF'
import math, struct, sys, wave

rate = 44100
eighth = 60.0 / 112 / 2

# (MIDI note, start in eighths, length in eighths, peak, bend in semitones)
notes = [
    (52, 0, 1, 0.45, 0), (55, 1, 1, 0.40, 0), (57, 2, 1, 0.45, 0), (59, 3, 1, 0.40, 0),
    (62, 4, 1, 0.45, 0), (64, 5, 1, 0.40, 0), (67, 6, 1, 0.45, 0),
    (69, 7, 4, 0.50, 2),
    (67, 11, 1, 0.40, 0), (64, 12, 1, 0.45, 0), (62, 13, 1, 0.40, 0), (59, 14, 2, 0.45, 0),
    (40, 16, 6, 0.55, 0),
]
lead_in = 0.3
total = lead_in + 23 * eighth
samples = [0.0] * int(total * rate)

def hz(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12.0)

for midi, start, length, peak, bend in notes:
    t0 = lead_in + start * eighth
    dur = length * eighth - 0.04  # the string is damped just before the next note
    n = int(dur * rate)
    first = int(t0 * rate)
    f0 = hz(midi)
    phases = [0.0] * 12
    for i in range(n):
        t = i / rate
        # A bend rises over 150 ms, a quarter of the note in.
        rise = min(max((t - dur * 0.25) / 0.15, 0.0), 1.0) if bend else 0.0
        f = f0 * 2.0 ** (bend * rise / 12.0)
        attack = min(t / 0.002, 1.0)
        release = min((dur - t) / 0.015, 1.0)
        x = 0.0
        for h in range(1, 13):
            if f * h >= rate / 2:
                break
            phases[h - 1] += 2.0 * math.pi * f * h / rate
            # Upper partials die away faster, as on a real string.
            x += math.sin(phases[h - 1]) / h * math.exp(-t * (1.2 + 0.6 * h))
        samples[first + i] += peak * 0.6 * attack * release * x

with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767)))) for s in samples))
EOF

"$tool" --quiet --bendOn on --plot "$out" "$work/phrase.wav" "$work/phrase.mid"
echo "wrote $out"
