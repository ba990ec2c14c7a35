"""Generates the learned tracker's training data: guitar phrases, rendered,
augmented, and turned into front-end frames and note labels.

Two timbre sources, so that the model does not learn one sample set: the
FluidR3_GM guitar programs 25-30 (rendered by fluidsynth) and a plucked-string
waveguide of our own (Karplus-Strong with pick position, damping, brightness,
stiffness by an all-pass in the loop, and a body resonance).

Each output file holds one clip: frames (T x NUM_BINS, float16), the notes
(onset s, offset s, MIDI), the sample rate and hop. Deterministic for a seed.

    /usr/bin/python3 train/generate.py --out DIR --minutes 45 --seed 1
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import features  # noqa: E402

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
OPEN_STRINGS = (40, 45, 50, 55, 59, 64)
GUITAR_PROGRAMS = (25, 26, 27, 28, 29, 30)  # 1-based GM numbers
MUTED_PROGRAM = 29
HIGHEST_NOTE = 88
CLIP_SECONDS = 24.0


# ---------------------------------------------------------------- phrases

class Note:
    """One picked string. `bends` holds (time s, semitones from `pitch`)
    breakpoints, straight lines between them; `legato` the times where a
    hammer-on, pull-off or slide reaches a new fret (a new note that the
    pick did not start)."""
    __slots__ = ("onset", "offset", "pitch", "string", "velocity", "muted", "bends", "legato")

    def __init__(self, onset, offset, pitch, string, velocity, muted=False):
        self.onset, self.offset, self.pitch = onset, offset, pitch
        self.string, self.velocity, self.muted = string, velocity, muted
        self.bends, self.legato = [], []

    def offset_at(self, t):
        """Semitones from `pitch` at times t (array), held at the ends."""
        if not self.bends:
            return np.zeros_like(t)
        bt = np.array([b[0] for b in self.bends])
        bv = np.array([b[1] for b in self.bends])
        return np.interp(t, bt, bv, left=0.0, right=bv[-1])


def chord_shape(rng):
    """Frets per string (None = not played) within a hand's span."""
    base = int(rng.choice(np.arange(0, 13), p=_base_weights()))
    count = int(rng.integers(2, 7))
    low = int(rng.integers(0, 7 - count))
    strings = list(range(low, low + count))
    if count >= 3 and rng.random() < 0.2:  # a muted inner string
        strings.pop(int(rng.integers(1, len(strings) - 1)))
    shape = {}
    for s in strings:
        if base <= 3 and rng.random() < 0.3:
            shape[s] = 0
        else:
            shape[s] = base + int(rng.integers(0, 4))
    return shape


_BW = None


def _base_weights():
    global _BW
    if _BW is None:
        w = np.array([3.0, 2, 2, 2, 1.5, 1.5, 1, 1, 1, 0.7, 0.6, 0.5, 0.5])
        _BW = w / w.sum()
    return _BW


def pitch_of(string, fret):
    return OPEN_STRINGS[string] + fret


