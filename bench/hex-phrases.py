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

A real pickup, each part an option (all off by default: the same seed then
writes the same bytes as without them; with them, the same phrases on the
same strings, drawn from the same seed):

  --bleed-filter     bleed heard as a neighbour coil hears it: from a place
                     further along the string (a comb), through the wider
                     fringe of its field (a low-pass), a little later (a delay);
  --sympathetic      open strings not played ring in sympathy with the played
                     strings' partials at their own harmonics (no truth note);
  --level-spread-db  per-string levels drawn over +-N dB;
  --hum-db, --noise-db  mains hum (--hum-hz, with harmonics) and coil noise;
  --palm-mutes, --dead-notes  a share of the notes palm-muted (short, damped;
                     still notes) or dead (a pitchless thud; no truth note);
  --scrapes          pick scrapes per phrase on the wound strings (no truth note).

Example:
  bench/hex-phrases.py --out /tmp/hex --phrases 8 --bleed-db -20
  bench/hex-phrases.py --out /tmp/hex-real --bleed-db -15 --bleed-filter --sympathetic \
      --level-spread-db 10 --hum-db -45 --noise-db -65 --palm-mutes 0.1 --dead-notes 0.05 --scrapes 2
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

# --- A real pickup (all optional) ---

# The scale length (m) and a string's wave speed: a wave runs the string's
# length and back once per period, so v = 2 L f0 (the open string's pitch;
# fretting shortens the string but leaves the tension, so v stays).
SCALE_LENGTH_M = 0.648
# Where a coil hears its own string, m from the bridge: a bridge pickup.
OWN_SENSING_M = 0.04
# Where a neighbour's coil hears the string, m from the bridge: the coil sits
# a string spacing (10.5 mm) to the side, so it hears the string through the
# fringe of its field, which leans out along the string; we take its centre
# 5 cm beyond the own coil's.
BLEED_SENSING_M = 0.09
# The bridge reflects a string's wave inverted and almost whole: a sensing
# point at distance d from the bridge hears x(t) - g x(t - 2 d / v), a comb
# whose notches lie where the point sits on a node. 0.9 leaves notches some
# 20 dB deep (a saddle and a few mm of aperture fill them in).
BLEED_REFLECTION = 0.9
# The fringe field spreads over some 2 cm of string, so partials whose half
# wavelength on the string is shorter than that average out: with wave speeds
# of 107 (low E) to 427 m/s (high E) that begins at 2.7 to 11 kHz; one
# second-order low-pass at the wound strings' 3 kHz keeps the bleed dull.
BLEED_LOWPASS_HZ = 3000.0

# Sympathetic strings: an open string not played is driven through the
# bridge by the played strings and rings at its own harmonics where their
# partials meet them. Its modes decay slowly (an open string rings for
# seconds): T60 = 2.5 s, so a resonator is about 1 Hz wide and only a partial
# within a hertz or so (a unison or an octave in equal temperament) drives it.
SYMPATHETIC_T60_S = 2.5
# The open string's modes that ring (1/h weights: a bridge drives the low
# modes best).
SYMPATHETIC_HARMONICS = 6
# The coupling: a partial held at the open string's pitch long enough brings
# it to this level, dB under the partial's level on its own string; the
# bridge passes little between strings, so it stays well under the played
# string and has no pick attack.
SYMPATHETIC_COUPLING_DB = -20.0
# A string played is fretted or held by the hand: it rings in sympathy again
# only this long after its note ends (the fingers leave it), and fades in and
# out over SYMPATHETIC_FADE_S rather than switching.
SYMPATHETIC_HOLD_S = 0.3
SYMPATHETIC_FADE_S = 0.02

# Mains hum in a coil: the fundamental and its harmonics, relative to it
# (odd ones from saturated transformer cores, the second from rectifiers).
HUM_HARMONICS = {1: 1.0, 2: 0.3, 3: 0.5, 5: 0.25, 7: 0.12}
# Each coil sits a little differently in the field: its hum differs in level
# by up to this much, dB.
HUM_COIL_SPREAD_DB = 3.0

