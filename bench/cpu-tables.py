#!/usr/bin/python3
"""The three CPU tables of docs/PERFORMANCE.md from cordivox_bench, in its own form:
the targets at 48 kHz / 64-sample blocks, every rate and block size with
FFTW beside JUCE's own FFT, and the transforms alone.

  /usr/bin/python3 bench/cpu-tables.py [--bench PATH] [--juce-bench PATH]
      [--tracker classic|refined] [--repetitions N] [--transform-repetitions N] [--json-dir DIR]

--bench        the FFTW build's benchmark (default build/bench/cordivox_bench)
--juce-bench   the same benchmark built with JUCE's FFT (default
               build-juce-fft/bench/cordivox_bench), made by
                 cmake --preset juce-fft && cmake --build build-juce-fft --target cordivox_bench -j2
--tracker      whose processBlock rows (default classic)
--repetitions  runs of each processBlock case (default 1); with more, medians
--transform-repetitions   runs of each transform (default 3); medians
--json-dir     keep Google Benchmark's JSON output here

One processBlock pass takes about a minute per build, the transforms a few
seconds. Needs no third-party Python package.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))


def run_bench(binary, filter_, repetitions, out_json):
    cmd = [binary, "--benchmark_filter=" + filter_, "--benchmark_format=json", "--benchmark_out=" + out_json,
           "--benchmark_out_format=json"]
    if repetitions > 1:
        cmd += ["--benchmark_repetitions=%d" % repetitions, "--benchmark_report_aggregates_only=true"]
    print("$ " + " ".join(cmd), file=sys.stderr)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    with open(out_json) as f:
        runs = json.load(f)["benchmarks"]
    # One entry per case: the median aggregate when repeated, else the single run.
    by_name = {}
    for r in runs:
        if repetitions > 1 and r.get("aggregate_name") != "median":
            continue
        name = r.get("run_name", r["name"])
        by_name[name.split("/min_time")[0].split("/repeats")[0]] = r
    return by_name


# The benchmark of each "Tracker" x "Mode": one per tracker table entry, named after it.
ENTRIES = {(0, 0): "classic-mono", (0, 1): "classic-poly", (1, 0): "refined-mono", (1, 1): "learned-poly"}


def block_case(runs, refined, poly, rate, block):
    return runs["processBlockBench/%s/rate:%d/block:%d" % (ENTRIES[(refined, poly)], rate, block)]


def cpu_cell(r):
    return "%.2f (%.0f×)" % (r["cpuPercent"], r["rtFactor"])


def tail_cell(r):
    return "%.1f %% / %.0f %%" % (100.0 * r["p999Block"], 100.0 * r["worstBlock"])


def micros(r):
    unit = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[r["time_unit"]]
    return r["cpu_time"] * unit


def us_text(v):
    return ("%.1f µs" % v) if v < 100 else ("%.0f µs" % v)


MODES = [(0, '"Mono"'), (1, '"Poly (exp.)"')]
RATES = [(44100, "44.1 kHz"), (48000, "48 kHz"), (96000, "96 kHz")]
BLOCKS = [64, 256, 1024]
TRANSFORMS = [
    ("fftBench/order:12/inverse:0", "real transform, 4096 points, forward"),
    ("fftBench/order:12/inverse:1", "real transform, 4096 points, inverse"),
    ("fftBench/order:14/inverse:0", "real transform, 16384 points, forward"),
    ("pitchEstimateBench", "McLeod estimate of one frame"),
    ("polyFrameBench/searchOnly:0", "poly spectrum + search of one frame"),
]


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "cordivox_bench"))
    ap.add_argument("--juce-bench", default=os.path.join(ROOT, "build-juce-fft", "bench", "cordivox_bench"))
    ap.add_argument("--tracker", choices=["classic", "refined"], default="classic")
    ap.add_argument("--repetitions", type=int, default=1)
    ap.add_argument("--transform-repetitions", type=int, default=3)
    ap.add_argument("--json-dir")
    args = ap.parse_args(argv)
    for b in (args.bench, args.juce_bench):
        if not os.access(b, os.X_OK):
            ap.error("no benchmark at %s (see --help for the commands that build both)" % b)

    out = args.json_dir or tempfile.mkdtemp(prefix="cordivox-cpu-")
    os.makedirs(out, exist_ok=True)
    j = os.path.join
    refined = 1 if args.tracker == "refined" else 0
    only = "processBlockBench/(%s|%s)/" % (ENTRIES[(refined, 0)], ENTRIES[(refined, 1)])
    fftw = run_bench(args.bench, only, args.repetitions, j(out, "fftw-block.json"))
    juce = run_bench(args.juce_bench, only, args.repetitions, j(out, "juce-block.json"))
    fftw_t = run_bench(args.bench, "fft|pitch|polyFrame", args.transform_repetitions, j(out, "fftw-parts.json"))
    juce_t = run_bench(args.juce_bench, "fft|pitch|polyFrame", args.transform_repetitions, j(out, "juce-parts.json"))

    print("| | target | \"Mono\" | \"Poly (exp.)\" |")
    print("|---|---|---:|---:|")
    m, p = block_case(fftw, refined, 0, 48000, 64), block_case(fftw, refined, 1, 48000, 64)
    print("| average CPU of one core | ≤ 1 %% / ≤ 5 %% | %.2f %% (%.0f× real time) | %.2f %% (%.0f× real time) |"
          % (m["cpuPercent"], m["rtFactor"], p["cpuPercent"], p["rtFactor"]))
    print("| frame block, 99.9th percentile | < 25 %% of the block | %.1f %% | %.1f %% |"
          % (100 * m["p999Block"], 100 * p["p999Block"]))
    print("| worst block of the run (machine noise included) | | %.0f %% | %.0f %% |"
          % (100 * m["worstBlock"], 100 * p["worstBlock"]))
    print()

    print("| mode | rate | block | FFTW: CPU % (× real time) | p99.9 / worst | JUCE FFT: CPU % (× real time) | p99.9 / worst |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for poly, mode in MODES:
        for rate, rate_text in RATES:
            for block in BLOCKS:
                a, b = block_case(fftw, refined, poly, rate, block), block_case(juce, refined, poly, rate, block)
                print("| %s | %s | %d | %s | %s | %s | %s |"
                      % (mode, rate_text, block, cpu_cell(a), tail_cell(a), cpu_cell(b), tail_cell(b)))
    print()

    print("| part (48 kHz) | FFTW | JUCE FFT | ratio |")
    print("|---|---:|---:|---:|")
    for name, text in TRANSFORMS:
        a, b = micros(fftw_t[name]), micros(juce_t[name])
        print("| %s | %s | %s | %.1f× |" % (text, us_text(a), us_text(b), b / a))


if __name__ == "__main__":
    main(sys.argv[1:])
