#!/usr/bin/python3
"""Six-channel recordings of a divided pickup, with exact ground truth.

Composes guitar phrases with a string for every note (block chords, strums
down and up, let-ring arpeggios, bends, single lines that change strings),
renders each string's part alone with fluidsynth and a General MIDI guitar,
and mixes what each pickup coil hears:

  * its own string through the divided pickup's tone: close to the bridge and
    small, it hears little body and much treble, so a first-order high-pass
    thins the fundamental and a high shelf lifts the top;
  * its neighbours' strings, BLEED dB down (the coils sit a few mm apart), and
    the strings two away BLEED_FAR dB further down;
  * per-string level differences (pole-piece heights, string gauges).

Writes, for each phrase, NAME.wav (six channels, string 1 = high E in channel
1 ... string 6 = low E in channel 6, 16-bit PCM) and NAME.csv with the header
`onset_s,offset_s,midi_note,string` (string 1 ... 6). Deterministic for a seed.

With --silent-strings, those strings never play: their channels carry bleed
alone, and every note a tracker writes on them is a note made of bleed.

With --tuning NAME (a name of src/dsp/hex/GuitarTunings.h, e.g. "drop C"),
the strings are tuned so: for a seed, the same phrases on the same strings
and frets, each string's notes moved with its open note.

Example:
  bench/hex-phrases.py --out /tmp/hex --phrases 8 --bleed-db -20
"""

import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile

import re

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))

# Open strings in standard tuning, string 1 (high E) first.
OPEN_NOTES = [64, 59, 55, 50, 45, 40]
NUM_STRINGS = 6

def tuning_open_notes(name):
    """The open notes of the tuning `name`, string 1 first, as the C++ list holds them."""
    with open(os.path.join(HERE, "..", "src", "dsp", "hex", "GuitarTunings.h")) as f:
        for tuning, notes in re.findall(r'\{ "([^"]+)", \{ ([0-9, ]+) \} \}', f.read()):
            if tuning.lower() == name.lower():
                return [int(n) for n in notes.split(",")]
    raise SystemExit("no tuning named %r in GuitarTunings.h" % name)


# General MIDI guitars the phrases are rendered with: nylon, steel, jazz, clean.
PROGRAMS = [24, 25, 26, 27]
# The pickup's high-pass corner: a bridge-position coil hears the fundamental
# of the low strings some 6 dB weaker than a neck pickup does.
PICKUP_HIGHPASS_HZ = 150.0
# The pickup's treble lift: +4 dB above about 2.5 kHz.
PICKUP_SHELF_HZ = 2500.0
PICKUP_SHELF_DB = 4.0
# Strings two coils away are this much quieter again than the neighbours' bleed.
FAR_BLEED_EXTRA_DB = -10.0
# Per-string level spread, dB.
LEVEL_SPREAD_DB = (-6.0, 3.0)
# fluidsynth's default pitch-bend range, semitones.
SYNTH_BEND_RANGE = 2.0


