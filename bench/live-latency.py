#!/usr/bin/python3
"""The development corpus played live through the LV2 in jalv on a private
JACK server (dummy driver, real time), per server set-up, tracker, mode and
guitar register: felt latency, note F1 of what arrived, xruns and DSP load.

  /usr/bin/python3 bench/live-latency.py [--build DIR] [--eval DIR] [--setups 48000/64,44100/256]
      [--modes mono,poly] [--trackers Classic,Refined] [--limit N] [--work DIR] [--out FILE.md]

cordivox-live-probe plays each file (resampled to the server's rate) into the
plug-in's inputs and records the MIDI it sends on the same clock, so a note's
arrival frame minus its true onset is what a player hears, graph included.
"Mono" plays mono/ (with mono/real), "Poly (exp.)" poly/ (with poly/real).

Figures, with the evaluation harness's own rules (score.py):
  felt latency  per true note, the earliest arrived note of its pitch between
                50 ms before and 250 ms after the true onset (score.py's
                detection delay); median and 90th percentile in ms, and the
                share of true notes found that way; measured from the
                annotated onset and from the note's audible attack (the first
                sample at -20 dB of its peak, as the harness's
                calibrate_onsets.py measures it; bench/registers.py)
  F1            note F1 of the arrived notes (onset within 50 ms, pitch
                within 50 cents, offsets ignored)
  xruns         reported by the server during the runs (the probe counts them)
  stream faults note-offs without their note-on, note-ons of a key already
                sounding, notes left sounding: MIDI lost or repeated on the way
  DSP load      the server's, sampled every 50 ms: mean and peak in %
  loop          frames by which the plug-in's audio thru trails the played
                audio in this graph (0: same cycle)
The rendered corpus's audible attack lies about 9 ms after the true onset, the
real licks' 20-30 ms.
"""

import argparse
import os
import shutil
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "live"))
import jacksession  # noqa: E402
from registers import REGISTERS, attack_offsets_ms, f1, felt_delays, give_out, median_p90  # noqa: E402

PARTS = {"mono": "mono", "poly": "poly"}


