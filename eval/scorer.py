#!/usr/bin/python3
"""Scores written notes against true ones, on mir_eval.

    /usr/bin/python3 eval/scorer.py --corpus DIR --midi DIR [--json FILE]

scores MIDI files already written for a corpus (DIR/…/NAME.wav with its truth
NAME.csv beside it; the MIDI as MIDI/…/NAME.mid, or MIDI/…__NAME.mid as
../shared/eval/score.py --keep-midi names them) and prints a row per file and
per folder. eval/evaluate.py runs the transcriber and uses the same functions.

What counts (the figures docs/PERFORMANCE.md reports):
- a written note matches a true note when its onset lies within 50 ms and its
  pitch within 50 cents; offsets are ignored; each true note matches at most
  one written note (mir_eval.transcription.match_notes, offset_ratio=None).
  F1 from pooled counts: precision over written notes, recall over true ones.
- notes written per true note: written / true.
- octave errors: among the notes left unmatched, a written note 12 semitones
  above or below a true note, then 24, with the onset within 50 ms; each
  note counted once (one error, not a miss plus a ghost).
- onset error: written minus true onset of the matched notes, ms, median.
- felt latency: in time order, each true note takes the earliest written note
  of its pitch (within 50 cents) starting from 50 ms before to 250 ms after
  its onset that no earlier true note took: however late, as a player hears
  it. Counted from the audible attack (the truth's `attack_s` column, or the
  first sample at -20 dB of the note's peak in the recording) and split by
  the true note's register: E2-B2, C3-B3, C4 and up.
- whole strums: true notes whose onsets follow each other within 40 ms form a
  strum; one of five or six notes is whole when every note of it matched
  and no other note of one of its pitches was written during it (+-50 ms).
"""

import argparse
import csv
import json
import os
import sys

import numpy as np
import mir_eval.transcription
import scipy.io.wavfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
import midifile  # noqa: E402
from registers import REGISTERS, attack_offsets_ms  # noqa: E402

ONSET_TOLERANCE_S = 0.05
PITCH_TOLERANCE_CENTS = 50.0
# How late a written note may come and still be the one a player hears for a true note.
FELT_WINDOW_S = 0.25
# Octave errors: the written note this many semitones off, tried in this order.
OCTAVE_SHIFTS = (12, -12, 24, -24)
# True onsets closer than this to the previous one belong to the same strum.
STRUM_GAP_S = 0.04
# The strums the whole-strum figure counts: five- and six-note chords.
STRUM_MIN_NOTES = 5

REGISTER_NAMES = [r[0] for r in REGISTERS]


class Truth:
    """True notes of one file: intervals (n, 2) in s, MIDI pitches, and where
    known the string and the audible attack (s)."""

    def __init__(self, intervals, pitch, string=None, attack=None):
        self.intervals, self.pitch, self.string, self.attack = intervals, pitch, string, attack


def load_truth(path):
    """A truth CSV: a header naming onset_s, offset_s, midi_note and optionally
    string and attack_s; or rows of those first three columns without one."""
    with open(path, newline="") as fh:
        rows = [r for r in csv.reader(fh) if r and r[0].strip()]
    header = ["onset_s", "offset_s", "midi_note"]
    if rows and not rows[0][0].strip()[:1].isdigit():
        header, rows = [h.strip() for h in rows[0]], rows[1:]
    for need in ("onset_s", "offset_s", "midi_note"):
        if need not in header:
            raise ValueError("%s: no %s column" % (path, need))
    table = {name: np.array([float(r[k]) for r in rows]) for k, name in enumerate(header) if name}
    order = np.argsort(table["onset_s"], kind="stable")
    intervals = np.stack([table["onset_s"][order], table["offset_s"][order]], axis=1).reshape(-1, 2)
    if np.any(intervals[:, 1] <= intervals[:, 0]):
        raise ValueError("%s: a note that does not end after it starts" % path)
    return Truth(intervals, table["midi_note"][order],
                 table["string"][order].astype(int) if "string" in table else None,
                 table["attack_s"][order] if "attack_s" in table else None)