def make_phrase(rng, seconds):
    """A list of Note covering about `seconds`, guitar-idiomatic."""
    notes = []
    t = float(rng.uniform(0.05, 0.6))
    kinds = ["strum", "block", "arpeggio", "line", "palm", "silence", "bass_melody"]
    weights = np.array([3.0, 1.5, 2, 2.5, 1, 0.8, 1])
    weights /= weights.sum()
    while t < seconds - 0.6:
        kind = rng.choice(kinds, p=weights)
        left = seconds - 0.3 - t
        if kind == "silence":
            t += float(rng.uniform(0.2, 1.5))
            continue
        if kind in ("strum", "block"):
            shape = chord_shape(rng)
            order = sorted(shape)
            if rng.random() < 0.5:
                order = order[::-1]
            gap = float(rng.uniform(0.0, 0.03)) if kind == "strum" else float(rng.uniform(0, 0.003))
            dur = min(float(rng.uniform(0.25, 2.2)), left)
            vel = int(rng.integers(40, 127))
            for i, s in enumerate(order):
                on = t + i * gap * float(rng.uniform(0.7, 1.3))
                off = t + dur + float(rng.uniform(-0.01, 0.02))
                if off - on > 0.04:
                    notes.append(Note(on, off, pitch_of(s, shape[s]), s, int(np.clip(vel + rng.integers(-12, 13), 1, 127))))
            t += dur + float(rng.uniform(0.0, 0.08))
        elif kind == "arpeggio":
            shape = chord_shape(rng)
            order = sorted(shape)
            pattern = order + order[-2:0:-1] if rng.random() < 0.5 else order
            step = float(rng.uniform(0.09, 0.35))
            end = min(t + step * len(pattern) + float(rng.uniform(0.2, 1.0)), seconds - 0.3)
            last = {}
            for i, s in enumerate(pattern):
                on = t + i * step
                if on > end - 0.1:
                    break
                if s in last:  # the string is struck again: its earlier note ends
                    last[s].offset = on
                n = Note(on, end, pitch_of(s, shape[s]), s, int(rng.integers(35, 120)))
                notes.append(n)
                last[s] = n
            t = end + float(rng.uniform(0.0, 0.1))
        elif kind in ("line", "palm"):
            count = int(rng.integers(3, 12))
            string = int(rng.integers(0, 6))
            fret = int(rng.integers(0, 13))
            muted = kind == "palm"
            for _ in range(count):
                if t > seconds - 0.5:
                    break
                if rng.random() < 0.3:
                    string = int(np.clip(string + rng.integers(-1, 2), 0, 5))
                fret = int(np.clip(fret + rng.integers(-4, 5), 0, HIGHEST_NOTE - OPEN_STRINGS[string]))
                step = float(rng.uniform(0.07, 0.5))
                length = step * float(rng.uniform(0.4, 1.0)) if not muted else min(step, float(rng.uniform(0.05, 0.2)))
                notes.append(Note(t, t + max(length, 0.04), pitch_of(string, fret), string, int(rng.integers(30, 127)), muted))
                t += step
            t += float(rng.uniform(0.0, 0.2))
        else:  # bass_melody: a held low string under a line on the upper strings
            bass_string = int(rng.integers(0, 2))
            bass_fret = int(rng.integers(0, 8))
            dur = min(float(rng.uniform(1.0, 3.0)), left)
            notes.append(Note(t, t + dur, pitch_of(bass_string, bass_fret), bass_string, int(rng.integers(50, 120))))
            u = t + float(rng.uniform(0.05, 0.3))
            string = int(rng.integers(3, 6))
            fret = int(rng.integers(0, 13))
            while u < t + dur - 0.1:
                fret = int(np.clip(fret + rng.integers(-3, 4), 0, HIGHEST_NOTE - OPEN_STRINGS[string]))
                step = float(rng.uniform(0.12, 0.45))
                notes.append(Note(u, min(u + step * 0.95, t + dur), pitch_of(string, fret), string, int(rng.integers(40, 115))))
                u += step
            t += dur + float(rng.uniform(0.0, 0.15))
    return [n for n in notes if n.offset - n.onset >= 0.03 and 40 <= n.pitch <= HIGHEST_NOTE]


# --------------------------------------------------------- articulations

# Chance that a note following on the same string is reached legato instead
# of picked again (hammer-on, pull-off or slide).
LEGATO_CHANCE = 0.35
# Longest gap between two notes on a string that a legato can bridge (s).
LEGATO_MAX_GAP = 0.12
# Widest hammer-on or pull-off, and widest slide (semitones).
HAMMER_MAX_STEP = 4
SLIDE_MAX_STEP = 7
# Chances that a long enough note is bent, or given vibrato.
BEND_CHANCE = 0.15
VIBRATO_CHANCE = 0.1
# Pitch-bend range set on every fluidsynth channel when articulations are on
# (semitones, RPN 0): covers the widest slide.
BEND_RANGE = 12
# Step of the time grid on which pitch paths become labels and bend messages.
PATH_STEP = 0.001


