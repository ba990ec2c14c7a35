#!/usr/bin/python3
"""Onset timing and note F1 of cordivox-transcribe per guitar register, at
block sizes 64 and 256, with the notes stamped at their own sample and with
--live (every event at the end of the block that produced it: what a player
hears). Prints docs/PERFORMANCE.md's Markdown table: a row per register, block size
and timing.

  /usr/bin/python3 bench/latency-table.py [--transcriber PATH] [--eval DIR]
      [--corpus DIR] [--mode mono|poly] [--tracker classic|refined]
      [--blocks 64,256] [--felt] [--work DIR] [--out FILE.md]

With --felt it prints instead the rows of docs/PERFORMANCE.md's table beside the live
benchmark: per register, block size and timing, felt latency (score.py's
detection delay: median and 90th percentile, from the annotated onset and
from the note's audible attack, the first sample at -20 dB of its peak; share
of true notes found) and note F1.

It runs the evaluation harness's score.py (DIR/score.py) once per block size
and timing, keeps the MIDI files, and matches them against the ground truth
the way score.py does (mir_eval: onset within 50 ms, pitch within 50 cents,
offsets ignored, each true note matched at most once), then splits the
matches by the true note's register: E2-B2 (MIDI 40-47), C3-B3 (48-59),
C4 and up (60+). Per register: F1 = 2PR / (P + R) with P over the written
notes of that register and R over its true notes; onset error = written
minus true onset of the matched notes, in ms (positive = late).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

from registers import REGISTERS, attack_offsets_ms, f1, felt_delays, give_out, median_p90

HERE = os.path.dirname(os.path.abspath(__file__))



def register_of(pitch):
    for i, (_name, _midi, lo, hi) in enumerate(REGISTERS):
        if lo <= pitch <= hi:
            return i
    return None  # below E2: outside every register, counted only in "all"


def parse_args(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--transcriber", default=os.path.join(HERE, "..", "build", "tools", "cordivox-transcribe"))
    # The harness lives in shared/ beside the repository: ../shared/eval from its root.
    ap.add_argument("--eval", default=os.environ.get("CORDIVOX_EVAL", os.path.normpath(os.path.join(HERE, "..", "..", "shared", "eval"))),
                    help="folder of the evaluation harness (score.py, smf.py, wavio.py)")
    ap.add_argument("--corpus", help="corpus folder (default: EVAL/corpus-dev)")
    ap.add_argument("--mode", choices=["mono", "poly"], default="mono",
                    help="corpus part and transcriber mode (default %(default)s)")
    ap.add_argument("--tracker", choices=["classic", "refined"],
                    help="the transcriber's --tracker (default: the transcriber's own default)")
    ap.add_argument("--blocks", default="64,256", help="block sizes, comma-separated (default %(default)s)")
    ap.add_argument("--felt", action="store_true", help="felt latency and F1 per block size and timing, all registers")
    ap.add_argument("--work", help="keep score.py's JSON and the MIDI files here")
    ap.add_argument("--out", help="also write the tables to this file")
    args = ap.parse_args(argv)
    args.corpus = args.corpus or os.path.join(args.eval, "corpus-dev")
    try:
        args.blocks = [int(b) for b in args.blocks.split(",")]
    except ValueError:
        ap.error("--blocks: comma-separated integers")
    if not os.access(args.transcriber, os.X_OK):
        ap.error("no transcriber at %s (build it, or give --transcriber)" % args.transcriber)
    if not os.path.isfile(os.path.join(args.eval, "score.py")):
        ap.error("no score.py in %s" % args.eval)
    return args


def run_score(args, block, live, work):
    """score.py over the corpus part; returns (its JSON result, the MIDI folder)."""
    name = "block%d-%s" % (block, "live" if live else "stamped")
    midi_dir = os.path.join(work, name)
    json_path = os.path.join(work, name + ".json")
    command = "%s -q --mode %s%s --block-size %d%s {in} {out}" % (
        args.transcriber, args.mode, " --tracker " + args.tracker if args.tracker else "", block,
        " --live" if live else "")
    subprocess.run([sys.executable, os.path.join(args.eval, "score.py"), "--corpus", args.corpus, "--mode", args.mode,
                    "--transcriber", command, "--json", json_path, "--keep-midi", midi_dir],
                   check=True, stdout=subprocess.DEVNULL)
    with open(json_path) as fh:
        return json.load(fh), midi_dir


def per_register(score, args, result, midi_dir):
    """Pooled counts and onset errors per register (index 3: all notes)."""
    counts = [{"n_ref": 0, "n_est": 0, "tp": 0, "errors": [], "felt": [], "from_attack": []} for _ in range(len(REGISTERS) + 1)]

    for rec in result["files"]:
        rel = rec["file"]
        base = os.path.join(args.corpus, os.path.splitext(rel)[0])
        ref_int, ref_pitch = score.load_truth(base + ".csv")
        rate, _ch, frames = score.wavio.info(os.path.join(args.corpus, rel))
        midi = os.path.join(midi_dir, rel.replace("/", "__")[:-4] + ".mid")
        est = score.smf.read_notes(midi, end_time=frames / rate) if rec["status"] == "ok" else []
        est_int = np.array([(on, max(off, on + score.MIN_NOTE_S)) for on, off, *_ in est], dtype=float).reshape(-1, 2)
        est_pitch = np.array([n[2] for n in est], dtype=float)
        matches = score._match(ref_int, ref_pitch, est_int, est_pitch, 0.05, 50.0, None)
        x, wav_rate = score.wavio.read(os.path.join(args.corpus, rel))
        attack = attack_offsets_ms(x.mean(axis=1) if x.ndim > 1 else x, wav_rate, ref_int)
        for n, delay in felt_delays(ref_int, ref_pitch, est_int, est_pitch):
            for r in (register_of(int(round(ref_pitch[n]))), len(REGISTERS)):
                if r is not None:
                    counts[r]["felt"].append(delay)
                    counts[r]["from_attack"].append(delay - attack[n])

        for pitches, key in ((ref_pitch, "n_ref"), (est_pitch, "n_est")):
            for p in pitches:
                r = register_of(int(round(p)))
                if r is not None:
                    counts[r][key] += 1
                counts[-1][key] += 1

        for i, j in matches:
            error = 1000.0 * (est_int[j, 0] - ref_int[i, 0])
            for r in (register_of(int(round(ref_pitch[i]))), len(REGISTERS)):
                if r is not None:
                    counts[r]["tp"] += 1
                    counts[r]["errors"].append(error)

    return counts


def signed(v):
    return "%+.1f" % v if v is not None else "–"


def tables(args, runs):
    """One Markdown table in docs/PERFORMANCE.md's form: per register, each block size and timing."""
    lines = ["%s on `%s/`%s:" % ("\"Mono\"" if args.mode == "mono" else "\"Poly (exp.)\"", args.mode,
                                  ", \"%s\" tracker" % args.tracker.capitalize() if args.tracker else ""), "",
             "| register | notes | block | timing | F1 | onset error mean / median (ms) |",
             "|---|---:|---:|---|---:|---:|"]
    names = ["%s (%s)" % (n, m) for n, m, _lo, _hi in REGISTERS] + ["all"]
    for r, name in enumerate(names):
        for i, (block, live, counts) in enumerate(runs):
            c = counts[r]
            e = np.array(c["errors"])
            mean = float(e.mean()) if e.size else None
            median = float(np.median(e)) if e.size else None
            lines.append("| %s | %s | %d | %s | %.3f | %s / %s |" % (
                name if i == 0 else "", str(c["n_ref"]) if i == 0 else "", block, "live" if live else "stamped",
                f1(c), signed(mean), signed(median)))
    return "\n".join(lines)