def read_audio(path):
    """A WAV file as (mono float samples, rate)."""
    rate, data = scipy.io.wavfile.read(path)
    if data.dtype.kind in "iu":
        data = data.astype(np.float64) / float(np.iinfo(data.dtype).max)
    return (data.mean(axis=1) if data.ndim > 1 else data).astype(np.float64), rate


def load_estimate(path, end_s):
    """Written notes of a MIDI file (none when it is missing): intervals, pitches."""
    notes = midifile.read_notes(path, end_s) if path and os.path.isfile(path) else []
    return (np.array([(n[0], n[1]) for n in notes], dtype=float).reshape(-1, 2),
            np.array([n[2] for n in notes], dtype=float))


def hz(midi):
    return 440.0 * 2.0 ** ((np.asarray(midi, dtype=float) - 69.0) / 12.0)


def match(ref_int, ref_pitch, est_int, est_pitch):
    """(true index, written index) pairs: onset within 50 ms, pitch within 50 cents."""
    if len(ref_int) == 0 or len(est_int) == 0:
        return []
    return mir_eval.transcription.match_notes(ref_int, hz(ref_pitch), est_int, hz(est_pitch),
                                              onset_tolerance=ONSET_TOLERANCE_S,
                                              pitch_tolerance=PITCH_TOLERANCE_CENTS, offset_ratio=None)


def octave_errors(ref_int, ref_pitch, est_int, est_pitch, matched):
    """(true index, written index, semitones) of the octave errors among the
    notes `matched` left alone."""
    ref_left = np.array(sorted(set(range(len(ref_int))) - {i for i, _ in matched}), dtype=int)
    est_left = np.array(sorted(set(range(len(est_int))) - {j for _, j in matched}), dtype=int)
    found = []
    for shift in OCTAVE_SHIFTS:
        pairs = match(ref_int[ref_left], ref_pitch[ref_left], est_int[est_left], est_pitch[est_left] - shift)
        found += [(int(ref_left[i]), int(est_left[j]), shift) for i, j in pairs]
        ref_left = np.delete(ref_left, [i for i, _ in pairs])
        est_left = np.delete(est_left, [j for _, j in pairs])
    return found


def felt_delays(ref_int, ref_pitch, est_int, est_pitch):
    """(true index, ms from the true onset) of every true note a written note
    answered within the felt window, earliest first, each written note once."""
    out, used = [], np.zeros(len(est_int), dtype=bool)
    est_on = est_int[:, 0] if len(est_int) else np.zeros(0)
    for i in np.argsort(ref_int[:, 0], kind="stable") if len(ref_int) else []:
        delay = est_on - ref_int[i, 0]
        ok = (~used & (delay >= -ONSET_TOLERANCE_S) & (delay <= FELT_WINDOW_S)
              & (np.abs(100.0 * (est_pitch - ref_pitch[i])) <= PITCH_TOLERANCE_CENTS))
        if ok.any():
            j = int(np.flatnonzero(ok)[np.argmin(est_on[ok])])
            used[j] = True
            out.append((int(i), 1000.0 * delay[j]))
    return out


def strums(ref_int):
    """Index lists of the true notes that form strums of STRUM_MIN_NOTES or more."""
    order = np.argsort(ref_int[:, 0], kind="stable")
    groups, current = [], []
    for i in order:
        if current and ref_int[i, 0] - ref_int[current[-1], 0] > STRUM_GAP_S:
            groups.append(current)
            current = []
        current.append(int(i))
    if current:
        groups.append(current)
    return [g for g in groups if len(g) >= STRUM_MIN_NOTES]