# Palm mutes: the palm rests on the strings by the bridge, so the note dies
# within a few tenths of a second and loses its top: an exponential decay
# (time constant, s) and a first-order low-pass.
PALM_MUTE_DECAY_S = 0.06
PALM_MUTE_LOWPASS_HZ = 1200.0
# How long a palm-muted note lasts in the truth (and in the MIDI rendered), s.
PALM_MUTE_LENGTH_S = (0.12, 0.25)

# A dead note: the fretting hand touches the string without pressing it, so
# the pick gives a thud with no stable pitch: noise through a broad band-pass
# (Q about 1) around the second harmonic of the note it would have been,
# decaying within a period or two.
DEAD_NOTE_DECAY_S = 0.012
DEAD_NOTE_Q = 1.0
# Its level against a note picked as hard, dB.
DEAD_NOTE_DB = -6.0
# The stretch a thud is rendered over, s: eight decay times, some 70 dB down.
DEAD_NOTE_SECONDS = 0.1

# A pick scrape: the pick's edge dragged along a wound string's windings, a
# burst of rasping noise whose pulse rate (windings passed per second)
# sweeps as the pick slows: band-limited noise, amplitude-modulated.
SCRAPE_SECONDS = (0.15, 0.4)
SCRAPE_BAND_HZ = (800.0, 6000.0)
SCRAPE_RASP_HZ = (1500.0, 300.0)  # the windings' rate at the start and the end
# Its level against the loudest coil's peak, dB.
SCRAPE_DB = -14.0
# The wound strings (a scrape runs along their windings).
WOUND_STRINGS = (4, 5, 6)
# A scrape keeps this far, s, from the notes of its string: it is heard alone there.
SCRAPE_CLEARANCE_S = 0.1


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


def midi_hz(note):
    return 440.0 * 2.0 ** ((note - 69.0) / 12.0)


def wave_speed(open_note):
    """A string's wave speed, m/s: its wave runs there and back once a period."""
    return 2.0 * SCALE_LENGTH_M * midi_hz(open_note)


def delayed(x, seconds, rate):
    """x later by `seconds`, a fraction of a sample by linear interpolation."""
    d = seconds * rate
    n = int(np.floor(d))
    f = d - n
    y = np.zeros_like(x)
    for shift, w in ((n, 1.0 - f), (n + 1, f)):
        if 0 <= shift < len(x):
            y[shift:] += w * x[:len(x) - shift]
    return y


def bleed_path(x, open_note, rate):
    """What a neighbour's coil hears of string signal x (its coil's tone
    already in it): the string seen BLEED_SENSING_M from the bridge instead of
    OWN_SENSING_M, so later by the wave's travel between the two points and
    through that point's comb, then the fringe field's low-pass. The comb is
    scaled to keep the broadband level, so --bleed-db stays the bleed's level."""
    v = wave_speed(open_note)
    lag = (BLEED_SENSING_M - OWN_SENSING_M) / v
    comb = 2.0 * BLEED_SENSING_M / v
    y = delayed(x, lag, rate) - BLEED_REFLECTION * delayed(x, lag + comb, rate)
    y /= np.sqrt(1.0 + BLEED_REFLECTION ** 2)
    b, a = signal.butter(2, BLEED_LOWPASS_HZ / (rate / 2))
    return signal.lfilter(b, a, y)


def free_mask(notes, string, n, rate):
    """1 where string `string` is open and free to ring, 0 where it is played
    or held, with SYMPATHETIC_FADE_S fades between."""
    free = np.ones(n)
    for note in notes:
        if note[3] == string:
            free[max(0, int(note[0] * rate)):max(0, int((note[1] + SYMPATHETIC_HOLD_S) * rate))] = 0.0
    k = max(1, int(SYMPATHETIC_FADE_S * rate))
    return np.convolve(free, np.ones(k) / k, "same")


