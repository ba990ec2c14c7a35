#!/usr/bin/env python3
"""Six-string recordings with the strings' levels spread, and the plucks "Calibrate" hears.

From the phrases bench/hex-phrases.py wrote (NAME.wav + NAME.csv, and the
levels it printed for each, in its log), writes three folders for
bench/hex-score.py --hex:

  matched/  every string at the same level: each channel's level from the log
            undone, and HEADROOM_DB taken off all six so the spread fits 16 bits
  spread/   matched/ with the strings' levels spread by --gains (dB, string 1 first)
  plucks/   per phrase, one hard pluck per string (string 1 first, PLUCK_GAP_S
            apart) on the phrase's guitar, through the same pickup, bleed and
            spread: what a player plucks when "Calibrate" listens

For each pluck file, build/bench/cordivox_calibrate prints the trims; this
script stores them beside the spread phrase as NAME.wav.trims, so that
hex-score.py's command can read them:

  bench/hex-trims.py --phrases DIR --log DIR.log --out OUT
  bench/hex-score.py --dir OUT/spread --hex --transcriber \\
      'build/tools/cordivox-transcribe --quiet --string-trims "$(cat {in}.trims)" {in} {out}'
"""

import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "shared", "eval"))
import wavio  # noqa: E402

found = importlib.util.spec_from_file_location("hexphrases", os.path.join(HERE, "hex-phrases.py"))
hexphrases = importlib.util.module_from_spec(found)
found.loader.exec_module(hexphrases)

# Taken off every string in matched/ and spread/, so a string raised by the
# largest gain stays under full scale in a 16-bit file.
HEADROOM_DB = 12.0
# The plucks: each string at this fret, this long, this far apart.
PLUCK_FRET = 5
PLUCK_LENGTH_S = 0.5
PLUCK_GAP_S = 0.7
PLUCK_VELOCITY = 120


def phrase_levels(log):
    """{name: [six levels in dB]} from hex-phrases.py's output."""
    levels = {}
    with open(log) as f:
        for line in f:
            m = re.match(r"(\S+): \d+ notes, levels ([-0-9. ]+) dB", line)
            if m:
                levels[m.group(1)] = [float(v) for v in m.group(2).split()]
    return levels


def plucks(program, gains_db, rate, sf2, tmp):
    """One pluck per string through the pickup, the bleed and the spread."""
    seconds = 0.3 + PLUCK_GAP_S * hexphrases.NUM_STRINGS + 0.8
    strings = np.zeros((hexphrases.NUM_STRINGS, int(seconds * rate)))
    for s in range(hexphrases.NUM_STRINGS):
        onset = 0.3 + PLUCK_GAP_S * s
        note = hexphrases.OPEN_NOTES[s] + PLUCK_FRET
        part = [(onset, onset + PLUCK_LENGTH_S, note, s + 1, PLUCK_VELOCITY, None)]
        strings[s] = hexphrases.pickup_tone(hexphrases.render_string(part, program, rate, seconds, sf2, tmp), rate)
    out = hexphrases.mix(strings, -20.0, gains_db)
    return out * 10 ** (-3.0 / 20.0) / max(np.abs(out).max(), 1e-9)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--phrases", required=True, help="hex-phrases.py's folder")
    ap.add_argument("--log", required=True, help="hex-phrases.py's output, with each phrase's levels")
    ap.add_argument("--out", required=True)
    ap.add_argument("--gains", default="10,3,-4,-10,-2,6", help="the spread, dB, string 1 first")
    ap.add_argument("--calibrate", default=os.path.join(HERE, "..", "build", "bench", "cordivox_calibrate"))
    ap.add_argument("--soundfont", default="/usr/share/sounds/sf2/FluidR3_GM.sf2")
    args = ap.parse_args(argv)

    gains = [float(g) for g in args.gains.split(",")]
    assert len(gains) == hexphrases.NUM_STRINGS
    levels = phrase_levels(args.log)
    for sub in ("matched", "spread", "plucks"):
        os.makedirs(os.path.join(args.out, sub), exist_ok=True)

    with tempfile.TemporaryDirectory() as tmp:
        for index, name in enumerate(sorted(levels)):
            x, rate = wavio.read(os.path.join(args.phrases, name + ".wav"))
            matched = x * 10 ** ((-np.array(levels[name]) - HEADROOM_DB) / 20.0)
            spread = matched * 10 ** (np.array(gains) / 20.0)
            for sub, y in (("matched", matched), ("spread", spread)):
                assert np.abs(y).max() < 1.0, "%s/%s clips" % (sub, name)
                hexphrases.write_wav(os.path.join(args.out, sub, name + ".wav"), y.T, rate)
                shutil.copy(os.path.join(args.phrases, name + ".csv"), os.path.join(args.out, sub, name + ".csv"))

            # The phrase's guitar: hex-phrases.py picks the program by the phrase's index.
            program = hexphrases.PROGRAMS[index % len(hexphrases.PROGRAMS)]
            pluck_wav = os.path.join(args.out, "plucks", name + ".wav")
            hexphrases.write_wav(pluck_wav, plucks(program, gains, rate, args.soundfont, tmp), rate)
            trims = subprocess.run([args.calibrate, pluck_wav], check=True, capture_output=True, text=True)
            sys.stderr.write(trims.stderr)
            with open(os.path.join(args.out, "spread", name + ".wav.trims"), "w") as f:
                f.write(trims.stdout)
            print("%s: trims %s" % (name, trims.stdout.strip()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