def felt_table(args, runs):
    """The rows beside the live benchmark: per register, block size and timing, felt latency
    (score.py's detection delay) from the annotated onset and from the audible attack, and F1."""
    lines = ["| tracker | mode | register | block | timing | felt latency from onset, median / p90 (ms) "
             "| from the audible attack, median / p90 (ms) | found | F1 |",
             "|---|---|---|---:|---|---:|---:|---:|---:|"]
    names = [n for n, _m, _lo, _hi in REGISTERS] + ["all"]
    for r, name in enumerate(names):
        for i, (block, live, counts) in enumerate(runs):
            c = counts[r]
            found = "%.0f %%" % (100.0 * len(c["felt"]) / c["n_ref"]) if c["n_ref"] else "–"
            lines.append("| %s | %s | %s | %d | %s | %s | %s | %s | %.3f |" % (
                ("\"%s\"" % args.tracker.capitalize() if args.tracker else "default") if r == 0 and i == 0 else "",
                ("\"Mono\"" if args.mode == "mono" else "\"Poly (exp.)\"") if r == 0 and i == 0 else "",
                name if i == 0 else "", block, "`--live`" if live else "stamped",
                median_p90(c["felt"]), median_p90(c["from_attack"]), found, f1(c)))
    return "\n".join(lines)


def main(argv=None):
    args = parse_args(argv)
    sys.path.insert(0, args.eval)
    import score  # noqa: E402  (the harness's own loaders and matching)

    work = args.work or tempfile.mkdtemp(prefix="latency-")
    os.makedirs(work, exist_ok=True)
    runs = []
    for block in args.blocks:
        for live in (False, True):
            result, midi_dir = run_score(args, block, live, work)
            runs.append((block, live, per_register(score, args, result, midi_dir)))
            # The pooled figures must agree with score.py's own.
            mine, theirs = runs[-1][2][-1], result["total"]
            if (mine["tp"], mine["n_ref"], mine["n_est"]) != (theirs["tp_note"], theirs["n_ref"], theirs["n_est"]):
                sys.exit("latency-table.py: per-register counts disagree with score.py's totals")
            if len(mine["felt"]) != theirs["detection_delay_ms"]["found"]:
                sys.exit("latency-table.py: felt delays disagree with score.py's detection delays")

    give_out(felt_table(args, runs) if args.felt else tables(args, runs), args.out)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