def sympathetic(raw, notes, open_notes, rate):
    """The open strings' sympathetic ringing, one row per string: a bank of
    resonators at each string's own harmonics, driven by the other strings
    while it is free. Unity gain at resonance, then the coupling."""
    n = raw.shape[1]
    out = np.zeros_like(raw)
    total = raw.sum(axis=0)
    r = 10.0 ** (-3.0 / (SYMPATHETIC_T60_S * rate))  # amplitude falls 60 dB in T60
    coupling = 10.0 ** (SYMPATHETIC_COUPLING_DB / 20.0)
    for s in range(NUM_STRINGS):
        free = free_mask(notes, s + 1, n, rate)
        drive = (total - raw[s]) * free
        f0 = midi_hz(open_notes[s])
        for h in range(1, SYMPATHETIC_HARMONICS + 1):
            if h * f0 >= 0.45 * rate:
                break
            w = 2.0 * np.pi * h * f0 / rate
            gain = (1.0 - r) * abs(1.0 - r * np.exp(-2j * w))
            out[s] += signal.lfilter([gain / h], [1.0, -2.0 * r * np.cos(w), r * r], drive)
        out[s] *= coupling * free
    return out


def choose(notes, share, stream, seed, phrase, allowed=lambda n: True):
    """Indices of about `share` of the notes, drawn from a stream of its own
    (one draw a note), so one option never moves another's choice."""
    pick = random.Random("%s/%d/%d" % (stream, seed, phrase))
    return {i for i, n in enumerate(notes) if pick.random() < share and allowed(n)}


def palm_muted(part, program, rate, seconds, sf2, tmp):
    """A string's palm-muted notes: rendered, then each dies with
    PALM_MUTE_DECAY_S from its onset and loses its top."""
    x = render_string(part, program, rate, seconds, sf2, tmp)
    env = np.zeros_like(x)
    t = np.arange(len(x)) / rate
    onsets = sorted(n[0] for n in part) + [seconds]
    for a, b in zip(onsets, onsets[1:]):
        i, j = int(a * rate), min(len(x), int(b * rate))
        env[i:j] = np.exp(-(t[i:j] - a) / PALM_MUTE_DECAY_S)
    b, a = signal.butter(1, PALM_MUTE_LOWPASS_HZ / (rate / 2))
    return signal.lfilter(b, a, x * env)


def band_noise(noise, low, high, rate):
    b, a = signal.butter(2, [low / (rate / 2), min(high, 0.45 * rate) / (rate / 2)], "bandpass")
    return signal.lfilter(b, a, noise)


def dead_note(note, rate, noise):
    """A pitchless thud: noise through a band-pass of Q DEAD_NOTE_Q about the
    note's second harmonic, 1 ms attack, DEAD_NOTE_DECAY_S decay; peak 1."""
    fc = 2.0 * midi_hz(note[2])
    half = np.sqrt(1.0 + 1.0 / (4.0 * DEAD_NOTE_Q ** 2))
    x = band_noise(noise, fc * (half - 0.5 / DEAD_NOTE_Q), fc * (half + 0.5 / DEAD_NOTE_Q), rate)
    t = np.arange(len(x)) / rate
    x *= np.minimum(1.0, t / 0.001) * np.exp(-t / DEAD_NOTE_DECAY_S)
    return x / max(np.abs(x).max(), 1e-12)


