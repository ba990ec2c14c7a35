#!/usr/bin/python3
"""Where the time goes: for every true note, when the Refined tracker's stages
let it through, measured live (a block of 64 at 48 kHz unless told otherwise).

  /usr/bin/python3 bench/latency-lab.py [--transcriber PATH] [--eval DIR]
      [--rate 48000] [--block 64] [--parts mono,hex] [--hex-phrases 6]
      [--hex-seed 1] [--hex-bleed-db -20] [--args "--sensitivity 0.3 ..."]
      [--work DIR] [--out FILE.md]

Part "mono": the development corpus's mono/ and mono/real files, resampled to
--rate (scipy's resample_poly, a polyphase Kaiser-windowed FIR; files already
at the rate are taken as they are), through the Refined mono tracker
(cordivox-transcribe --tracker refined --mode mono --block-size BLOCK
--note-trace). Part "hex": bench/hex-phrases.py's six-string phrases
(--phrases, --seed, --bleed-db, rendered at --rate), each string through the
Refined string tracker (--input hex).

Every traced note-on is matched to the ground truth the way score.py matches
(mir_eval: onset within 50 ms, pitch within 50 cents, offsets ignored, each
true note once), with the note-on's onset at the attack the tracker placed it
at: where the file would stamp it with a block long enough. Per matched true
note, in ms from its audible attack (the first sample at -20 dB of its peak,
as bench/registers.py measures it), each wait is the time from one stage to
the next:

  tracker's attack   where the tracker put the attack (before the audible
                     one: negative)
  detection          ... to the end of the hop that detected it
  Gate               ... to the hop the level reached the Gate (the decision begins)
  first estimate     ... to the first hop with a period estimate
  clarity            ... to the first estimate at the clarity threshold
  confirming hops    ... to the first candidate that came back on enough hops
  periodicity        ... to its repeating over a further period
  octave check       ... to its holding against the longer periods
  start check        ... to the decision (the string's range and bleed allowed it)
  Min Note           ... to the note-on written (a note owed until the one
                     before had lasted Min Note)
  block              ... to the end of the block that wrote it: when a live
                     player hears it
  total              audible attack to heard

Stage rows count the notes with every stage stamped: a pick's, or a break in
a ringing note's waveform (a finger's note, whose detection and Gate are the
hop that heard the break); "total" counts every matched note, legato changes
and swells included.
Beside them, per true note: one and two periods of its true pitch, and the
oracle: a McLeod NSDF over the audio from the audible attack, each lag tau
judged over the window [attack, attack + 2 tau) (one period against the next),
the lag picked by McLeod's key-maximum rule (the first maximum within 0.85 of
the highest): a decision on exactly two periods of its own estimate after the
attack. Its row gives when (2 tau after the audible attack) and how right
(within 50 cents of the true pitch; octave errors apart); the true pitch
serves only that score.

Below the waits, the same stages as times from the tracker's own attack
(each note's stamps less its attack stamp), where a wait that only some
notes make shows in full rather than in a median of zeros.

Each cell: median / 90th percentile, ms. A last row gives the note F1 of
the traced note-ons under the same matching (written notes counted by their
own pitch's register). --args passes settings on to the transcriber (its
parameter options), e.g. to see what Sensitivity, Min Note or the Gate cost.
Prints Markdown tables.
"""

import argparse
import csv
import os
import shlex
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

from registers import REGISTERS, attack_offsets_ms, give_out

HERE = os.path.dirname(os.path.abspath(__file__))

# The trace's stamps in order (NoteTrace; the columns of --note-trace).
STAGES = ["attack", "detected", "gate", "first_estimate", "clear", "confirmed", "periodic", "octave", "decided",
          "written", "heard"]
# The row of each wait: the stage it ends at.
WAIT_NAMES = {
    "attack": "tracker's attack",
    "detected": "detection",
    "gate": "Gate",
    "first_estimate": "first estimate",
    "clear": "clarity",
    "confirmed": "confirming hops",
    "periodic": "periodicity",
    "octave": "octave check",
    "decided": "start check",
    "written": "Min Note",
    "heard": "block",
}
# McLeod's key-maximum ratio, as the trackers use it.
KEY_RATIO = 0.85
# The oracle's lags: 1400 Hz (above the highest fretted note of a guitar's
# top string) down to 70 Hz (under a low E tuned a few semitones down).
ORACLE_HIGHEST_HZ = 1400.0
ORACLE_LOWEST_HZ = 70.0
ONSET_TOL_S = 0.05
PITCH_TOL_CENTS = 50.0


