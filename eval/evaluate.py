#!/usr/bin/python3
"""Runs cordivox-transcribe over an evaluation corpus for every tracker and
mode, offline and live, scores what it wrote and prints docs/PERFORMANCE.md's
tables. `scripts/cordivox.sh evaluate [DIR]` calls it.

    /usr/bin/python3 eval/evaluate.py [DIR] [--build build] [--transcriber PATH]
        [--trackers classic,refined] [--modes mono,poly] [--jobs N] [--work DIR] [--files]

Without DIR it renders the project's own corpus (eval/corpus: MIDI and truth,
rendered with fluidsynth into BUILD/eval/corpus once and kept) and runs that.
DIR is a folder of your own recordings: NAME.wav with NAME.csv beside it
(onset_s,offset_s,midi_note; optional string and attack_s columns). Files
under DIR/mono/ run in "Mono" only, files under DIR/poly/ in "Poly" only,
any other file in every mode; each folder is pooled on its own.

Offline: `--block-size 256`, every event at its own sample. Live: `--live
--block-size 64`, every event at the end of the block that produced it, when
a player hears it. The trackers and modes are the transcriber's own, as its
--help lists them. Everything it wrote is kept in WORK (BUILD/eval/results):
the MIDI files, results.json (every figure, per file too) and tables.md.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import midifile  # noqa: E402
import render  # noqa: E402
import scorer  # noqa: E402

# (name, block size, --live): how each run plays the file.
TIMINGS = [("offline", 256, False), ("live", 64, True)]
TIMING_LABEL = {"offline": "offline (block 256)", "live": "live (`--live`, block 64)"}


def choices_from_help(help_text, option):
    """(keyword, display name) pairs of a choice parameter in the transcriber's
    --help: "--mode mono|poly ... Mode: Mono, Poly (exp.) (also 0/1)"."""
    m = re.search(r"--%s\s+([\w|]+)\s+\w[\w ]*:\s*(.+?)\s+\(also" % re.escape(option), help_text, re.S)
    if not m:
        raise RuntimeError("the transcriber's --help names no choices for --%s" % option)
    keywords = m.group(1).split("|")
    names = [n.strip() for n in re.split(r",\s*", " ".join(m.group(2).split()))]
    if len(keywords) != len(names):
        raise RuntimeError("--%s: %d keywords but %d names in --help" % (option, len(keywords), len(names)))
    return list(zip(keywords, names))


class Progress:
    """A bar on standard error when it is a terminal, else a line now and then."""

    def __init__(self, total, what):
        self.total, self.done, self.what = total, 0, what
        self.tty = sys.stderr.isatty()
        self.start = time.monotonic()
        self.last_line = -1

    def step(self, label=""):
        self.done += 1
        share = self.done / self.total if self.total else 1.0
        if self.tty:
            width = 30
            bar = "#" * int(round(width * share)) + "." * (width - int(round(width * share)))
            sys.stderr.write("\r%s [%s] %3d%% %d/%d %-40s" % (self.what, bar, 100 * share, self.done, self.total, label[-40:]))
            if self.done == self.total:
                sys.stderr.write("\n")
        elif int(10 * share) > self.last_line or self.done == self.total:
            self.last_line = int(10 * share)
            sys.stderr.write("%s: %3d%% (%d/%d, %.0f s)\n" % (self.what, 100 * share, self.done, self.total,
                                                               time.monotonic() - self.start))
        sys.stderr.flush()


def modes_for(rel, modes):
    """The modes a corpus file runs in: its top folder's when it is mono/ or poly/."""
    top = rel.split("/", 1)[0]
    named = [m for m in modes if m[0] == top]
    return named if named and "/" in rel else modes


def transcribe(transcriber, tracker, mode, timing, wav, out):
    _name, block, live = timing
    os.makedirs(os.path.dirname(out), exist_ok=True)
    command = [transcriber, "--quiet", "--tracker", tracker, "--mode", mode, "--block-size", str(block)]
    command += (["--live"] if live else []) + [wav, out]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return "ok" if result.returncode == 0 else "exit %d: %s" % (result.returncode, result.stderr.strip()[-300:])


