#!/usr/bin/python3
"""Runs the team's evaluation harness (../shared/eval: score.py, and
bench/latency-table.py on top of it for felt latency) and this folder's
scorer on the very same MIDI files, and prints their figures side by side:
the check behind docs/PERFORMANCE.md's "Two scorers, one set of files".

    /usr/bin/python3 eval/agreement.py [--corpus DIR]... [--eval ../shared/eval]
        [--transcriber build/tools/cordivox-transcribe] [--trackers classic,refined] [--modes mono,poly]

Default corpora: the project's own, rendered (build/eval/corpus; run
`scripts/cordivox.sh evaluate` once first), and the harness's corpus-dev.
Needs ../shared; no test runs it.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import scorer  # noqa: E402


def ours(corpus, files, midi_of, *, octave_shifts=None, attack_from_truth=True):
    """This scorer's pooled figures per folder, and over all files ("*"), of the MIDI files midi_of(rel)."""
    saved = scorer.OCTAVE_SHIFTS
    if octave_shifts:
        scorer.OCTAVE_SHIFTS = octave_shifts
    try:
        groups = {}
        for rel in files:
            wav = os.path.join(corpus, rel + ".wav")
            truth = scorer.load_truth(os.path.join(corpus, rel + ".csv"))
            est = scorer.load_estimate(midi_of(rel), scorer.wav_seconds(wav))
            if not attack_from_truth:
                truth.attack = None
            rec = scorer.score_file(truth, est[0], est[1], scorer.attack_ms_of(truth, wav))
            groups.setdefault(scorer.subset_of(rel), []).append(rec)
        out = {name: scorer.pool(recs) for name, recs in groups.items()}
        out["*"] = scorer.pool([r for recs in groups.values() for r in recs])
        return out
    finally:
        scorer.OCTAVE_SHIFTS = saved


def harness_offline(args, corpus, tracker, mode, work):
    """score.py at block 256: its JSON and the folder of MIDI files it kept."""
    midi, js = os.path.join(work, "offline-midi"), os.path.join(work, "offline.json")
    command = "%s --quiet --tracker %s --mode %s --block-size 256 {in} {out}" % (args.transcriber, tracker, mode)
    subprocess.run(["/usr/bin/python3", os.path.join(args.eval, "score.py"), "--corpus", corpus, "--mode", mode,
                    "--transcriber", command, "--keep-midi", midi, "--json", js], check=True, stdout=subprocess.DEVNULL)
    with open(js) as fh:
        return json.load(fh), midi


def harness_live(args, corpus, tracker, mode, work):
    """bench/latency-table.py --felt at block 64: the live rows per register
    ({register: (felt from the attack median, p90, found %, F1)}) and the
    folder of the live MIDI files."""
    out = subprocess.run(["/usr/bin/python3", os.path.join(REPO, "bench", "latency-table.py"), "--felt", "--blocks", "64",
                          "--transcriber", args.transcriber, "--eval", args.eval, "--corpus", corpus, "--mode", mode,
                          "--tracker", tracker, "--work", os.path.join(work, "live")],
                         check=True, capture_output=True, text=True).stdout
    rows, register = {}, None
    for line in out.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 9 or not cells[3].isdigit():
            continue
        register = cells[2] or register
        if cells[4] == "`--live`":
            median, p90 = (float(v) for v in cells[6].split("/"))
            rows[register] = (median, p90, float(cells[7].rstrip(" %")), float(cells[8]))
    return rows, os.path.join(work, "live", "block64-live")


def flat(midi_dir):
    return lambda rel: os.path.join(midi_dir, rel.replace("/", "__") + ".mid")


def fmt(v, pattern):
    return "–" if v is None else format(v, pattern)