def scrape(seconds, rate, noise):
    """A rasp: band-limited noise pulsed at the windings' sweeping rate, 10 ms
    fades; peak 1."""
    n = len(noise)
    t = np.arange(n) / rate
    rasp = SCRAPE_RASP_HZ[0] + (SCRAPE_RASP_HZ[1] - SCRAPE_RASP_HZ[0]) * t / seconds
    pulses = 0.5 + 0.5 * np.sin(2.0 * np.pi * np.cumsum(rasp) / rate)
    x = band_noise(noise, SCRAPE_BAND_HZ[0], SCRAPE_BAND_HZ[1], rate) * pulses
    x *= np.minimum(1.0, np.minimum(t, seconds - t) / 0.01).clip(0.0)
    return x / max(np.abs(x).max(), 1e-12)


def place_scrapes(notes, count, seconds, pick):
    """(string, start, length) of `count` scrapes on wound strings where no
    note of that string sounds within SCRAPE_CLEARANCE_S."""
    out = []
    for _ in range(count):
        for _attempt in range(100):
            s = pick.choice(WOUND_STRINGS)
            length = pick.uniform(*SCRAPE_SECONDS)
            start = pick.uniform(0.5, seconds - 1.0 - length)
            gap = SCRAPE_CLEARANCE_S
            if not any(n[3] == s and n[0] < start + length + gap and n[1] + gap > start for n in notes) and \
               not any(o[0] == s and o[1] < start + length + gap and o[1] + o[2] + gap > start for o in out):
                out.append((s, start, length))
                break
    return out


def hum(n, rate, hz, phases):
    """Mains hum with its harmonics, peak about 1."""
    t = np.arange(n) / rate
    x = sum(w * np.sin(2.0 * np.pi * h * hz * t + phases[h]) for h, w in HUM_HARMONICS.items())
    return x / sum(HUM_HARMONICS.values())


