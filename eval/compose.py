#!/usr/bin/python3
"""Writes the evaluation corpus's MIDI files, their truth and its manifest.

    /usr/bin/python3 eval/compose.py [--out eval/corpus] [--seed 36]

Every note is played on a string at a fret of a guitar in standard tuning
(string 1 = high E ... string 6 = low E, frets 0-24, so E2-E6), and each
string sounds one note at a time: a string struck again ends its own note.
A string's notes go on MIDI channel string - 1, so the truth's `string`
column comes from the file itself. The phrases are written out here by hand
(scales, riffs, open and barre chords, strum patterns); the seed only moves
velocities, the spacing of a strum's strings and small timing errors, with
Python's own Mersenne Twister, whose `random()` sequence is the same on
every Python 3. The same seed writes the same bytes.

These phrases are for measuring only: nothing here is ever trained on.
"""

import argparse
import csv
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import midifile  # noqa: E402

# Standard tuning, string 1 (high E) to string 6 (low E), as MIDI notes.
OPEN = {1: 64, 2: 59, 3: 55, 4: 50, 5: 45, 6: 40}
FRETS = 24  # E6, the top of the guitar's range, is string 1's 24th fret

# One tick is one millisecond: 500 ticks per quarter note at 120 bpm.
TICKS_PER_QUARTER = 500
TEMPO_US = 500000

LEAD_IN_MS = 500  # silence before the first note
TAIL_MS = 1500    # after the last note-off, for the release to die away

# GM guitar programs, 0-based as sent in the program change.
NYLON, STEEL, JAZZ, CLEAN, MUTED, OVERDRIVE = 24, 25, 26, 27, 28, 29
PROGRAM_NAMES = {NYLON: "nylon", STEEL: "steel", JAZZ: "jazz", CLEAN: "clean", MUTED: "muted", OVERDRIVE: "overdrive"}

# Chord shapes: string -> fret; strings left out are not played.
OPEN_CHORDS = {
    "E": {6: 0, 5: 2, 4: 2, 3: 1, 2: 0, 1: 0},
    "Em": {6: 0, 5: 2, 4: 2, 3: 0, 2: 0, 1: 0},
    "E7": {6: 0, 5: 2, 4: 0, 3: 1, 2: 0, 1: 0},
    "G": {6: 3, 5: 2, 4: 0, 3: 0, 2: 0, 1: 3},
    "A": {5: 0, 4: 2, 3: 2, 2: 2, 1: 0},
    "Am": {5: 0, 4: 2, 3: 2, 2: 1, 1: 0},
    "C": {5: 3, 4: 2, 3: 0, 2: 1, 1: 0},
    "D": {4: 0, 3: 2, 2: 3, 1: 2},
    "Dm": {4: 0, 3: 2, 2: 3, 1: 1},
}


def barre(shape, fret):
    """Movable shapes with the barre at `fret`: E and Em shapes rooted on
    string 6, A and Am shapes rooted on string 5 (five strings)."""
    f = fret
    return {
        "E": {6: f, 5: f + 2, 4: f + 2, 3: f + 1, 2: f, 1: f},
        "Em": {6: f, 5: f + 2, 4: f + 2, 3: f, 2: f, 1: f},
        "A": {5: f, 4: f + 2, 3: f + 2, 2: f + 2, 1: f},
        "Am": {5: f, 4: f + 2, 3: f + 2, 2: f + 1, 1: f},
    }[shape]


def power(string, fret):
    """Root, fifth and octave on three neighbouring strings."""
    return {string: fret, string - 1: fret + 2, string - 2: fret + 2}


def finger(pitch, position):
    """String and fret for `pitch` with the hand at `position`: the lowest
    string whose fret lies in the hand's span (position - 1 .. position + 4),
    else the string whose fret lies nearest to it."""
    choices = [(s, pitch - OPEN[s]) for s in OPEN if 0 <= pitch - OPEN[s] <= FRETS]
    if not choices:
        raise ValueError("MIDI %d is outside the guitar" % pitch)
    inside = [c for c in choices if position - 1 <= c[1] <= position + 4]
    if inside:
        return max(inside)  # the lowest string
    return min(choices, key=lambda c: (abs(c[1] - position), -c[0]))