def articulate(notes, rng):
    """Turns some of a phrase's notes into hammer-ons, pull-offs, slides,
    bends and vibrato. A legato note is merged into the note before it on its
    string: one pick, one longer Note whose pitch path steps (hammer-on,
    pull-off) or walks fret by fret (slide) to the new pitch."""
    by_string = {}
    for n in sorted(notes, key=lambda n: n.onset):
        by_string.setdefault(n.string, []).append(n)
    kept = []
    for run in by_string.values():
        head = None
        for n in run:
            now = head.bends[-1][1] if head is not None and head.bends else 0.0
            step = n.pitch - (head.pitch + int(now)) if head is not None else 0
            if (head is not None and not n.muted and not head.muted and 0 < abs(step) <= SLIDE_MAX_STEP
                    and n.onset - head.offset < LEGATO_MAX_GAP and rng.random() < LEGATO_CHANCE):
                base = now
                if not head.bends:
                    head.bends.append((head.onset, 0.0))
                if abs(step) <= HAMMER_MAX_STEP and rng.random() < 0.6:
                    head.bends += [(n.onset - PATH_STEP, base), (n.onset, base + step)]
                    arrive = n.onset
                else:  # a slide: each fret on the way for an equal share
                    length = float(rng.uniform(0.03, 0.15))
                    # after the pick and the path so far: breakpoints stay in order
                    start = max(head.onset + 0.05, head.bends[-1][0] + PATH_STEP, n.onset - length)
                    frets = abs(step)
                    share = max(n.onset - start, 0.0) / frets
                    sign = 1 if step > 0 else -1
                    if share < 2 * PATH_STEP:  # no room to walk the frets: one step
                        head.bends += [(n.onset - PATH_STEP, base), (n.onset, base + step)]
                    for k in range(1, frets + 1 if share >= 2 * PATH_STEP else 1):
                        at = start + k * share
                        head.bends += [(at - PATH_STEP, base + sign * (k - 1)), (at, base + sign * k)]
                    arrive = n.onset
                head.legato.append(arrive)
                head.offset = n.offset
                continue
            kept.append(n)
            head = n
    for n in kept:
        if n.muted or n.legato or n.offset - n.onset < 0.3:
            continue
        if rng.random() < BEND_CHANCE and n.pitch + 2 <= HIGHEST_NOTE:
            depth = float(rng.choice([0.5, 1.0, 1.0, 2.0, 2.0]))
            start = n.onset + float(rng.uniform(0.02, 0.4)) * (n.offset - n.onset)
            rise = float(rng.uniform(0.06, 0.25))
            n.bends = [(n.onset, 0.0), (start, 0.0), (start + rise, depth)]
            if rng.random() < 0.5:  # and let back down
                back = start + rise + float(rng.uniform(0.05, 0.4))
                n.bends += [(back, depth), (back + rise, 0.0)]
        elif rng.random() < VIBRATO_CHANCE:
            depth = float(rng.uniform(0.1, 0.4))
            rate = float(rng.uniform(4.5, 7.0))
            t = np.arange(n.onset, n.offset, 0.01)
            n.bends = [(float(u), depth * 0.5 * (1 - np.cos(2 * np.pi * rate * (u - n.onset)))) for u in t]
    kept = [n for n in kept if n.pitch + max([b[1] for b in n.bends] or [0]) <= HIGHEST_NOTE
            and n.pitch + min([b[1] for b in n.bends] or [0]) >= 40]
    return sorted(kept, key=lambda n: n.onset)


def label_rows(notes):
    """The notes the labels hold: a picked note whose pitch moves is split
    where its nearest semitone changes. A part starts with an onset (flag 1)
    where the pick or a legato reached it, without one (0) where a bend or
    a slide's passing fret did."""
    rows = []
    for n in notes:
        if not n.bends:
            rows.append((n.onset, n.offset, n.pitch, 1.0))
            continue
        t = np.arange(n.onset, n.offset, PATH_STEP)
        near = np.rint(n.offset_at(t) + 1e-9).astype(int)
        cuts = np.concatenate([[0], np.nonzero(np.diff(near))[0] + 1, [len(t)]])
        for a, b in zip(cuts[:-1], cuts[1:]):
            start = n.onset if a == 0 else float(t[a])
            end = n.offset if b == len(t) else float(t[b])
            onset = a == 0 or any(abs(start - u) < 2 * PATH_STEP for u in n.legato)
            rows.append((start, end, n.pitch + int(near[a]), 1.0 if onset else 0.0))
    return rows


