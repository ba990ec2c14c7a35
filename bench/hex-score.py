#!/usr/bin/python3
"""Per-string note F1 of a transcriber on six-channel recordings.

Reads the NAME.wav + NAME.csv pairs that bench/hex-phrases.py writes (truth
header onset_s,offset_s,midi_note,string), cuts every recording into its six
channels, runs the transcriber command on each channel alone ({in}: a mono
WAV, {out}: the MIDI file to write) and scores each string's notes against
that string's truth with the evaluation harness's matching (onset within
50 ms, pitch within 50 cents). A string without a single true note in a file
carries only its neighbours' bleed there: every note written on it is
counted as a note made of bleed.

  bench/hex-score.py --dir /tmp/hex --transcriber \\
      'build/tools/cordivox-transcribe --quiet --tracker refined --mode mono {in} {out}'

With --hex the command gets the six-channel recording itself ({in}) and
writes one MIDI file in which string s plays on channel BASE + s - 1
(wrapping within 16; BASE from --base-channel):

  bench/hex-score.py --dir /tmp/hex --hex --transcriber \\
      'build/bench/cordivox_hexrun --tracker refined {in} {out}'
"""

import argparse
import csv
import os
import shlex
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
NUM_STRINGS = 6


def load_truth(path):
    """{string: [(onset, offset, note)]}."""
    truth = {s: [] for s in range(1, NUM_STRINGS + 1)}
    with open(path, newline="") as fh:
        for row in csv.DictReader(fh):
            truth[int(row["string"])].append((float(row["onset_s"]), float(row["offset_s"]), float(row["midi_note"])))
    return truth


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--dir", required=True, help="folder of six-channel NAME.wav + NAME.csv")
    ap.add_argument("--transcriber", required=True, help="shell command with {in} (mono WAV) and {out} (MIDI)")
    ap.add_argument("--eval", default=os.path.join(HERE, "..", "..", "shared", "eval"), help="the evaluation harness")
    ap.add_argument("--hex", action="store_true", help="the command reads the six-channel file and writes per-string channels")
    ap.add_argument("--base-channel", type=int, default=1, help="with --hex: the channel of string 1 (1 ... 16)")
    ap.add_argument("--onset-tolerance", type=float, default=0.05)
    ap.add_argument("--pitch-tolerance", type=float, default=50.0)
    args = ap.parse_args(argv)

    sys.path.insert(0, args.eval)
    import score  # noqa: E402
    import smf  # noqa: E402
    import wavio  # noqa: E402

    names = sorted(n[:-4] for n in os.listdir(args.dir) if n.endswith(".wav"))
    per_string = {s: {"tp": 0, "n_ref": 0, "n_est": 0} for s in range(1, NUM_STRINGS + 1)}
    bleed_notes, bleed_strings = 0, 0
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for name in names:
            x, rate = wavio.read(os.path.join(args.dir, name + ".wav"))
            if x.shape[1] != NUM_STRINGS:
                sys.exit("%s: %d channels, expected %d" % (name, x.shape[1], NUM_STRINGS))
            truth = load_truth(os.path.join(args.dir, name + ".csv"))
            duration = x.shape[0] / rate
            mid = os.path.join(tmp, "out.mid")

            def transcribe(wav):
                if os.path.exists(mid):
                    os.remove(mid)
                cmd = args.transcriber.replace("{in}", shlex.quote(wav)).replace("{out}", shlex.quote(mid))
                subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL)
                return smf.read_notes(mid, end_time=duration)

            if args.hex:
                all_notes = transcribe(os.path.join(args.dir, name + ".wav"))
            for s in range(1, NUM_STRINGS + 1):
                if args.hex:
                    channel = (args.base_channel - 1 + s - 1) % 16  # as the file stores it, 0 ... 15
                    est = [n for n in all_notes if n[4] == channel]
                else:
                    wav = os.path.join(tmp, "in.wav")
                    wavio.write_pcm16(wav, x[:, s - 1], rate)
                    est = transcribe(wav)
                ref = truth[s]
                ref_int = np.array([(a, b) for a, b, _ in ref], dtype=float).reshape(-1, 2)
                ref_pitch = np.array([p for *_, p in ref], dtype=float)
                est_int = np.array([(a, max(b, a + score.MIN_NOTE_S)) for a, b, *_ in est], dtype=float).reshape(-1, 2)
                est_pitch = np.array([n[2] for n in est], dtype=float)
                c = score.score_notes(ref_int, ref_pitch, est_int, est_pitch, args.onset_tolerance, args.pitch_tolerance)
                if not ref:
                    bleed_notes += len(est)
                    bleed_strings += 1
                per_string[s]["tp"] += c["tp_note"]
                per_string[s]["n_ref"] += c["n_ref"]
                per_string[s]["n_est"] += c["n_est"]
                rows.append((name, s, c["n_ref"], c["n_est"], c["tp_note"]))

    def f1(c):
        p = c["tp"] / c["n_est"] if c["n_est"] else 0.0
        r = c["tp"] / c["n_ref"] if c["n_ref"] else 0.0
        return 2 * p * r / (p + r) if p + r else 0.0

    print("| string | true notes | written | matched | note F1 |")
    print("|---|---|---|---|---|")
    total = {"tp": 0, "n_ref": 0, "n_est": 0}
    for s in range(1, NUM_STRINGS + 1):
        c = per_string[s]
        for k in total:
            total[k] += c[k]
        if c["n_ref"]:
            print("| %d | %d | %d | %d | %.3f |" % (s, c["n_ref"], c["n_est"], c["tp"], f1(c)))
    print("| all | %d | %d | %d | %.3f |" % (total["n_ref"], total["n_est"], total["tp"], f1(total)))
    if bleed_strings:
        print("\nnotes written on %d channels that carry bleed alone: %d" % (bleed_strings, bleed_notes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