def compose(rng, seconds, open_notes=OPEN_NOTES):
    """One phrase: a list of (onset_s, offset_s, midi_note, string, velocity, bend)
    where bend is None or (start_s, rise_s, semitones). Notes on one string never
    overlap: a string sounds one note at a time."""
    notes = []
    t = 0.5
    while t < seconds - 2.0:
        kind = rng.choice(["chord", "strum", "arpeggio", "bend", "line"])
        position = rng.randint(0, 9)  # the hand's lowest fret
        frets = [position + rng.randint(0, 3) for _ in range(NUM_STRINGS)]

        if kind in ("chord", "strum"):
            count = rng.randint(3, 6)
            first = rng.randint(0, NUM_STRINGS - count)
            strings = list(range(first, first + count))
            if kind == "strum" and rng.random() < 0.5:
                strings.reverse()  # a down-strum starts on the low strings, an up-strum on the high
            length = rng.uniform(0.5, 1.4)
            gap = rng.uniform(0.005, 0.015) if kind == "strum" else 0.0
            for i, s in enumerate(strings):
                onset = t + i * gap
                notes.append([onset, t + length, open_notes[s] + frets[s], s + 1, rng.randint(60, 120), None])
            t += length + rng.uniform(0.15, 0.4)
        elif kind == "arpeggio":
            count = rng.randint(4, 8)
            step = rng.uniform(0.15, 0.3)
            order = [rng.randint(0, NUM_STRINGS - 1) for _ in range(count)]
            end = t + count * step + rng.uniform(0.3, 0.8)
            for i, s in enumerate(order):
                notes.append([t + i * step, end, open_notes[s] + frets[s], s + 1, rng.randint(50, 110), None])
            t = end + rng.uniform(0.15, 0.4)
        elif kind == "bend":
            s = rng.randint(0, 2)
            length = rng.uniform(0.8, 1.5)
            bend = (rng.uniform(0.12, 0.25), rng.uniform(0.08, 0.2), rng.choice([1.0, 2.0]))
            notes.append([t, t + length, open_notes[s] + frets[s], s + 1, rng.randint(70, 120), bend])
            t += length + rng.uniform(0.2, 0.4)
        else:
            count = rng.randint(4, 10)
            step = rng.uniform(0.12, 0.3)
            s = rng.randint(0, NUM_STRINGS - 1)
            for i in range(count):
                s = max(0, min(NUM_STRINGS - 1, s + rng.choice([-1, 0, 0, 1])))
                fret = max(0, min(15, position + rng.randint(0, 4)))
                notes.append([t + i * step, t + (i + 1) * step - 0.01, open_notes[s] + fret, s + 1,
                              rng.randint(50, 120), None])
            t += count * step + rng.uniform(0.2, 0.4)

    # One note at a time per string: a later pluck on a string cuts the one before.
    notes.sort(key=lambda n: n[0])
    last = {}
    for n in notes:
        s = n[3]
        if s in last and last[s][1] > n[0] - 0.005:
            last[s][1] = n[0] - 0.005
        last[s] = n
    return [tuple(n) for n in notes if n[1] - n[0] >= 0.05]


def write_midi(path, notes, program, bends):
    """A format-0 file on channel 1: notes (onset, offset, pitch, velocity),
    bends (time, value -8192 ... 8191), through the harness's writer."""
    sys.path.insert(0, os.path.join(HERE, "..", "..", "shared", "eval"))
    import smf  # noqa: E402
    smf.write_notes(path, notes, program=program, bends=bends, tail_s=2.0)


def bend_events(note, released):
    """Pitch-bend events of a bent note: a smooth rise, held, centred at
    `released`: the string's next note-on, or the end of the phrase. The
    synth's release rings on after the note-off, so a bend centred there
    would sound a new pitch the truth does not hold; a player lets a bend
    down on a damped, silent string."""
    onset, _offset, _pitch, _string, _velocity, bend = note
    if bend is None:
        return []
    start, rise, semitones = bend
    events = []
    steps = 12
    for i in range(steps + 1):
        frac = i / steps
        t = onset + start + rise * frac
        if t < released:
            events.append((t, 8191.0 * semitones / SYNTH_BEND_RANGE * frac))
    events.append((released, 0.0))
    return events


def render_string(notes, program, rate, seconds, sf2, tmp):
    """One string's part alone, mono, `seconds` long."""
    mid = os.path.join(tmp, "string.mid")
    wav = os.path.join(tmp, "string.wav")
    plain = [(n[0], n[1], n[2], n[4]) for n in notes]
    onsets = sorted(n[0] for n in notes)
    bends = [e for n in notes for e in bend_events(n, min([t for t in onsets if t > n[0]] + [seconds]))]
    write_midi(mid, plain, program, bends)
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-o", "synth.reverb.active=0",
                    "-o", "synth.chorus.active=0", "-r", str(rate), "-O", "float", "-T", "wav", "-F", wav, sf2, mid],
                   check=True, stdout=subprocess.DEVNULL)
    sys.path.insert(0, os.path.join(HERE, "..", "..", "shared", "eval"))
    import wavio  # noqa: E402
    x, r = wavio.read(wav)
    assert r == rate
    x = x.mean(axis=1)
    n = int(seconds * rate)
    out = np.zeros(n)
    out[:min(n, len(x))] = x[:n]
    return out