def parse_args(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--eval", default=os.environ.get("CORDIVOX_EVAL", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "eval")))
    ap.add_argument("--setups", default="48000/64,44100/256", help="RATE/PERIOD, comma-separated (default %(default)s)")
    ap.add_argument("--modes", default="mono,poly")
    ap.add_argument("--trackers", default="", help="values of the tracker parameter, e.g. Classic,Refined "
                    "(default: the plug-in's own default, parameter left alone)")
    ap.add_argument("--limit", type=int, default=0, help="only the first N files of each part (a quick look)")
    ap.add_argument("--work", help="keep the probe's recordings and the logs here")
    ap.add_argument("--out", help="also write the table to this file")
    args = ap.parse_args(argv)
    args.setups = [tuple(int(v) for v in s.split("/")) for s in args.setups.split(",")]
    args.modes = args.modes.split(",")
    args.trackers = [t for t in args.trackers.split(",") if t] or [None]
    args.build = os.path.abspath(args.build)  # jalv takes LV2_PATH only as absolute paths
    args.probe = os.path.join(args.build, "tools", "cordivox-live-probe")
    args.lv2_path = os.path.join(args.build, "src", "Cordivox_artefacts", "Release", "LV2")
    args.app_probe = os.path.join(args.build, "tests", "app", "cordivox_app_probe")
    missing = jacksession.missing_programs()
    if missing:
        ap.error("missing " + ", ".join(missing))
    if not os.access(args.probe, os.X_OK):
        ap.error("no probe at %s (build the target cordivox-live-probe)" % args.probe)
    return args


def tracker_index(name):
    # The parameter is a choice, set by its index.
    return {"classic": 0, "refined": 1}.get(name.lower(), name)


def run_part(args, score, session, mode, tracker, label):
    """Plays every file of the mode's part through one jalv; returns per-register records."""
    params = [("mode", 0 if mode == "mono" else 1)]
    if tracker:
        params.append(("tracker", tracker_index(tracker)))
    client = "cdvx"
    session.start_jalv(client, args.lv2_path, args.app_probe, params)
    corpus = os.path.join(args.eval, "corpus-dev")
    files = score.find_wavs(corpus, PARTS[mode])
    if args.limit:
        files = files[:args.limit]

    regs = [{"n_ref": 0, "n_est": 0, "tp": 0, "delays": [], "from_attack": []} for _ in range(len(REGISTERS) + 1)]
    run = {"xruns": 0, "loads": [], "peak": 0.0, "faults": 0, "lags": set(), "seconds": 0.0}
    for k, rel in enumerate(files):
        wav = os.path.join(corpus, rel)
        ref_int, ref_pitch = score.load_truth(os.path.splitext(wav)[0] + ".csv")
        x, wav_rate = score.wavio.read(wav)
        attack = attack_offsets_ms(x.mean(axis=1) if x.ndim > 1 else x, wav_rate, ref_int)
        summary, events, rec, played = session.probe(
            args.probe, "%s-%d" % (label, k), wav, "^%s:audio_in_[12]$" % client, midi_from="^%s:out$" % client,
            audio_from="^%s:audio_out_1$" % client, timeout=300)
        rate = summary["rate"]
        notes, faults = jacksession.notes_of(events)
        p, r = np.fromfile(played, np.float32), np.fromfile(rec, np.float32)
        pn, rn = np.flatnonzero(p), np.flatnonzero(r)
        if pn.size and rn.size:
            run["lags"].add(int(rn[0] - pn[0]))
        for path in (rec, played):
            os.remove(path)
        run["xruns"] += int(summary["xruns"])
        run["loads"].append(summary["dspLoadMean"])
        run["peak"] = max(run["peak"], summary["dspLoadPeak"])
        run["faults"] += len(faults)
        run["seconds"] += summary["frames"] / rate

        est_int = np.array([(on / rate, max(off / rate, on / rate + score.MIN_NOTE_S)) for on, off, *_ in notes],
                           dtype=float).reshape(-1, 2)
        est_pitch = np.array([n[2] for n in notes], dtype=float)
        # Matching is by pitch, so each register can be scored alone with the same result.
        for i, (_name, _midi, lo, hi) in enumerate(REGISTERS + [("all", "", 0, 127)]):
            rs = (ref_pitch >= lo - 0.5) & (ref_pitch < hi + 0.5)
            es = (est_pitch >= lo - 0.5) & (est_pitch < hi + 0.5)
            counts = score.score_notes(ref_int[rs], ref_pitch[rs], est_int[es], est_pitch[es], 0.05, 50.0)
            regs[i]["n_ref"] += counts["n_ref"]
            regs[i]["n_est"] += counts["n_est"]
            regs[i]["tp"] += counts["tp_note"]
        # Felt delays per true note, from its annotated onset and from its audible attack.
        for n, delay in felt_delays(ref_int, ref_pitch, est_int, est_pitch):
            for i, (_name, _midi, lo, hi) in enumerate(REGISTERS + [("all", "", 0, 127)]):
                if lo - 0.5 <= ref_pitch[n] < hi + 0.5:
                    regs[i]["delays"].append(delay)
                    regs[i]["from_attack"].append(delay - attack[n])
        print("  %s: %d notes arrived, %d faults, xruns %d, DSP %.1f %%" % (
            rel, len(notes), len(faults), summary["xruns"], summary["dspLoadMean"]), file=sys.stderr)
    session.close_label("jalv-" + client)
    return regs, run


def table(rows):
    lines = ["| tracker | mode | server | register | notes | felt latency from onset, median / p90 (ms) "
             "| from the audible attack, median / p90 (ms) | found | F1 | xruns | stream faults | DSP load mean / peak | loop |",
             "|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for tracker, mode, (rate, period), regs, run in rows:
        for i, name in enumerate([r[0] for r in REGISTERS] + ["all"]):
            c = regs[i]
            found = "%.0f %%" % (100.0 * len(c["delays"]) / c["n_ref"]) if c["n_ref"] else "–"
            first = i == 0
            lines.append("| %s | %s | %s | %s | %d | %s | %s | %s | %.3f | %s | %s | %s | %s |" % (
                (tracker or "default") if first else "",
                ("\"Mono\"" if mode == "mono" else "\"Poly (exp.)\"") if first else "",
                "%.1f kHz / %d" % (rate / 1000.0, period) if first else "", name, c["n_ref"],
                median_p90(c["delays"]), median_p90(c["from_attack"]), found, f1(c),
                run["xruns"] if first else "", run["faults"] if first else "",
                "%.1f / %.1f %%" % (np.mean(run["loads"]), run["peak"]) if first else "",
                ",".join(str(v) for v in sorted(run["lags"])) if first else ""))
    return "\n".join(lines)


def main(argv=None):
    args = parse_args(argv)
    sys.path.insert(0, args.eval)
    import score  # noqa: E402  (the harness's loaders and matching)

    work = args.work or tempfile.mkdtemp(prefix="live-")
    rows = []
    for rate, period in args.setups:
        with jacksession.Session(os.path.join(work, "%d-%d" % (rate, period)), rate, period) as session:
            for tracker in args.trackers:
                for mode in args.modes:
                    label = "%s-%s" % (tracker or "default", mode)
                    print("%d Hz / %d, %s" % (rate, period, label), file=sys.stderr)
                    regs, run = run_part(args, score, session, mode, tracker, label)
                    if run["faults"]:
                        print("  %d stream faults (unpaired or stuck notes)" % run["faults"], file=sys.stderr)
                    rows.append((tracker, mode, (rate, period), regs, run))
    give_out(table(rows), args.out)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