def mix(strings, bleed_db, levels_db, bleeds=None):
    """What each coil hears: rows are strings 1 ... 6. `bleeds`: what a
    neighbour's coil hears of each string (default: the string itself)."""
    near = 10 ** (bleed_db / 20.0)
    far = 10 ** ((bleed_db + FAR_BLEED_EXTRA_DB) / 20.0)
    heard = strings if bleeds is None else bleeds
    out = np.zeros_like(strings)
    for k in range(NUM_STRINGS):
        for j in range(NUM_STRINGS):
            w = 1.0 if j == k else near if abs(j - k) == 1 else far if abs(j - k) == 2 else 0.0
            out[k] += w * (strings[j] if j == k else heard[j])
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
    ap.add_argument("--bleed-filter", action="store_true",
                    help="bleed heard from further along the string: delayed, combed and low-passed")
    ap.add_argument("--sympathetic", action="store_true", help="open strings ring in sympathy (no truth notes)")
    ap.add_argument("--level-spread-db", type=float, default=None, help="per-string levels drawn over +-N dB")
    ap.add_argument("--hum-db", type=float, default=None, help="mains hum, dB under the loudest coil's peak")
    ap.add_argument("--hum-hz", type=float, default=50.0, help="mains frequency (50 or 60)")
    ap.add_argument("--noise-db", type=float, default=None, help="each coil's noise, RMS dB under the loudest coil's peak")
    ap.add_argument("--palm-mutes", type=float, default=0.0, help="share of the notes palm-muted (0 ... 1)")
    ap.add_argument("--dead-notes", type=float, default=0.0, help="share of the notes dead: a thud, no truth note")
    ap.add_argument("--scrapes", type=int, default=0, help="pick scrapes a phrase on the wound strings (no truth note)")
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
            # Everything below draws from streams of its own, so the phrases stay those of the seed.
            if args.level_spread_db is not None:
                spread = random.Random("levels/%d/%d" % (args.seed, p))
                levels = [spread.uniform(-args.level_spread_db, args.level_spread_db) for _ in range(NUM_STRINGS)]
            dead = choose(notes, args.dead_notes, "dead", args.seed, p)
            palm = choose(notes, args.palm_mutes, "palm", args.seed, p, lambda n: n[5] is None) - dead
            for i in palm:
                on, off, pitch, string, velocity, bend = notes[i]
                length = random.Random("palm-length/%d/%d/%d" % (args.seed, p, i)).uniform(*PALM_MUTE_LENGTH_S)
                notes[i] = (on, min(off, on + length), pitch, string, velocity, bend)
            played = [n for i, n in enumerate(notes) if i not in dead]
            n_samples = int(args.seconds * args.rate)
            raw = np.zeros((NUM_STRINGS, n_samples))
            for s in range(NUM_STRINGS):
                part = [n for i, n in enumerate(notes) if n[3] == s + 1 and i not in dead and i not in palm]
                if part:
                    raw[s] = render_string(part, program, args.rate, args.seconds, args.soundfont, tmp)
                muted = [notes[i] for i in sorted(palm) if notes[i][3] == s + 1]
                if muted:
                    raw[s] += palm_muted(muted, program, args.rate, args.seconds, args.soundfont, tmp)
            loudest = max(np.abs(raw).max(), 1e-9)
            noise = np.random.default_rng([args.seed, p, 7])
            for i in sorted(dead):
                on, _off, _pitch, string, velocity, _bend = notes[i]
                a = int(on * args.rate)
                x = dead_note(notes[i], args.rate, noise.standard_normal(int(DEAD_NOTE_SECONDS * args.rate)))
                x = x[:n_samples - a] * loudest * 10 ** (DEAD_NOTE_DB / 20.0) * velocity / 127.0
                raw[string - 1][a:a + len(x)] += x
            for string, start, length in place_scrapes(played, args.scrapes, args.seconds,
                                                       random.Random("scrapes/%d/%d" % (args.seed, p))):
                a = int(start * args.rate)
                x = scrape(length, args.rate, noise.standard_normal(int(length * args.rate)))
                raw[string - 1][a:a + len(x)] += x[:n_samples - a] * loudest * 10 ** (SCRAPE_DB / 20.0)
            if args.sympathetic:
                raw += sympathetic(raw, played, open_notes, args.rate)
            strings = np.zeros((NUM_STRINGS, n_samples))
            for s in range(NUM_STRINGS):
                if raw[s].any():
                    strings[s] = pickup_tone(raw[s], args.rate)
            bleeds = None
            if args.bleed_filter:
                bleeds = np.array([bleed_path(strings[s], open_notes[s], args.rate) for s in range(NUM_STRINGS)])
            out = mix(strings, args.bleed_db, levels, bleeds)
            peak = np.abs(out).max()
            if args.hum_db is not None:
                field = random.Random("hum/%d/%d" % (args.seed, p))
                phases = {h: field.uniform(0.0, 2.0 * np.pi) for h in HUM_HARMONICS}
                x = hum(n_samples, args.rate, args.hum_hz, phases) * peak * 10 ** (args.hum_db / 20.0)
                for k in range(NUM_STRINGS):
                    out[k] += x * 10 ** (field.uniform(-0.5, 0.5) * HUM_COIL_SPREAD_DB / 20.0)
            if args.noise_db is not None:
                hiss = np.random.default_rng([args.seed, p, 11])
                out += hiss.standard_normal(out.shape) * peak * 10 ** (args.noise_db / 20.0)
            out *= 10 ** (-3.0 / 20.0) / max(np.abs(out).max(), 1e-9)
            name = "hex%02d_%s" % (p + 1, ["nylon", "steel", "jazz", "clean"][p % 4])
            write_wav(os.path.join(args.out, name + ".wav"), out, args.rate)
            with open(os.path.join(args.out, name + ".csv"), "w") as f:
                f.write("onset_s,offset_s,midi_note,string\n")
                for n in sorted(played, key=lambda n: (n[0], n[3])):
                    f.write("%.6f,%.6f,%d,%d\n" % (n[0], n[1], n[2], n[3]))
            print("%s: %d notes, levels %s dB" % (name, len(played), " ".join("%.1f" % v for v in levels)))
    return 0

if __name__ == "__main__":
    sys.exit(main())