class Guitar:
    """Notes as a guitar plays them: each string sounds one note at a time."""

    def __init__(self, rng):
        self.rng = rng
        self.notes = []     # [onset_ms, offset_ms or None, string, fret, velocity]
        self.sounding = {}  # string -> index of its sounding note
        self.last = {}      # string -> index of its latest note, sounding or not

    def jitter(self, ms):
        """A player's timing error, uniform within +-ms."""
        return round((2.0 * self.rng.random() - 1.0) * ms)

    def velocity(self, base, spread=8):
        return max(1, min(127, base + round((2.0 * self.rng.random() - 1.0) * spread)))

    def play(self, t, string, fret, velocity, length=None):
        """Strikes `string` at `fret` at t ms; it rings `length` ms, or until
        it is struck again or damped when no length is given."""
        if not 0 <= fret <= FRETS:
            raise ValueError("fret %d" % fret)
        self.damp(t, [string])
        # A note already damped a moment after t (a hand's timing) still ends where this one starts.
        previous = self.last.get(string)
        if previous is not None and self.notes[previous][1] > t:
            self.notes[previous][1] = t
            if t <= self.notes[previous][0]:
                raise ValueError("string %d struck twice at %d ms" % (string, t))
        self.notes.append([t, None if length is None else t + length, string, fret, velocity])
        self.sounding[string] = self.last[string] = len(self.notes) - 1

    def damp(self, t, strings=None):
        """Ends the notes still sounding on `strings` (all by default) at t."""
        for s in list(self.sounding if strings is None else strings):
            i = self.sounding.get(s)
            if i is None:
                continue
            note = self.notes[i]
            if note[1] is None or note[1] > t:
                note[1] = t
            if note[1] <= note[0]:
                raise ValueError("a note on string %d would end before it starts at %d ms" % (s, t))
            del self.sounding[s]

    def change(self, t, shape):
        """The fretting hand takes a new shape at t: every string it leaves
        or frets elsewhere stops sounding."""
        self.damp(t, [s for s in self.sounding if self.notes[self.sounding[s]][3] != shape.get(s)])

    def strum(self, t, shape, down=True, gap=(5, 9), velocity=90, strings=None):
        """Strikes the shape's strings one after another, `gap` ms apart (a
        range), from the low string down or from the high string up; only
        `strings` when given. Returns the time of the last string."""
        played = sorted(s for s in shape if strings is None or s in strings)
        order = played[::-1] if down else played
        for k, s in enumerate(order):
            step = gap[0] + self.rng.random() * (gap[1] - gap[0])
            if k:
                t += round(step)
            self.play(t, s, shape[s], self.velocity(velocity - 3 * k if down else velocity))
        return t

    def line(self, t, pitches_ms, position, velocity=88, overlap=(0, 15), staccato=None):
        """A single line: (pitch, ms to the next note) pairs, fingered at
        `position`; each note is damped when the next one starts (plus an
        overlap of a few ms), or after `staccato` ms. Returns the time after
        the last note."""
        for pitch, step in pitches_ms:
            string, fret = finger(pitch, position)
            start = t + self.jitter(4)
            self.damp_others(start, string, overlap)
            self.play(start, string, fret, self.velocity(velocity),
                      length=None if staccato is None else staccato)
            t += step
        return t

    def damp_others(self, t, string, overlap):
        """Damps every other sounding string a few ms after t (legato overlap)."""
        extra = overlap[0] + round(self.rng.random() * (overlap[1] - overlap[0]))
        for s in [s for s in self.sounding if s != string]:
            note = self.notes[self.sounding[s]]
            if note[1] is not None and note[1] <= t + extra:
                del self.sounding[s]
                continue
            self.damp(t + extra, [s])

    def finish(self, t):
        """Damps everything at t (or where each note already ends)."""
        self.damp(t)
        return [tuple(n) for n in self.notes]


# ---------------------------------------------------------------- the phrases
# Each takes a Guitar and the start time and returns the time after the phrase.

def scale(root, octaves, intervals=(2, 2, 1, 2, 2, 2, 1)):
    out, p = [root], root
    for _ in range(octaves):
        for i in intervals:
            p += i
            out.append(p)
    return out


def m01_scale_positions(g, t):
    """G major over three octaves and back, sixteenths at about 8 notes/s,
    the hand shifting up the neck (positions 2, 7, 12)."""
    notes = scale(43, 3)
    low, mid, high = notes[:12], notes[12:17], notes[17:]
    for part, pos in ((low, 2), (mid, 7), (high, 12)):
        t = g.line(t, [(p, 125) for p in part], pos)
    for part, pos in ((high[::-1][1:], 12), (mid[::-1], 7), (low[::-1], 2)):
        t = g.line(t, [(p, 140) for p in part], pos)
    return g.line(t, [(43, 900)], 2) + 200