# ------------------------------------------------------------ fluidsynth

def _varlen(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    return bytes(reversed(out))


def _bend_message(ch, semitones, bend_range):
    v = int(np.clip(8192 + round(semitones / bend_range * 8192), 0, 16383))
    return bytes([0xE0 | ch, v & 0x7F, v >> 7])


def write_midi(path, notes, program, cents, bend_range=2):
    """Type 0 file, one channel per string (muted notes on their own channel).
    A note's pitch path becomes pitch-bend messages on its string's channel,
    every 10 ms along a slope; a bend range other than the default 2
    semitones is set by RPN 0 first."""
    tpq = 480  # 120 bpm: 960 ticks per second
    events = []
    tune = cents / 100.0
    for ch in range(7):
        prog = MUTED_PROGRAM if ch == 6 else program
        events.append((0, 0, bytes([0xC0 | ch, prog - 1])))
        if bend_range != 2:
            for cc, v in ((101, 0), (100, 0), (6, bend_range), (38, 0), (101, 127), (100, 127)):
                events.append((0, 0, bytes([0xB0 | ch, cc, v])))
        events.append((0, 1, _bend_message(ch, tune, bend_range)))
    for n in notes:
        ch = 6 if n.muted else n.string
        if bend_range != 2:  # the string's previous path ends here
            events.append((int(round(n.onset * 960)), 1, _bend_message(ch, tune, bend_range)))
        events.append((int(round(n.onset * 960)), 3, bytes([0x90 | ch, n.pitch, n.velocity])))
        events.append((int(round(n.offset * 960)), 2, bytes([0x80 | ch, n.pitch, 0])))
        if n.bends:
            last = None
            ticks = np.arange(int(round(n.onset * 960)), int(round(n.offset * 960)))
            for tick, v in zip(ticks, n.offset_at(ticks / 960.0)):
                if last is None or abs(v - last) > 0.02:
                    events.append((int(tick), 4, _bend_message(ch, tune + float(v), bend_range)))
                    last = v
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    now = 0
    for tick, _, data in events:
        track += _varlen(tick - now) + data
        now = tick
    track += _varlen(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big") + tpq.to_bytes(2, "big"))
        f.write(b"MTrk" + len(track).to_bytes(4, "big") + bytes(track))


def render_fluid(notes, program, cents, sample_rate, seconds, tmpdir, bend_range=2):
    mid = os.path.join(tmpdir, "clip.mid")
    wav = os.path.join(tmpdir, "clip.wav")
    write_midi(mid, notes, program, cents, bend_range)
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", str(sample_rate),
                    "-F", wav, SOUNDFONT, mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with wave.open(wav, "rb") as w:
        ch = w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float64) / 32768.0
    audio = data.reshape(-1, ch).mean(axis=1)
    total = int(seconds * sample_rate)
    out = np.zeros(total)
    out[:min(total, len(audio))] = audio[:total]
    return out


# ------------------------------------------------------- plucked string

def _phase_delay(b, a, w):
    _, h = signal.freqz(b, a, worN=[w])
    return -np.angle(h[0]) / w


def pluck(f0, duration, sample_rate, rng, voice):
    """One plucked-string note (Karplus-Strong with a 3-tap loss and
    interpolation filter and a first-order all-pass for stiffness)."""
    ring = voice["release"] * 6
    n = int((duration + ring) * sample_rate)
    period = sample_rate / f0
    w0 = 2 * np.pi * f0 / sample_rate
    rho = voice["brightness_rho"]
    ap = voice["stiffness"]
    ap_b, ap_a = [ap, 1.0], [1.0, ap]
    t60 = voice["t60"] * (1.0 if not voice["muted"] else 0.08) * (82.0 / f0) ** 0.35
    g = 10.0 ** (-3.0 / (t60 * f0))
    if voice["muted"]:
        rho = min(0.5, rho + 0.25)
    frac = 0.5
    for _ in range(3):
        loss = np.convolve([1 - rho, rho], [1 - frac, frac])
        fixed = _phase_delay(loss, [1.0], w0) + _phase_delay(ap_b, ap_a, w0)
        want = period - fixed
        dint = int(np.floor(want))
        frac = float(np.clip(frac + (want - dint) - frac, 0.0, 0.999))
    loss = np.convolve([1 - rho, rho], [1 - frac, frac]) * g
    # y (1 + ap z^-1) = x (1 + ap z^-1) + z^-D (ap + z^-1) loss(z) y
    fb = np.convolve([ap, 1.0], loss)
    den = np.zeros(dint + len(fb) + 1)
    den[0] = 1.0
    den[1] += ap
    den[dint:dint + len(fb)] -= fb
    num = np.array([1.0, ap])
    # Excitation: one period of noise, softened by the pick's hardness, with
    # the comb of the pick position along the string.
    exc_len = max(dint, 2)
    x = rng.uniform(-1, 1, exc_len)
    hard = voice["hardness"]
    x = signal.lfilter([1 - hard], [1, -hard], x)
    pos = max(1, int(round(voice["pick_position"] * exc_len)))
    x = x - np.concatenate([np.zeros(pos), x[:-pos]])
    exc = np.zeros(n)
    exc[:exc_len] = x
    y = signal.lfilter(num, den, exc)
    # The player's finger damps the string at the note's end.
    off = int(duration * sample_rate)
    if off < n:
        y[off:] *= np.exp(-np.arange(n - off) / (voice["release"] * sample_rate))
    peak = np.max(np.abs(y)) + 1e-9
    return y / peak


def moving_pluck(nt, f0, sample_rate, rng, voice):
    """A plucked string whose speaking length follows the note's pitch path:
    the string is rendered at its first pitch and read back at a rate of
    2^(semitones / 12), so every partial moves with the fundamental, as when
    the loop's delay shrinks or grows; a hammer-on or slide changes the rate
    without a new excitation. The loop's losses scale with the rate too (a
    shorter string decays faster), which is what a fret does."""
    duration = nt.offset - nt.onset
    fastest = 2.0 ** (max(0.0, max(b[1] for b in nt.bends)) / 12.0)
    y = pluck(f0, duration * fastest + 0.05, sample_rate, rng, voice)
    t = nt.onset + np.arange(len(y)) / sample_rate
    rate = 2.0 ** (nt.offset_at(t) / 12.0)
    position = np.concatenate([[0.0], np.cumsum(rate[:-1])])
    position = position[position < len(y) - 1]
    out = np.interp(position, np.arange(len(y)), y)
    off = int(duration * sample_rate)
    if off < len(out):
        out[off:] *= np.exp(-np.arange(len(out) - off) / (voice["release"] * sample_rate))
    return out


def body_filter(audio, sample_rate, rng):
    """A few resonances of a guitar body (peaking biquads)."""
    for lo, hi in ((85, 130), (180, 260), (350, 600), (1800, 3500)):
        f = float(rng.uniform(lo, hi))
        gain_db = float(rng.uniform(0, 10))
        q = float(rng.uniform(1.5, 8))
        audio = signal.lfilter(*_peaking(f, gain_db, q, sample_rate), audio)
    return audio


def _peaking(f, gain_db, q, sr):
    a = 10 ** (gain_db / 40)
    w = 2 * np.pi * f / sr
    alpha = np.sin(w) / (2 * q)
    b = [1 + alpha * a, -2 * np.cos(w), 1 - alpha * a]
    den = [1 + alpha / a, -2 * np.cos(w), 1 - alpha / a]
    return np.array(b) / den[0], np.array(den) / den[0]


def render_pluck(notes, cents, sample_rate, seconds, rng):
    total = int(seconds * sample_rate)
    out = np.zeros(total + int(sample_rate * 4))
    string_kind = rng.random()  # nylon-like, steel, electric
    base = {
        "t60": float(rng.uniform(1.0, 6.0)),
        "stiffness": float(-rng.uniform(0.0, 0.5) if string_kind > 0.3 else -rng.uniform(0, 0.1)),
        "brightness_rho": float(rng.uniform(0.05, 0.45)),
        "hardness": float(rng.uniform(0.0, 0.85)),
        "release": float(rng.uniform(0.01, 0.06)),
    }
    scale = 2.0 ** (cents / 1200.0)
    for nt in notes:
        voice = dict(base)
        voice["pick_position"] = float(rng.uniform(0.06, 0.35))
        voice["muted"] = nt.muted
        voice["brightness_rho"] = float(np.clip(base["brightness_rho"] + rng.uniform(-0.05, 0.05), 0.02, 0.5))
        f0 = 440.0 * 2 ** ((nt.pitch - 69) / 12.0) * scale
        if nt.bends:
            y = moving_pluck(nt, f0, sample_rate, rng, voice)
        else:
            y = pluck(f0, nt.offset - nt.onset, sample_rate, rng, voice)
        amp = (nt.velocity / 127.0) ** 1.5
        start = int(nt.onset * sample_rate)
        end = min(len(out), start + len(y))
        out[start:end] += amp * y[:end - start]
    out = body_filter(out, sample_rate, rng)
    return out[:total]


# ---------------------------------------------------------- augmentation

def augment(audio, sample_rate, rng):
    x = audio
    # EQ: shelves and band edges of pickups, amps and microphones.
    if rng.random() < 0.7:
        x = signal.lfilter(*_shelf(float(rng.uniform(100, 500)), float(rng.uniform(-10, 10)), sample_rate, low=True), x)
    if rng.random() < 0.7:
        x = signal.lfilter(*_shelf(float(rng.uniform(1500, 6000)), float(rng.uniform(-10, 10)), sample_rate, low=False), x)
    if rng.random() < 0.3:
        b, a = signal.butter(2, float(rng.uniform(40, 120)) / (sample_rate / 2), "highpass")
        x = signal.lfilter(b, a, x)
    # Overdrive or clipping.
    if rng.random() < 0.3:
        drive = float(10 ** rng.uniform(0.3, 1.5))
        x = x / (np.max(np.abs(x)) + 1e-9)
        x = np.tanh(drive * x) if rng.random() < 0.7 else np.clip(drive * x, -1, 1)
        # cabinet: a steep low-pass
        b, a = signal.butter(4, float(rng.uniform(2500, 6000)) / (sample_rate / 2))
        x = signal.lfilter(b, a, x)
    elif rng.random() < 0.25:
        b, a = signal.butter(2, float(rng.uniform(2500, 8000)) / (sample_rate / 2))
        x = signal.lfilter(b, a, x)
    # Compression: a slow gain follower.
    if rng.random() < 0.3:
        env = signal.lfilter([0.002], [1, -0.998], np.abs(x)) + 1e-4
        ratio = float(rng.uniform(0.3, 0.7))
        x = x * (env / env.max()) ** (ratio - 1.0)
    # Room: exponentially decaying noise.
    if rng.random() < 0.35:
        rt = float(rng.uniform(0.15, 1.2))
        length = int(rt * sample_rate)
        ir = rng.standard_normal(length) * np.exp(-6.9 * np.arange(length) / length)
        ir = ir / np.sqrt(np.sum(ir ** 2)) * float(rng.uniform(0.1, 0.6))
        ir[0] = 1.0
        x = signal.fftconvolve(x, ir)[:len(audio)]
    x = x / (np.max(np.abs(x)) + 1e-9) * 10 ** (float(rng.uniform(-36, -1)) / 20)
    level = np.sqrt(np.mean(x ** 2)) + 1e-9
    # Noise and hum.
    if rng.random() < 0.6:
        noise = rng.standard_normal(len(x))
        if rng.random() < 0.5:  # pink-ish
            noise = signal.lfilter([1], [1, -0.95], noise) * 0.3
        x = x + noise * level * 10 ** (-float(rng.uniform(20, 60)) / 20)
    if rng.random() < 0.25:
        t = np.arange(len(x)) / sample_rate
        mains = 50.0 if rng.random() < 0.5 else 60.0
        hum = sum(np.sin(2 * np.pi * mains * k * t + rng.uniform(0, 6.3)) / k for k in (1, 2, 3, 5))
        x = x + hum * level * 10 ** (-float(rng.uniform(20, 50)) / 20)
    return x


def _shelf(f, gain_db, sr, low):
    a = 10 ** (gain_db / 40)
    w = 2 * np.pi * f / sr
    cw, alpha = np.cos(w), np.sin(w) / 2 * np.sqrt(2)
    sa = 2 * np.sqrt(a) * alpha
    if low:
        b = [a * ((a + 1) - (a - 1) * cw + sa), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - sa)]
        d = [(a + 1) + (a - 1) * cw + sa, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - sa]
    else:
        b = [a * ((a + 1) + (a - 1) * cw + sa), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - sa)]
        d = [(a + 1) - (a - 1) * cw + sa, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - sa]
    return np.array(b) / d[0], np.array(d) / d[0]