def pickup_tone(x, rate):
    """The divided pickup's thinner, brighter tone."""
    b, a = signal.butter(1, PICKUP_HIGHPASS_HZ / (rate / 2), "highpass")
    y = signal.lfilter(b, a, x)
    # High shelf as the sum of the signal and its high-passed part.
    hb, ha = signal.butter(1, PICKUP_SHELF_HZ / (rate / 2), "highpass")
    return y + (10 ** (PICKUP_SHELF_DB / 20.0) - 1.0) * signal.lfilter(hb, ha, y)


def mix(strings, bleed_db, levels_db):
    """What each coil hears: rows are strings 1 ... 6."""
    near = 10 ** (bleed_db / 20.0)
    far = 10 ** ((bleed_db + FAR_BLEED_EXTRA_DB) / 20.0)
    out = np.zeros_like(strings)
    for k in range(NUM_STRINGS):
        for j in range(NUM_STRINGS):
            w = 1.0 if j == k else near if abs(j - k) == 1 else far if abs(j - k) == 2 else 0.0
            out[k] += w * strings[j]
        out[k] *= 10 ** (levels_db[k] / 20.0)
    return out


def write_wav(path, channels, rate):
    """Interleaved 16-bit PCM, one channel per row."""
    pcm = np.clip(np.round(channels.T * 32768.0), -32768, 32767).astype("<i2").tobytes()
    n = channels.shape[0]
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, n, rate, rate * 2 * n, 2 * n, 16))
        f.write(b"data" + struct.pack("<I", len(pcm)) + pcm)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True, help="folder for NAME.wav + NAME.csv")
    ap.add_argument("--phrases", type=int, default=6)
    ap.add_argument("--seconds", type=float, default=20.0, help="length of each phrase")
    ap.add_argument("--bleed-db", type=float, default=-20.0, help="level of a neighbour string's bleed")
    ap.add_argument("--silent-strings", default="", help="strings that never play, e.g. 2,4,6")
    ap.add_argument("--rate", type=int, default=48000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--soundfont", default="/usr/share/sounds/sf2/FluidR3_GM.sf2")
    ap.add_argument("--tuning", default="standard", help='the strings\' tuning, e.g. "drop D"')
    args = ap.parse_args(argv)
    open_notes = tuning_open_notes(args.tuning)

    silent = {int(s) for s in args.silent_strings.split(",") if s}
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as tmp:
        for p in range(args.phrases):
            notes = [n for n in compose(rng, args.seconds, open_notes) if n[3] not in silent]
            program = PROGRAMS[p % len(PROGRAMS)]
            levels = [rng.uniform(*LEVEL_SPREAD_DB) for _ in range(NUM_STRINGS)]
            strings = np.zeros((NUM_STRINGS, int(args.seconds * args.rate)))
            for s in range(NUM_STRINGS):
                part = [n for n in notes if n[3] == s + 1]
                if part:
                    strings[s] = pickup_tone(render_string(part, program, args.rate, args.seconds, args.soundfont, tmp),
                                             args.rate)
            out = mix(strings, args.bleed_db, levels)
            out *= 10 ** (-3.0 / 20.0) / max(np.abs(out).max(), 1e-9)
            name = "hex%02d_%s" % (p + 1, ["nylon", "steel", "jazz", "clean"][p % 4])
            write_wav(os.path.join(args.out, name + ".wav"), out, args.rate)
            with open(os.path.join(args.out, name + ".csv"), "w") as f:
                f.write("onset_s,offset_s,midi_note,string\n")
                for n in sorted(notes, key=lambda n: (n[0], n[3])):
                    f.write("%.6f,%.6f,%d,%d\n" % (n[0], n[1], n[2], n[3]))
            print("%s: %d notes, levels %s dB" % (name, len(notes), " ".join("%.1f" % v for v in levels)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