def m02_low_riff(g, t):
    """A blues riff on the low strings (E2-C3), eighths and sixteenths,
    open strings ringing into fretted ones."""
    e = 214  # an eighth at 140 bpm
    bar = [(40, e), (40, e), (43, e), (40, e), (45, e), (46, e // 2), (47, e // 2 + e), (40, e)]
    turn = [(47, e), (45, e), (43, e), (40, e), (43, e // 2), (44, e // 2), (45, e), (45, e), (40, e)]
    for phrase in (bar, bar, turn, bar, [(45, e), (45, e), (48, e), (45, e), (50, e), (51, e // 2), (52, e // 2 + e)], turn):
        t = g.line(t, phrase, 0, velocity=95, overlap=(5, 30))
    return g.line(t, [(40, 1200)], 0) + 200


def m03_legato(g, t):
    """Hammer-ons and pull-offs: three or four notes on one string, each
    ending as the next starts (softer than the picked one), across strings 4-2."""
    slurs = [(4, [5, 7, 9, 7]), (3, [4, 6, 7]), (3, [7, 6, 4]), (2, [5, 7, 8, 7, 5]), (4, [7, 9, 10]),
             (3, [9, 7, 6, 4]), (2, [3, 5, 6]), (2, [8, 6, 5, 3]), (3, [2, 4, 5, 4, 2]), (4, [2, 4, 5])]
    for string, frets in slurs:
        step = 150 + round(g.rng.random() * 40)
        for k, fret in enumerate(frets):
            start = t + (g.jitter(3) if k == 0 else 0)
            g.damp_others(start, string, (0, 10))
            g.play(start, string, fret, g.velocity(96 if k == 0 else 72))
            t = start + step
        t += 120
    g.damp(t)
    return t + 200


def m04_repeated(g, t):
    """The same note picked 4-8 times at 6-10 notes/s, short and palm-muted,
    on every string."""
    for string, fret, count, step in ((5, 0, 6, 125), (4, 2, 4, 150), (3, 0, 8, 100), (2, 3, 5, 140),
                                      (1, 5, 6, 110), (1, 10, 4, 160), (6, 5, 7, 120), (2, 13, 5, 130)):
        for _ in range(count):
            g.play(t + g.jitter(3), string, fret, g.velocity(90, 15), length=55 + round(g.rng.random() * 40))
            t += step
        t += 150
    return t + 200


def m05_leaps(g, t):
    """Octave shapes (string 6 with 4, 5 with 3), then leaps of 19-45
    semitones across the neck, E2 to E6."""
    for string, fret in ((6, 3), (6, 5), (5, 3), (6, 0), (5, 7), (6, 8), (5, 5), (5, 0)):
        g.line(t, [(OPEN[string] + fret, 300)], fret)
        high = string - 2
        g.damp_others(t + 300, high, (0, 10))
        g.play(t + 300 + g.jitter(3), high, fret + 2, g.velocity(88))
        t += 650
    leaps = [(40, 350), (64, 350), (45, 350), (72, 350), (50, 350), (79, 350), (43, 350), (88, 700),
             (52, 350), (76, 350), (47, 350), (71, 700)]
    t = g.line(t, leaps, 5)
    g.damp(t)
    return t + 200


def m06_high_lead(g, t):
    """A melody from C5 to E6 on the top strings, up to the 24th fret."""
    melody = [(72, 250), (74, 250), (76, 500), (79, 250), (81, 250), (79, 250), (76, 500), (84, 250),
              (83, 250), (81, 250), (79, 500), (86, 250), (88, 1000), (84, 250), (81, 250), (79, 250),
              (76, 250), (77, 250), (79, 500), (74, 250), (72, 1000)]
    return g.line(t, melody, 17, velocity=84, overlap=(0, 20)) + 300


def m07_dynamics(g, t):
    """A melody from C3 to C5 whose velocity rises from 20 to 127 and falls
    back, with held notes of 1.5-2.5 s (the open low E among them)."""
    melody = [48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62, 60, 57, 55, 52, 48]
    n = len(melody)
    for k, pitch in enumerate(melody):
        level = 20 + round(107 * (1.0 - abs(2.0 * k / (n - 1) - 1.0)))
        string, fret = finger(pitch, 5)
        g.damp_others(t, string, (0, 15))
        g.play(t + g.jitter(3), string, fret, max(1, min(127, level + g.jitter(3))))
        t += 280
    for pitch, ms, vel in ((40, 2500, 100), (55, 1500, 60), (64, 2000, 110)):
        string, fret = finger(pitch, 0)
        g.damp(t)
        g.play(t, string, fret, vel)
        t += ms
    g.damp(t)
    return t + 200


def p11_open_chords(g, t):
    """Open chords of four to six strings, each one slow down-strum
    (strings 10-16 ms apart) held about 1.5 s."""
    for name in ("E", "A", "D", "G", "C", "Em", "Am", "E7", "Dm", "G", "C", "E"):
        last = g.strum(t, OPEN_CHORDS[name], down=True, gap=(10, 16), velocity=92)
        g.damp(last + 1350)
        t += 1500
    return t + 200


def p12_barre_chords(g, t):
    """Barre chords of five and six strings up to the 9th fret, each strummed
    down then up (strings 6-10 ms apart), the up-strum striking the ringing
    strings again."""
    for shape, fret in (("E", 1), ("Am", 2), ("E", 3), ("Am", 3), ("E", 5), ("Am", 5), ("A", 1),
                        ("Em", 2), ("A", 3), ("E", 7), ("Em", 5), ("A", 5)):
        chord = barre(shape, fret)
        g.strum(t, chord, down=True, gap=(6, 10), velocity=96)
        last = g.strum(t + 600, chord, down=False, gap=(6, 10), velocity=80)
        g.damp(last + 520)
        t += 1250
    return t + 200


def p13_strum_pattern(g, t):
    """Down, down-up, up-down-up in eighths at 96 bpm (strings 3-6 ms
    apart): the down-strums take the whole chord, most up-strums the top
    three or four strings while the others ring on; at each change the
    strings the new chord does not use are damped 80 ms later."""
    e = 312
    hits = ((0, True, None), (2, True, None), (3, False, 3), (5, False, 4), (6, True, None), (7, False, None))
    for name in ("G", "C", "D", "Em", "Am", "C", "G", "E"):
        chord = OPEN_CHORDS[name]
        g.damp(t + 80, [s for s in OPEN if s not in chord])
        for eighth, down, top in hits:
            g.strum(t + eighth * e + g.jitter(4), chord, down=down, gap=(3, 6),
                    velocity=94 if down else 78, strings=None if top is None else range(1, top + 1))
        t += 8 * e
    g.damp(t)
    return t + 200


def p14_changes_ringing(g, t):
    """Chord changes with the previous chord ringing: the new chord's strings
    are struck (a string in both chords is struck again), the strings it does
    not use ring on for 150-600 ms before the hand damps them."""
    for name in ("C", "G", "Am", "Em", "F", "C", "Dm", "G", "A", "D", "E", "Am"):
        chord = barre("E", 1) if name == "F" else OPEN_CHORDS[name]
        ring = 150 + round(g.rng.random() * 450)
        g.damp(t + ring, [s for s in OPEN if s not in chord])
        g.strum(t, chord, down=True, gap=(7, 12), velocity=90)
        t += 1400
    g.damp(t)
    return t + 200


def p15_arpeggios(g, t):
    """Let-ring fingerpicking: thumb on the bass string, fingers on strings
    3-1, every string ringing until it is picked again (up to six notes
    sounding); 190 ms between notes."""
    patterns = (("Am", [5, 3, 2, 1, 2, 3, 4, 3]), ("C", [5, 3, 2, 1, 2, 3, 4, 3]),
                ("G", [6, 3, 2, 1, 4, 3, 2, 1]), ("E", [6, 4, 3, 2, 1, 2, 5, 3]),
                ("Dm", [4, 3, 2, 1, 2, 3, 2, 1]), ("Am", [5, 4, 3, 2, 1, 2, 3, 4]),
                ("E7", [6, 4, 3, 2, 5, 3, 2, 1]), ("Am", [5, 3, 2, 1, 2, 3, 2, 1]))
    for name, strings in patterns:
        chord = OPEN_CHORDS[name]
        g.change(t, chord)
        for s in strings:
            g.play(t + g.jitter(4), s, chord[s], g.velocity(70 if s <= 3 else 82))
            t += 190
    g.damp(t + 400)
    return t + 600


def p16_power_chords(g, t):
    """Power chords (root, fifth, octave) on the low strings in eighths and
    held, strings 4-6 ms apart, damped between hits."""
    riff = [((6, 0), 250, 200), ((6, 0), 250, 200), ((6, 3), 500, 450), ((6, 5), 250, 200), ((6, 5), 250, 200),
            ((6, 3), 500, 450), ((5, 0), 250, 200), ((5, 3), 250, 200), ((5, 5), 750, 700), ((6, 8), 250, 200),
            ((6, 7), 250, 200), ((6, 5), 500, 450), ((6, 0), 1000, 950)]
    for _ in range(2):
        for (string, fret), step, held in riff:
            g.strum(t, power(string, fret), down=True, gap=(4, 6), velocity=100)
            g.damp(t + held)
            t += step
    return t + 200


def p17_bass_and_chord(g, t):
    """Alternating bass and chord: the thumb on the root, then the top three
    strings as one quick strum, then the other bass string and the strum again."""
    for name, bass in (("C", (5, 4)), ("G", (6, 4)), ("Am", (5, 4)), ("E", (6, 5)), ("D", (4, 5)),
                       ("A", (5, 6)), ("Dm", (4, 5)), ("E7", (6, 5))):
        chord = OPEN_CHORDS[name]
        second = dict(chord)
        if bass[1] not in chord:  # an alternate bass the shape does not hold: the open string
            second[bass[1]] = 0
        g.change(t, second)
        top = (1, 2, 3)
        for b in bass:
            g.play(t + g.jitter(3), b, second[b], g.velocity(92))
            g.strum(t + 300, chord, down=True, gap=(3, 6), velocity=78, strings=top)
            t += 600
    g.damp(t)
    return t + 200


# name, program, sample rate, peak dBFS, phrase
FILES = [
    ("mono/01_scale_positions_clean", CLEAN, 44100, -3.5, m01_scale_positions),
    ("mono/02_low_riff_nylon", NYLON, 44100, -4.5, m02_low_riff),
    ("mono/03_legato_jazz", JAZZ, 48000, -5.0, m03_legato),
    ("mono/04_repeated_muted", MUTED, 44100, -3.0, m04_repeated),
    ("mono/05_leaps_octaves_overdrive", OVERDRIVE, 48000, -4.0, m05_leaps),
    ("mono/06_high_lead_steel", STEEL, 44100, -5.5, m06_high_lead),
    ("mono/07_dynamics_clean", CLEAN, 44100, -3.0, m07_dynamics),
    ("poly/11_open_chords_steel", STEEL, 44100, -3.5, p11_open_chords),
    ("poly/12_barre_up_down_clean", CLEAN, 48000, -4.0, p12_barre_chords),
    ("poly/13_strum_pattern_nylon", NYLON, 48000, -3.0, p13_strum_pattern),
    ("poly/14_changes_ringing_jazz", JAZZ, 44100, -4.5, p14_changes_ringing),
    ("poly/15_arpeggio_ring_clean", CLEAN, 44100, -5.0, p15_arpeggios),
    ("poly/16_power_chords_overdrive", OVERDRIVE, 44100, -4.0, p16_power_chords),
    ("poly/17_bass_and_chord_steel", STEEL, 48000, -3.5, p17_bass_and_chord),
]


def compose(name, seed):
    """The notes of one file: [(onset_ms, offset_ms, string, fret, velocity)]."""
    phrase = next(f[4] for f in FILES if f[0] == name)
    # One generator per file, seeded by the seed and the file's name, so a
    # phrase changed or added leaves the other files as they were.
    g = Guitar(random.Random("%d/%s" % (seed, name)))
    end = phrase(g, LEAD_IN_MS)
    return sorted(g.finish(end)), end


def write_file(out, name, program, seed):
    notes, _end = compose(name, seed)
    end = max(off for _on, off, *_ in notes) + TAIL_MS
    path = os.path.join(out, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    midifile.write_notes(path + ".mid", [(on, off, OPEN[s] + f, s - 1, v) for on, off, s, f, v in notes],
                         {s - 1: program for s in OPEN}, TICKS_PER_QUARTER, TEMPO_US, end_tick=end)
    with open(path + ".csv", "w") as fh:
        fh.write("onset_s,offset_s,midi_note,string\n")
        for on, off, s, f, _v in notes:
            fh.write("%.3f,%.3f,%d,%d\n" % (on / 1000.0, off / 1000.0, OPEN[s] + f, s))
    return notes, end


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(HERE, "corpus"), help="folder to write (default %(default)s)")
    ap.add_argument("--seed", type=int, default=36, help="default %(default)s")
    args = ap.parse_args(argv)
    rows = []
    for name, program, rate, peak, phrase in FILES:
        notes, end = write_file(args.out, name, program, args.seed)
        seconds = end / 1000.0
        rows.append([name + ".mid", program, rate, "%.1f" % peak, "%.3f" % seconds, len(notes),
                     " ".join(phrase.__doc__.split())])
    with open(os.path.join(args.out, "manifest.csv"), "w", newline="") as fh:
        out = csv.writer(fh, lineterminator="\n")
        out.writerow(["file", "program", "sample_rate", "peak_dbfs", "seconds", "notes", "what"])
        out.writerows(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