def compare(args, corpus, tracker, mode, lines):
    files = [f for f in scorer.corpus_files(corpus) if f.split("/", 1)[0] == mode]
    with tempfile.TemporaryDirectory(prefix="cordivox-agreement-") as work:
        theirs, midi = harness_offline(args, corpus, tracker, mode, work)
        mine = ours(corpus, files, flat(midi))
        mine12 = ours(corpus, files, flat(midi), octave_shifts=(12, -12))
        live, live_midi = harness_live(args, corpus, tracker, mode, work)
        live_mine = ours(corpus, files, flat(live_midi))
        live_mix = ours(corpus, files, flat(live_midi), attack_from_truth=False)
    inside = os.path.abspath(corpus).startswith(REPO + os.sep)
    name = "%s/%s" % (os.path.relpath(corpus, REPO) if inside else os.path.basename(os.path.normpath(corpus)), mode)
    subsets = sorted(s for s in mine if s != "*")
    for subset in subsets:
        t, m, m12 = theirs["subsets"][subset], mine[subset], mine12[subset]
        e, d = t["onset_error_ms"], t["detection_delay_ms"]
        lines.append("| %s | %s | %s | %d / %d | %.4f / %.4f | %d / %d (%d) | %s / %s | %s / %s | %d / %d | %s / %s |" % (
            name if subset == subsets[0] else "", tracker, subset, t["n_est"], m["n_est"], t["f1_no_offset"], m["f1"],
            t["octave_errors"], m["octave_errors"], m12["octave_errors"],
            fmt(e["median"], "+.2f"), fmt(m["onset_error_ms"]["median"], "+.2f"),
            fmt(d["median"], ".2f"), fmt(m["felt_from_onset_ms"]["median"], ".2f"),
            d["found"], m["felt_from_onset_ms"]["n"],
            fmt(d["p90"], ".2f"), fmt(m["felt_from_onset_ms"]["p90"], ".2f")))
    # Live, per register: latency-table.py (attack measured in the mix) against this scorer
    # with the same attack, and with the truth's attack_s where the corpus has one.
    pooled = {s["register"]: s for s in live_mine["*"]["registers"]}
    pooled["all"] = live_mine["*"]
    pooled_mix = {s["register"]: s for s in live_mix["*"]["registers"]}
    pooled_mix["all"] = live_mix["*"]
    for register in [r[0] for r in scorer.REGISTERS] + ["all"]:
        if register not in live:
            continue
        h, a, b = live[register], pooled[register], pooled_mix[register]
        args.live_lines.append("| %s | %s | %s | %.1f / %.1f | %s / %s | %s / %s | %.0f / %.0f %% | %.3f / %.3f |" % (
            name, tracker, register, h[0], h[1], fmt(b["felt_ms"]["median"], ".1f"), fmt(b["felt_ms"]["p90"], ".1f"),
            fmt(a["felt_ms"]["median"], ".1f"), fmt(a["felt_ms"]["p90"], ".1f"), h[2], 100 * a["found"], h[3], a["f1"]))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", action="append", help="a corpus with mono/ and poly/ (repeatable)")
    ap.add_argument("--eval", default=os.path.normpath(os.path.join(REPO, "..", "shared", "eval")))
    ap.add_argument("--transcriber", default=os.path.join(REPO, "build", "tools", "cordivox-transcribe"))
    ap.add_argument("--trackers", default="classic,refined")
    ap.add_argument("--modes", default="mono,poly")
    args = ap.parse_args(argv)
    args.transcriber = os.path.abspath(args.transcriber)
    if not os.path.isfile(os.path.join(args.eval, "score.py")):
        ap.error("no score.py in %s" % args.eval)
    corpora = args.corpus or [os.path.join(REPO, "build", "eval", "corpus"), os.path.join(args.eval, "corpus-dev")]
    lines = ["| corpus | tracker | folder | notes written | F1 | octave errors (±12 only) | onset error median, ms "
             "| felt delay from onset, median | found | felt delay p90 |",
             "|---|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    args.live_lines = ["| corpus | tracker | register | latency-table.py: felt from the attack, median / p90 "
                       "| this scorer, attack in the mix | this scorer, attack per string (truth) | found | F1 live |",
                       "|---|---|---|---:|---:|---:|---:|---:|"]
    for corpus in corpora:
        for mode in args.modes.split(","):
            for tracker in args.trackers.split(","):
                compare(args, os.path.abspath(corpus), tracker, mode, lines)
                print("done: %s %s %s" % (corpus, mode, tracker), file=sys.stderr, flush=True)
    print("Offline (block 256), each cell: the harness's score.py / this scorer.\n")
    print("\n".join(lines))
    print("\nLive (`--live`, block 64), each cell: latency-table.py / this scorer.\n")
    print("\n".join(args.live_lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