def run(args):
    started = time.monotonic()
    help_text = subprocess.run([args.transcriber, "--help"], capture_output=True, text=True, check=True).stdout
    trackers = choices_from_help(help_text, "tracker")
    modes = choices_from_help(help_text, "mode")
    if args.trackers:
        trackers = [t for t in trackers if t[0] in args.trackers.split(",")]
    if args.modes:
        modes = [m for m in modes if m[0] in args.modes.split(",")]
    if not trackers or not modes:
        sys.exit("evaluate: the transcriber offers the trackers %s and the modes %s" % (
            ", ".join(t[0] for t in choices_from_help(help_text, "tracker")),
            ", ".join(m[0] for m in choices_from_help(help_text, "mode"))))

    corpus = args.corpus
    if corpus is None:
        corpus = os.path.join(args.build, "eval", "corpus")
        bar = None

        def show(k, n, name):
            nonlocal bar
            bar = bar or Progress(n, "rendering the corpus")
            bar.step(name)
        try:
            if not render.render(os.path.join(HERE, "corpus"), corpus, jobs=args.jobs, progress=show):
                print("corpus: %s (already rendered)" % corpus, file=sys.stderr)
        except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
            sys.exit("evaluate: rendering the corpus failed: %s" % e)
    files = scorer.corpus_files(corpus)
    if not files:
        sys.exit("evaluate: no WAV file with a CSV truth beside it under %s" % corpus)

    jobs = [(t, m, timing, rel) for t in trackers for m in modes for timing in TIMINGS
            for rel in files if m in modes_for(rel, modes)]
    bar = Progress(len(jobs), "transcribing")
    status = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs or os.cpu_count() or 1) as pool:
        futures = {}
        for t, m, timing, rel in jobs:
            out = os.path.join(args.work, "midi", "%s-%s-%s" % (t[0], m[0], timing[0]), rel + ".mid")
            if os.path.exists(out):
                os.remove(out)
            futures[pool.submit(transcribe, args.transcriber, t[0], m[0], timing,
                                os.path.join(corpus, rel + ".wav"), out)] = (t, m, timing, rel, out)
        for future in concurrent.futures.as_completed(futures):
            t, m, timing, rel, out = futures[future]
            status[(t[0], m[0], timing[0], rel)] = (future.result(), out)
            bar.step("%s %s %s" % (t[0], m[0], timing[0]))

    # Score: the truth and the audible attacks once per file, then every run.
    truths = {rel: scorer.load_truth(os.path.join(corpus, rel + ".csv")) for rel in files}
    attacks = {rel: scorer.attack_ms_of(truths[rel], os.path.join(corpus, rel + ".wav")) for rel in files}
    seconds = {rel: scorer.wav_seconds(os.path.join(corpus, rel + ".wav")) for rel in files}
    results = {"corpus": corpus, "transcriber": args.transcriber, "runs": []}
    failures = []
    for t in trackers:
        for m in modes:
            for timing in TIMINGS:
                per_file = {}
                for rel in files:
                    if (t[0], m[0], timing[0], rel) not in status:
                        continue
                    state, out = status[(t[0], m[0], timing[0], rel)]
                    try:
                        est = scorer.load_estimate(out if state == "ok" else None, seconds[rel])
                    except midifile.MidiFileError as e:
                        state, est = "unreadable MIDI: %s" % e, scorer.load_estimate(None, 0.0)
                    if state != "ok":
                        failures.append("%s %s %s %s: %s" % (t[0], m[0], timing[0], rel, state))
                    per_file[rel] = scorer.score_file(truths[rel], est[0], est[1], attacks[rel])
                    per_file[rel]["status"] = state
                subsets = {}
                for rel, rec in per_file.items():
                    subsets.setdefault(scorer.subset_of(rel), []).append(rec)
                results["runs"].append({
                    "tracker": t[1], "mode": m[1], "timing": timing[0], "block_size": timing[1], "live": timing[2],
                    "subsets": {name: scorer.pool(recs) for name, recs in sorted(subsets.items())},
                    "files": {rel: dict(scorer.pool([rec]), status=rec["status"]) for rel, rec in per_file.items()}})
    results["seconds"] = time.monotonic() - started
    audio = sum(seconds.values())
    text = tables(results, trackers, modes, corpus, files, audio, args.files)
    os.makedirs(args.work, exist_ok=True)
    with open(os.path.join(args.work, "results.json"), "w") as fh:
        json.dump(results, fh, indent=1)
    with open(os.path.join(args.work, "tables.md"), "w") as fh:
        fh.write(text + "\n")
    print(text)
    for line in failures:
        print("failed: " + line, file=sys.stderr)
    print("\n%d files, %.1f s of audio; %d transcriber runs; %.0f s in all. Every figure: %s" % (
        len(files), audio, len(jobs), time.monotonic() - started, os.path.join(args.work, "results.json")))
    return 1 if failures else 0


def find_run(results, tracker, mode, timing):
    return next((r for r in results["runs"] if r["tracker"] == tracker and r["mode"] == mode and r["timing"] == timing), None)


def quoted(name):
    return "\"%s\"" % name