def whole_strums(ref_int, ref_pitch, est_int, est_pitch, matched):
    """(strums of five or six notes, those written whole)."""
    matched_ref = {i for i, _ in matched}
    matched_est = {j for _, j in matched}
    groups, whole = strums(ref_int), 0
    for g in groups:
        if not all(i in matched_ref for i in g):
            continue
        start, end = ref_int[g, 0].min() - ONSET_TOLERANCE_S, ref_int[g, 0].max() + ONSET_TOLERANCE_S
        pitches = set(ref_pitch[g].round().astype(int))
        extra = [j for j in range(len(est_int)) if j not in matched_est and start <= est_int[j, 0] <= end
                 and int(round(est_pitch[j])) in pitches]
        whole += not extra
    return len(groups), whole


def register_of(pitch):
    for k, (_name, _midi, lo, hi) in enumerate(REGISTERS):
        if lo <= round(pitch) <= hi:
            return k
    return None


def score_file(truth, est_int, est_pitch, attack_ms):
    """Counts of one file. `attack_ms`: per true note, ms from its onset to its audible attack."""
    ref_int, ref_pitch = truth.intervals, truth.pitch
    matched = match(ref_int, ref_pitch, est_int, est_pitch)
    octaves = octave_errors(ref_int, ref_pitch, est_int, est_pitch, matched)
    felt = felt_delays(ref_int, ref_pitch, est_int, est_pitch)
    n_strums, n_whole = whole_strums(ref_int, ref_pitch, est_int, est_pitch, matched)
    regs = [{"n_ref": 0, "n_est": 0, "tp": 0, "felt_ms": []} for _ in REGISTERS]
    for p in ref_pitch:
        if register_of(p) is not None:
            regs[register_of(p)]["n_ref"] += 1
    for p in est_pitch:
        if register_of(p) is not None:
            regs[register_of(p)]["n_est"] += 1
    for i, _j in matched:
        if register_of(ref_pitch[i]) is not None:
            regs[register_of(ref_pitch[i])]["tp"] += 1
    for i, delay in felt:
        if register_of(ref_pitch[i]) is not None:
            regs[register_of(ref_pitch[i])]["felt_ms"].append(delay - attack_ms[i])
    return {
        "n_ref": len(ref_int), "n_est": len(est_int), "tp": len(matched),
        "octave_errors": len(octaves),
        "onset_errors_ms": [1000.0 * (est_int[j, 0] - ref_int[i, 0]) for i, j in matched],
        "felt_from_onset_ms": [d for _i, d in felt],
        "felt_ms": [d - attack_ms[i] for i, d in felt],
        "strums": n_strums, "whole_strums": n_whole,
        "registers": regs,
    }


def attack_ms_of(truth, wav_path):
    """Per true note, ms from its onset to its audible attack: from the truth's
    attack_s when it has one, else measured in the recording."""
    if truth.attack is not None:
        return 1000.0 * (truth.attack - truth.intervals[:, 0])
    samples, rate = read_audio(wav_path)
    return attack_offsets_ms(samples, rate, truth.intervals)


def f1(tp, n_ref, n_est):
    p = tp / n_est if n_est else 0.0
    r = tp / n_ref if n_ref else 0.0
    return p, r, (2 * p * r / (p + r) if p + r else 0.0)


def stats(values):
    v = np.asarray(values, dtype=float)
    return {"n": int(v.size), "median": float(np.median(v)) if v.size else None,
            "p90": float(np.percentile(v, 90)) if v.size else None}


def pool(records):
    """Figures from the summed counts of several files (not a mean of files)."""
    total = lambda key: sum(r[key] for r in records)  # noqa: E731
    gather = lambda key: [v for r in records for v in r[key]]  # noqa: E731
    n_ref, n_est, tp = total("n_ref"), total("n_est"), total("tp")
    p, r, f = f1(tp, n_ref, n_est)
    out = {"files": len(records), "n_ref": n_ref, "n_est": n_est, "tp": tp, "precision": p, "recall": r, "f1": f,
           "per_true_note": n_est / n_ref if n_ref else None,
           "octave_errors": total("octave_errors"), "octave_rate": total("octave_errors") / n_ref if n_ref else 0.0,
           "onset_error_ms": stats(gather("onset_errors_ms")),
           "felt_from_onset_ms": stats(gather("felt_from_onset_ms")),
           "felt_ms": stats(gather("felt_ms")), "found": len(gather("felt_ms")) / n_ref if n_ref else 0.0,
           "strums": total("strums"), "whole_strums": total("whole_strums"), "registers": []}
    for k, name in enumerate(REGISTER_NAMES):
        regs = [rec["registers"][k] for rec in records]
        rr, re_, rt = (sum(g[key] for g in regs) for key in ("n_ref", "n_est", "tp"))
        felt = [v for g in regs for v in g["felt_ms"]]
        out["registers"].append({"register": name, "n_ref": rr, "n_est": re_, "tp": rt, "f1": f1(rt, rr, re_)[2],
                                 "felt_ms": stats(felt), "found": len(felt) / rr if rr else 0.0})
    return out


