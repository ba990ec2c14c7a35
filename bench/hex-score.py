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

Each string's row also gives the median onset error of its matched notes
(written minus true onset, ms). With --why it then sorts every true note
left without a match into what happened to it, and every written note left
without one into what it is (see `why_missed` and `why_extra`).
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


# A written note this much (s) after an unmatched true onset, at its pitch,
# is that note come late; one written earlier at its pitch and still on is
# the previous note carried on through a re-pluck.
LATE_WINDOW_S = 0.25


def why_missed(ref, i, est, matched_est, onset_tol, pitch_tol):
    """What happened to true note i that no written note matched: 'carried on'
    (a written note of its pitch began before and still sounds: a re-pluck
    heard as the ringing note), 'late' (its pitch written up to LATE_WINDOW_S
    after), 'pitch +N' (an unmatched note written within the onset tolerance
    at N semitones from it), or 'nothing'."""
    on, _off, pitch = ref[i]
    same = [n for n in est if abs(100.0 * (n[2] - pitch)) <= pitch_tol]
    if any(n[0] < on - onset_tol and n[1] > on for n in same):
        return "carried on"
    if any(on + onset_tol < n[0] <= on + LATE_WINDOW_S for n in same):
        return "late"
    near = [n for j, n in enumerate(est) if j not in matched_est and abs(n[0] - on) <= onset_tol]
    if near:
        return "pitch %+d" % int(round(min(near, key=lambda n: abs(n[0] - on))[2] - pitch))
    return "nothing"


def why_extra(ref, j, est, matched_ref, onset_tol, pitch_tol):
    """What written note j that matched nothing is: 'pitch +N' (N semitones
    from an unmatched true note within the onset tolerance), 'late' (a true
    note of its pitch began up to LATE_WINDOW_S before), 'split' (within a
    true note of its pitch, not at its start), or 'other'."""
    on, off, pitch = est[j][0], est[j][1], est[j][2]
    near = [r for i, r in enumerate(ref) if i not in matched_ref and abs(r[0] - on) <= onset_tol]
    if near:
        return "pitch %+d" % int(round(pitch - min(near, key=lambda r: abs(r[0] - on))[2]))
    same = [r for r in ref if abs(100.0 * (r[2] - pitch)) <= pitch_tol]
    if any(r[0] + onset_tol < on <= r[0] + LATE_WINDOW_S for r in same):
        return "late"
    if any(r[0] < on < r[1] for r in same):
        return "split"
    return "other"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--dir", required=True, help="folder of six-channel NAME.wav + NAME.csv")
    ap.add_argument("--transcriber", required=True, help="shell command with {in} (mono WAV) and {out} (MIDI)")
    ap.add_argument("--eval", default=os.path.join(HERE, "..", "..", "shared", "eval"), help="the evaluation harness")
    ap.add_argument("--hex", action="store_true", help="the command reads the six-channel file and writes per-string channels")
    ap.add_argument("--base-channel", type=int, default=1, help="with --hex: the channel of string 1 (1 ... 16)")
    ap.add_argument("--onset-tolerance", type=float, default=0.05)
    ap.add_argument("--pitch-tolerance", type=float, default=50.0)
    ap.add_argument("--why", action="store_true", help="sort the unmatched true and written notes per string")
    args = ap.parse_args(argv)

    sys.path.insert(0, args.eval)
    import score  # noqa: E402
    import smf  # noqa: E402
    import wavio  # noqa: E402

    names = sorted(n[:-4] for n in os.listdir(args.dir) if n.endswith(".wav"))
    per_string = {s: {"tp": 0, "n_ref": 0, "n_est": 0} for s in range(1, NUM_STRINGS + 1)}
    errors = {s: [] for s in range(1, NUM_STRINGS + 1)}
    missed = {s: {} for s in range(1, NUM_STRINGS + 1)}
    extra = {s: {} for s in range(1, NUM_STRINGS + 1)}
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
                errors[s] += c["onset_errors_ms"]
                if args.why and ref:
                    pairs = score._match(ref_int, ref_pitch, est_int, est_pitch, args.onset_tolerance,
                                         args.pitch_tolerance, None)
                    m_ref, m_est = {i for i, _ in pairs}, {j for _, j in pairs}
                    for i in set(range(len(ref))) - m_ref:
                        k = why_missed(ref, i, est, m_est, args.onset_tolerance, args.pitch_tolerance)
                        missed[s][k] = missed[s].get(k, 0) + 1
                    for j in set(range(len(est))) - m_est:
                        k = why_extra(ref, j, est, m_ref, args.onset_tolerance, args.pitch_tolerance)
                        extra[s][k] = extra[s].get(k, 0) + 1
                per_string[s]["tp"] += c["tp_note"]
                per_string[s]["n_ref"] += c["n_ref"]
                per_string[s]["n_est"] += c["n_est"]
                rows.append((name, s, c["n_ref"], c["n_est"], c["tp_note"]))

    def f1(c):
        p = c["tp"] / c["n_est"] if c["n_est"] else 0.0
        r = c["tp"] / c["n_ref"] if c["n_ref"] else 0.0
        return 2 * p * r / (p + r) if p + r else 0.0

    def median(v):
        return "%.1f" % float(np.median(v)) if v else "–"

    print("| string | true notes | written | matched | note F1 | median onset error, ms |")
    print("|---|---|---|---|---|---|")
    total = {"tp": 0, "n_ref": 0, "n_est": 0}
    for s in range(1, NUM_STRINGS + 1):
        c = per_string[s]
        for k in total:
            total[k] += c[k]
        if c["n_ref"]:
            print("| %d | %d | %d | %d | %.3f | %s |" % (s, c["n_ref"], c["n_est"], c["tp"], f1(c), median(errors[s])))
    print("| all | %d | %d | %d | %.3f | %s |" % (total["n_ref"], total["n_est"], total["tp"], f1(total),
                                                median([e for s in errors for e in errors[s]])))
    if args.why:
        def counts(d):
            return ", ".join("%s %d" % (k, v) for k, v in sorted(d.items(), key=lambda kv: -kv[1])) or "–"
        print("\n| string | true notes unmatched | written notes unmatched |")
        print("|---|---|---|")
        for s in range(1, NUM_STRINGS + 1):
            if per_string[s]["n_ref"]:
                print("| %d | %s | %s |" % (s, counts(missed[s]), counts(extra[s])))
    if bleed_strings:
        print("\nnotes written on %d channels that carry bleed alone: %d" % (bleed_strings, bleed_notes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