def tables(results, trackers, modes, corpus, files, audio, with_files):
    shown = os.path.relpath(corpus, REPO) if os.path.abspath(corpus).startswith(REPO + os.sep) else corpus
    lines = ["Corpus: %s (%d files, %.0f s of audio). Note matching: onset within 50 ms, pitch within 50 cents, "
             "offsets ignored; felt latency from each note's audible attack." % (shown, len(files), audio)]
    for m in modes:
        subsets = sorted({s for t in trackers for timing in TIMINGS
                          for s in (find_run(results, t[1], m[1], timing[0]) or {"subsets": {}})["subsets"]})
        for subset in subsets:
            first = find_run(results, trackers[0][1], m[1], "offline")["subsets"].get(subset)
            if first is None:
                continue
            folder = os.path.basename(os.path.normpath(corpus)) if subset == "." else subset
            lines += ["", "%s on `%s/` (%d files, %d notes):" % (quoted(m[1]), folder, first["files"], first["n_ref"]), "",
                      "| tracker | timing | F1 | P / R | notes written per true note | octave errors | onset error median | "
                      "felt latency median / p90 | found |" + (" whole 5–6-note strums |" if first["strums"] else ""),
                      "|---|---|---:|---:|---:|---:|---:|---:|---:|" + ("---:|" if first["strums"] else "")]
            for t in trackers:
                for timing in TIMINGS:
                    s = find_run(results, t[1], m[1], timing[0])["subsets"][subset]
                    lines.append("| %s | %s | %.3f | %.3f / %.3f | %.2f | %d (%.1f %%) | %s ms | %s / %s ms | %.0f %% |%s" % (
                        quoted(t[1]), TIMING_LABEL[timing[0]], s["f1"], s["precision"], s["recall"], s["per_true_note"],
                        s["octave_errors"], 100 * s["octave_rate"], scorer.ms(s["onset_error_ms"]["median"], True),
                        scorer.ms(s["felt_ms"]["median"]), scorer.ms(s["felt_ms"]["p90"]), 100 * s["found"],
                        " %d of %d |" % (s["whole_strums"], s["strums"]) if first["strums"] else ""))
            lines += ["", "Per register, live (`--live`, block 64), %s on `%s/`:" % (quoted(m[1]), folder), "",
                      "| tracker | register | notes | F1 live | felt latency from the audible attack, median / p90 | found |",
                      "|---|---|---:|---:|---:|---:|"]
            for t in trackers:
                s = find_run(results, t[1], m[1], "live")["subsets"][subset]
                for k, reg in enumerate(s["registers"] + [None]):
                    if reg is None:
                        reg = {"register": "all", "n_ref": s["n_ref"], "f1": s["f1"], "felt_ms": s["felt_ms"], "found": s["found"]}
                    lines.append("| %s | %s | %d | %.3f | %s / %s ms | %.0f %% |" % (
                        quoted(t[1]) if k == 0 else "", reg["register"], reg["n_ref"], reg["f1"],
                        scorer.ms(reg["felt_ms"]["median"]), scorer.ms(reg["felt_ms"]["p90"]), 100 * reg["found"]))
    if with_files:
        lines += ["", "Per file, F1 offline / live:", "",
                  "| file | notes | " + " | ".join("%s %s" % (quoted(t[1]), quoted(m[1])) for t in trackers for m in modes) + " |",
                  "|---|---:|" + "---:|" * (len(trackers) * len(modes))]
        for rel in files:
            cells, n = [], None
            for t in trackers:
                for m in modes:
                    pair = [find_run(results, t[1], m[1], timing[0])["files"].get(rel) for timing in TIMINGS]
                    if pair[0] is None:
                        cells.append("")
                        continue
                    n = pair[0]["n_ref"]
                    cells.append("%.2f / %.2f" % (pair[0]["f1"], pair[1]["f1"]))
            lines.append("| %s | %d | %s |" % (rel, n or 0, " | ".join(cells)))
    return "\n".join(lines)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("corpus", nargs="?", help="a folder of recordings with CSV truth (default: the project's corpus, rendered)")
    ap.add_argument("--build", default=os.path.join(REPO, "build"), help="build folder (default %(default)s)")
    ap.add_argument("--transcriber", help="default BUILD/tools/cordivox-transcribe")
    ap.add_argument("--trackers", help="comma-separated keywords (default: every tracker the transcriber offers)")
    ap.add_argument("--modes", help="comma-separated keywords (default: every mode)")
    ap.add_argument("--jobs", type=int, help="files transcribed at once (default: one per core)")
    ap.add_argument("--work", help="where the MIDI files and results go (default BUILD/eval/results)")
    ap.add_argument("--files", action="store_true", help="add a table of every file's F1")
    args = ap.parse_args(argv)
    args.transcriber = args.transcriber or os.path.join(args.build, "tools", "cordivox-transcribe")
    args.work = args.work or os.path.join(args.build, "eval", "results")
    if not os.access(args.transcriber, os.X_OK):
        ap.error("no transcriber at %s (scripts/cordivox.sh evaluate builds it)" % args.transcriber)
    if args.corpus is not None and not os.path.isdir(args.corpus):
        ap.error("%s: no such folder" % args.corpus)
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