def corpus_files(corpus):
    """Relative paths (without .wav) of the WAV files under `corpus` that have a truth CSV beside them."""
    found = []
    for root, dirs, names in os.walk(corpus):
        dirs.sort()
        for n in sorted(names):
            base = os.path.join(root, n[:-4])
            if n.lower().endswith(".wav") and os.path.isfile(base + ".csv"):
                found.append(os.path.relpath(base, corpus).replace(os.sep, "/"))
    return found


def wav_seconds(path):
    rate, data = scipy.io.wavfile.read(path, mmap=True)
    return len(data) / float(rate)


def score_corpus_file(corpus, rel, midi_path):
    """Counts of one corpus file against the MIDI at midi_path."""
    wav = os.path.join(corpus, rel + ".wav")
    truth = load_truth(os.path.join(corpus, rel + ".csv"))
    est_int, est_pitch = load_estimate(midi_path, wav_seconds(wav))
    return score_file(truth, est_int, est_pitch, attack_ms_of(truth, wav))


def subset_of(rel):
    return rel.rsplit("/", 1)[0] if "/" in rel else "."


def ms(v, signed=False):
    return "–" if v is None else ("%+.1f" % v if signed else "%.1f" % v)


def row_text(name, s):
    return "%-48s %5d %5d %6.3f %6.3f %6.3f %5.2f %4d %7s %13s %4.0f%%" % (
        name[-48:], s["n_ref"], s["n_est"], s["precision"], s["recall"], s["f1"], s["per_true_note"] or 0,
        s["octave_errors"], ms(s["onset_error_ms"]["median"], True),
        "%s / %s" % (ms(s["felt_ms"]["median"]), ms(s["felt_ms"]["p90"])), 100 * s["found"])


HEADER = "%-48s %5s %5s %6s %6s %6s %5s %4s %7s %13s %5s" % (
    "file", "true", "wrote", "P", "R", "F1", "w/t", "oct", "onsetMd", "felt Md / p90", "found")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", required=True, help="folder of NAME.wav with NAME.csv truth beside each")
    ap.add_argument("--midi", required=True, help="folder of the written MIDI files")
    ap.add_argument("--json", help="write the per-file counts and pooled figures here")
    args = ap.parse_args(argv)
    files = corpus_files(args.corpus)
    if not files:
        ap.error("no WAV file with a CSV beside it under %s" % args.corpus)
    print(HEADER)
    records = {}
    for rel in files:
        midi = os.path.join(args.midi, rel + ".mid")
        if not os.path.isfile(midi):
            midi = os.path.join(args.midi, rel.replace("/", "__") + ".mid")
        records[rel] = score_corpus_file(args.corpus, rel, midi)
        print(row_text(rel, pool([records[rel]])))
    groups = {}
    for rel in files:
        groups.setdefault(subset_of(rel), []).append(records[rel])
    pooled = {name: pool(recs) for name, recs in groups.items()}
    pooled["total"] = pool(list(records.values()))
    for name, s in pooled.items():
        print(row_text("[%s] %d files" % (name, s["files"]), s))
    if args.json:
        with open(args.json, "w") as fh:
            json.dump({"files": records, "pooled": pooled}, fh, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