def noise_bursts(length, sample_rate, rng):
    """Pick scrapes and knocks without a pitch: audio that must give no note."""
    out = np.zeros(length)
    for _ in range(int(rng.integers(0, 4))):
        n = int(rng.uniform(0.01, 0.25) * sample_rate)
        start = int(rng.integers(0, max(1, length - n)))
        burst = rng.standard_normal(n) * np.exp(-np.arange(n) / (n / 4))
        b, a = signal.butter(2, [float(rng.uniform(300, 2000)) / (sample_rate / 2), float(rng.uniform(4000, 12000)) / (sample_rate / 2)], "bandpass")
        out[start:start + n] += signal.lfilter(b, a, burst) * float(rng.uniform(0.02, 0.3))
    return out


# ------------------------------------------------------------------ main

def make_clip(index, seed, tmpdir, seconds=CLIP_SECONDS, articulations=False):
    rng = np.random.default_rng([seed, index])
    sample_rate = 44100 if rng.random() < 0.6 else 48000
    cents = float(rng.uniform(-30, 30))
    notes = make_phrase(rng, seconds)
    if articulations:
        # A stream of its own: the phrase, timbre and augmentation draws
        # stay those of the same clip without articulations.
        notes = articulate(notes, np.random.default_rng([seed, index, 1]))
    if rng.random() < 0.08:
        notes = []  # a noise-only clip
    source = "fluid" if rng.random() < 0.55 else "pluck"
    if source == "fluid":
        program = int(rng.choice(GUITAR_PROGRAMS))
        audio = render_fluid(notes, program, cents, sample_rate, seconds, tmpdir, BEND_RANGE if articulations else 2)
    else:
        audio = render_pluck(notes, cents, sample_rate, seconds, rng)
    if np.max(np.abs(audio)) > 0:
        audio = audio / np.max(np.abs(audio))
    audio = audio + noise_bursts(len(audio), sample_rate, rng)
    audio = augment(audio, sample_rate, rng)
    fe = features.FrontEnd(sample_rate)
    frames = fe.frames(audio)
    if articulations:  # a fourth column: whether the part starts with an onset
        table = np.array(label_rows(notes), dtype=np.float64).reshape(-1, 4)
    else:
        table = np.array([[n.onset, n.offset, n.pitch] for n in notes], dtype=np.float64).reshape(-1, 3)
    return frames.astype(np.float16), table, sample_rate, fe.hop, source


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--minutes", type=float, default=45.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--clip-seconds", type=float, default=CLIP_SECONDS)
    ap.add_argument("--part", type=int, default=0, help="this process makes clips i with i %% parts == part")
    ap.add_argument("--parts", type=int, default=1)
    ap.add_argument("--articulations", action="store_true",
                    help="hammer-ons, pull-offs, slides, bends and vibrato in the phrases")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    count = int(np.ceil(args.minutes * 60 / args.clip_seconds))
    started = time.time()
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(args.part, count, args.parts):
            path = os.path.join(args.out, "clip%05d.npz" % i)
            if os.path.exists(path):
                continue  # resume
            frames, table, sr, hop, source = make_clip(i, args.seed, tmp, args.clip_seconds, args.articulations)
            np.savez(path + ".tmp.npz", frames=frames, notes=table, sample_rate=sr, hop=hop)
            os.replace(path + ".tmp.npz", path)
            print("clip %d/%d  %s %d Hz  %d notes  %.0f s" % (i + 1, count, source, sr, len(table), time.time() - started), flush=True)


if __name__ == "__main__":
    main()