def parse_args(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--transcriber", default=os.path.join(HERE, "..", "build", "tools", "cordivox-transcribe"))
    ap.add_argument("--eval", default=os.environ.get("CORDIVOX_EVAL", os.path.normpath(os.path.join(HERE, "..", "..", "shared", "eval"))))
    ap.add_argument("--rate", type=int, default=48000)
    ap.add_argument("--block", type=int, default=64)
    ap.add_argument("--parts", default="mono,hex")
    ap.add_argument("--hex-phrases", type=int, default=6)
    ap.add_argument("--hex-seed", type=int, default=1)
    ap.add_argument("--hex-bleed-db", type=float, default=-20.0)
    ap.add_argument("--args", default="", help="more transcriber options, e.g. \"--sensitivity 0.3\"")
    ap.add_argument("--work", help="keep the resampled files, phrases and traces here (reused when present)")
    ap.add_argument("--out", help="also write the tables to this file")
    args = ap.parse_args(argv)
    args.parts = args.parts.split(",")
    return args


def read_traces(path):
    rows = []
    with open(path, newline="") as fh:
        for r in csv.DictReader(fh):
            row = {"string": int(r["string"]), "start": r["start"], "note": int(r["note"])}
            for s in STAGES + ["stamped_at"]:
                row[s] = int(r[s]) if r[s] != "" else None
            rows.append(row)
    return rows


def match(score, ref_int, ref_pitch, traces, rate):
    """[(true note index, trace)] as score.py pairs notes, each trace's onset at its tracker's attack."""
    if not traces or len(ref_int) == 0:
        return []
    on = np.array([t["attack"] / rate for t in traces], dtype=float)
    est_int = np.stack([on, on + score.MIN_NOTE_S], axis=1)
    est_pitch = np.array([t["note"] for t in traces], dtype=float)
    pairs = score._match(ref_int, ref_pitch, est_int, est_pitch, ONSET_TOL_S, PITCH_TOL_CENTS, None)
    return [(int(i), traces[int(j)]) for i, j in pairs]


def oracle(x, start, rate):
    """(decision sample offset 2 tau, frequency Hz) of a two-period NSDF decision from `start`; None without audio."""
    lo = max(2, int(rate / ORACLE_HIGHEST_HZ))
    hi = int(rate / ORACLE_LOWEST_HZ)
    seg = np.asarray(x[start:start + 2 * hi + 2], dtype=float)
    if len(seg) < 2 * lo + 2:
        return None
    hi = min(hi, (len(seg) - 2) // 2)
    lags = np.arange(lo, hi + 1)
    n = np.zeros(len(lags))
    for k, tau in enumerate(lags):
        a, b = seg[:tau], seg[tau:2 * tau]
        m = np.dot(a, a) + np.dot(b, b)
        n[k] = 2.0 * np.dot(a, b) / m if m > 0 else 0.0
    # Key maxima: the highest value of each positive stretch after a zero crossing.
    maxima = []
    k = 0
    while k < len(n) and n[k] > 0:
        k += 1  # the lobe around lag 0 (the shortest lags) is no period
    while k < len(n):
        if n[k] > 0:
            j = k
            while j < len(n) and n[j] > 0:
                j += 1
            best = k + int(np.argmax(n[k:j]))
            maxima.append(best)
            k = j
        else:
            k += 1
    if not maxima:
        return None
    top = max(n[m] for m in maxima)
    pick = next(m for m in maxima if n[m] >= KEY_RATIO * top)
    tau = float(lags[pick])
    if 0 < pick < len(n) - 1:
        c = n[pick - 1] - 2 * n[pick] + n[pick + 1]
        if c < 0:
            tau += float(np.clip(0.5 * (n[pick - 1] - n[pick + 1]) / c, -0.5, 0.5))
    return 2.0 * tau, rate / tau


def cell(values):
    v = np.asarray(values, dtype=float)
    return "%.1f / %.1f" % (np.median(v), np.percentile(v, 90)) if v.size else "–"


def new_group():
    return {"true": 0, "matched": 0, "written": 0, "staged": 0, "waits": {s: [] for s in STAGES}, "total": [], "since": {s: [] for s in STAGES[1:]}, "one": [], "two": [],
            "oracle": [], "oracle_right": 0, "oracle_octave": 0, "oracle_n": 0}


def add_note(group, ref_pitch, x, rate, audible_s, trace):
    """One true note (and its trace, or None when no note-on matched it) into a group."""
    group["true"] += 1
    period_ms = 1000.0 / score_hz(ref_pitch)
    group["one"].append(period_ms)
    group["two"].append(2.0 * period_ms)
    start = int(round(audible_s * rate))
    o = oracle(x, start, rate)
    if o is not None:
        group["oracle_n"] += 1
        group["oracle"].append(1000.0 * o[0] / rate)
        cents = 1200.0 * np.log2(o[1] / score_hz(ref_pitch))
        if abs(cents) <= PITCH_TOL_CENTS:
            group["oracle_right"] += 1
        elif min(abs(cents - 1200.0), abs(cents + 1200.0)) <= PITCH_TOL_CENTS:
            group["oracle_octave"] += 1
    if trace is None:
        return
    group["matched"] += 1
    audible = audible_s * rate
    group["total"].append(1000.0 * (trace["heard"] - audible) / rate)
    if any(trace[s] is None for s in STAGES):
        return
    group["staged"] += 1
    before = audible
    for s in STAGES:
        group["waits"][s].append(1000.0 * (trace[s] - before) / rate)
        before = trace[s]
    for s in STAGES[1:]:
        group["since"][s].append(1000.0 * (trace[s] - trace["attack"]) / rate)


def score_hz(midi):
    return 440.0 * 2.0 ** ((midi - 69.0) / 12.0)


def table(title, names, groups):
    head = "| wait (ms, median / p90) | " + " | ".join(names) + " |"
    rule = "|---|" + "---|" * len(names)
    lines = ["### " + title, "", head, rule]
    lines.append("| true notes / matched / with every stage | " + " | ".join(
        "%d / %d / %d" % (g["true"], g["matched"], g["staged"]) for g in groups) + " |")
    for s in STAGES:
        lines.append("| %s | " % WAIT_NAMES[s] + " | ".join(cell(g["waits"][s]) for g in groups) + " |")
    lines.append("| **total: audible attack → heard** | " + " | ".join("**%s**" % cell(g["total"]) for g in groups) + " |")
    for s in STAGES[1:]:
        lines.append("| at %s, from the tracker's attack | " % WAIT_NAMES[s] + " | ".join(cell(g["since"][s]) for g in groups) + " |")
    lines.append("| one period of the note | " + " | ".join(cell(g["one"]) for g in groups) + " |")
    lines.append("| two periods of the note | " + " | ".join(cell(g["two"]) for g in groups) + " |")
    lines.append("| oracle: decided at 2 periods of its own estimate | " + " | ".join(cell(g["oracle"]) for g in groups) + " |")
    lines.append("| oracle: right pitch / octave errors | " + " | ".join(
        ("%.0f %% / %.0f %%" % (100.0 * g["oracle_right"] / g["oracle_n"], 100.0 * g["oracle_octave"] / g["oracle_n"]))
        if g["oracle_n"] else "–" for g in groups) + " |")
    lines.append("| note F1 of the traced note-ons | " + " | ".join(
        "%.3f" % (2.0 * g["matched"] / (g["true"] + g["written"])) if g["true"] + g["written"] else "–" for g in groups) + " |")
    return "\n".join(lines)


def register_index(pitch):
    for i, (_name, _midi, lo, hi) in enumerate(REGISTERS):
        if lo <= pitch <= hi:
            return i
    return None


def transcribe(args, wav, trace_path, extra):
    mid = trace_path[:-len(".trace.csv")] + ".mid"
    cmd = [args.transcriber, "--quiet", "--tracker", "refined", "--block-size", str(args.block),
           "--note-trace", trace_path] + extra + shlex.split(args.args) + [wav, mid]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def at_rate(x, rate, wanted):
    """`x` (frames x channels) resampled to `wanted` Hz."""
    if rate == wanted:
        return x
    g = np.gcd(int(rate), int(wanted))
    return signal.resample_poly(x, wanted // g, rate // g, axis=0)


def mono_part(args, score, wavio, work):
    corpus = os.path.join(args.eval, "corpus-dev")
    groups = [new_group() for _ in REGISTERS] + [new_group()]
    for rel in score.find_wavs(corpus, "mono"):
        src = os.path.join(corpus, rel)
        ref_int, ref_pitch = score.load_truth(os.path.splitext(src)[0] + ".csv")
        base = os.path.join(work, "mono", rel.replace("/", "_")[:-4])
        wav = base + ".wav"
        os.makedirs(os.path.dirname(wav), exist_ok=True)
        if not os.path.exists(wav):
            x, rate = wavio.read(src)
            wavio.write_pcm16(wav, np.clip(at_rate(x, rate, args.rate).mean(axis=1), -1.0, 32767.0 / 32768.0), args.rate)
        x, rate = wavio.read(wav)
        x = x[:, 0]
        trace_path = base + ".trace.csv"
        transcribe(args, wav, trace_path, ["--mode", "mono"])
        traces = read_traces(trace_path)
        matched = dict(match(score, ref_int, ref_pitch, traces, rate))
        for t in traces:
            r = register_index(t["note"])
            for g in ([groups[r]] if r is not None else []) + [groups[-1]]:
                g["written"] += 1
        audible = ref_int[:, 0] + attack_offsets_ms(x, rate, ref_int) / 1000.0
        for i in range(len(ref_pitch)):
            r = register_index(ref_pitch[i])
            for g in ([groups[r]] if r is not None else []) + [groups[-1]]:
                add_note(g, ref_pitch[i], x, rate, audible[i], matched.get(i))
    names = [name for name, *_ in REGISTERS] + ["all"]
    return table("Refined mono, development corpus (mono/ and mono/real) at %d Hz, block %d" % (args.rate, args.block),
                 names, groups)


def hex_part(args, score, wavio, work):
    folder = os.path.join(work, "hex")
    if not os.path.isdir(folder):
        subprocess.run([sys.executable, os.path.join(HERE, "hex-phrases.py"), "--out", folder, "--phrases",
                        str(args.hex_phrases), "--seed", str(args.hex_seed), "--bleed-db", str(args.hex_bleed_db),
                        "--rate", str(args.rate)], check=True, stdout=sys.stderr)
    strings = [new_group() for _ in range(6)]
    regs = [new_group() for _ in REGISTERS] + [new_group()]
    for name in sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".wav")):
        wav = os.path.join(folder, name + ".wav")
        x, rate = wavio.read(wav)
        truth = np.loadtxt(os.path.join(folder, name + ".csv"), delimiter=",", skiprows=1, ndmin=2)
        trace_path = os.path.join(folder, name + ".trace.csv")
        transcribe(args, wav, trace_path, ["--input", "hex"])
        traces = read_traces(trace_path)
        for s in range(1, 7):
            rows = truth[truth[:, 3] == s]
            order = np.argsort(rows[:, 0], kind="stable")
            rows = rows[order]
            ref_int, ref_pitch = rows[:, 0:2].reshape(-1, 2), rows[:, 2]
            coil = x[:, s - 1]
            mine = [t for t in traces if t["string"] == s]
            matched = dict(match(score, ref_int, ref_pitch, mine, rate))
            strings[s - 1]["written"] += len(mine)
            for t in mine:
                r = register_index(t["note"])
                for g in [regs[-1]] + ([regs[r]] if r is not None else []):
                    g["written"] += 1
            audible = ref_int[:, 0] + attack_offsets_ms(coil, rate, ref_int) / 1000.0
            for i in range(len(ref_pitch)):
                r = register_index(ref_pitch[i])
                for g in [strings[s - 1], regs[-1]] + ([regs[r]] if r is not None else []):
                    add_note(g, ref_pitch[i], coil, rate, audible[i], matched.get(i))
    per_string = table("Refined strings, six-string phrases (%d, seed %d, bleed %g dB) at %d Hz, block %d, per string"
                       % (args.hex_phrases, args.hex_seed, args.hex_bleed_db, args.rate, args.block),
                       ["string %d" % s for s in range(1, 7)], strings)
    per_register = table("The same notes per register", [name for name, *_ in REGISTERS] + ["all"], regs)
    return per_string + "\n\n" + per_register


def main(argv=None):
    args = parse_args(argv)
    sys.path.insert(0, args.eval)
    import score  # noqa: E402
    import wavio  # noqa: E402

    if not os.access(args.transcriber, os.X_OK):
        sys.exit("no transcriber at %s" % args.transcriber)
    work = args.work or tempfile.mkdtemp(prefix="latency-lab-")
    out = []
    if "mono" in args.parts:
        out.append(mono_part(args, score, wavio, work))
    if "hex" in args.parts:
        out.append(hex_part(args, score, wavio, work))
    give_out("\n\n".join(out), args.out)


if __name__ == "__main__":
    main()
