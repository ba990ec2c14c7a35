#!/bin/bash
# CPU cost of cordivox-transcribe against aubio's aubionotes on the same audio
# files, whole process against whole process (start-up, reading the file,
# writing the result), in CPU seconds (user + system) per second of audio.
#
#   bench/compare-aubio.sh [--transcriber PATH] [--corpus DIR] [--mode mono|poly]
#                          [--runs N] [--tracker NAME] [-- AUBIONOTES OPTIONS...]
#
# --corpus   a folder with mono/ and poly/ sub-folders of WAV files
#            (default: $CORDIVOX_CORPUS, else ../shared/eval/corpus-dev from
#            the repository's root, where the evaluation harness lives)
# --mode     which sub-folder, and the transcriber's mode (default mono)
# --runs     passes over the files (default 3); the figures are the medians
# --tracker  the transcriber's --tracker (default: the transcriber's own)
# aubionotes runs with -B 256 -H 128 unless options follow "--".
# Ends with docs/PERFORMANCE.md's table row for this corpus part, the start-up cost of
# one of our runs (on 0.1 s of generated silence) and the cost of one process
# over all the files (--out-dir), each the median of the runs.
#
# Needs aubionotes (Debian: aubio-tools) and python3 (to read WAV lengths).

set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
transcriber="$here/../build/tools/cordivox-transcribe"
corpus="${CORDIVOX_CORPUS:-$(cd "$here/.." && pwd)/../shared/eval/corpus-dev}"
mode=mono
runs=3
tracker=()
aubio_options=(-B 256 -H 128)

usage() { sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

while [ $# -gt 0 ]; do
    case "$1" in
        --transcriber) transcriber=$2; shift 2 ;;
        --corpus) corpus=$2; shift 2 ;;
        --mode) mode=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --tracker) tracker=(--tracker "$2"); shift 2 ;;
        --) shift; aubio_options=("$@"); break ;;
        -h|--help) usage ;;
        *) echo "compare-aubio.sh: unknown argument '$1'" >&2; usage ;;
    esac
done

case "$mode" in mono|poly) ;; *) echo "compare-aubio.sh: --mode is mono or poly" >&2; exit 2 ;; esac
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "compare-aubio.sh: --runs must be a positive integer" >&2; exit 2; }
[ -x "$transcriber" ] || { echo "compare-aubio.sh: no transcriber at $transcriber (build it, or give --transcriber)" >&2; exit 2; }
command -v aubionotes > /dev/null || { echo "compare-aubio.sh: aubionotes not found (apt-get install aubio-tools)" >&2; exit 2; }
[ -d "$corpus/$mode" ] || { echo "compare-aubio.sh: no folder $corpus/$mode" >&2; exit 2; }

mapfile -t files < <(find "$corpus/$mode" -name '*.wav' | sort)
[ ${#files[@]} -gt 0 ] || { echo "compare-aubio.sh: no WAV files under $corpus/$mode" >&2; exit 2; }

audio_seconds=$(python3 -c '
import sys, wave
total = 0.0
for path in sys.argv[1:]:
    with wave.open(path) as w:
        total += w.getnframes() / w.getframerate()
print("%.6f" % total)' "${files[@]}")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# CPU seconds (user + system) of one command, its output discarded.
TIMEFORMAT='%3U %3S'
cpu_of() {
    local t
    t=$( { time "$@" > /dev/null 2> "$scratch/err" ; } 2>&1 ) || { cat "$scratch/err" >&2; echo "compare-aubio.sh: failed: $*" >&2; return 1; }
    awk '{ printf "%.3f", $1 + $2 }' <<< "$t"
}

printf 'corpus %s/%s: %d files, %.1f s of audio; aubionotes %s; transcriber --mode %s\n' \
    "$corpus" "$mode" "${#files[@]}" "$audio_seconds" "${aubio_options[*]}" "$mode"
printf '%-5s %16s %16s %8s\n' run "cordivox s/s" "aubionotes s/s" ratio

ours=()
theirs=()
for ((run = 1; run <= runs; ++run)); do
    a=0
    b=0
    for f in "${files[@]}"; do
        x=$(cpu_of "$transcriber" -q "${tracker[@]}" --mode "$mode" "$f" "$scratch/out.mid") || exit 1
        y=$(cpu_of aubionotes -i "$f" "${aubio_options[@]}") || exit 1
        a=$(awk -v s="$a" -v x="$x" 'BEGIN { print s + x }')
        b=$(awk -v s="$b" -v y="$y" 'BEGIN { print s + y }')
    done
    ours+=("$a")
    theirs+=("$b")
    awk -v a="$a" -v b="$b" -v s="$audio_seconds" -v r="$run" \
        'BEGIN { printf "%-5d %16.5f %16.5f %8.3f\n", r, a / s, b / s, (b > 0 ? a / b : 0) }'
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
a=$(median "${ours[@]}")
b=$(median "${theirs[@]}")
awk -v a="$a" -v b="$b" -v s="$audio_seconds" \
    'BEGIN { printf "%-5s %16.5f %16.5f %8.3f   (CPU s per audio s; ratio = cordivox / aubionotes)\n", "median", a / s, b / s, (b > 0 ? a / b : 0) }'

# docs/PERFORMANCE.md's row, then what start-up costs and what one process over all
# the files costs.
printf '| %s/ (%d files, %.0f s), `--mode %s` | %.4f | %.4f | %.2f |\n' "$mode" "${#files[@]}" "$audio_seconds" "$mode" \
    "$(awk -v a="$a" -v s="$audio_seconds" 'BEGIN { print a / s }')" \
    "$(awk -v b="$b" -v s="$audio_seconds" 'BEGIN { print b / s }')" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN { print (b > 0 ? a / b : 0) }')"

python3 -c '
import sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(bytes(2 * 4410))' "$scratch/silence.wav"
startups=()
together=()
for ((run = 1; run <= runs; ++run)); do
    startups+=("$(cpu_of "$transcriber" -q "${tracker[@]}" --mode "$mode" "$scratch/silence.wav" "$scratch/silence.mid")") || exit 1
    rm -rf "$scratch/all"
    together+=("$(cpu_of "$transcriber" -q "${tracker[@]}" --mode "$mode" --out-dir "$scratch/all" "${files[@]}")") || exit 1
done
awk -v t="$(median "${startups[@]}")" -v w="$(median "${together[@]}")" -v s="$audio_seconds" -v n="${#files[@]}" \
    'BEGIN { printf "start-up: %.0f ms of CPU per run (0.1 s of silence); one process over all %d files (--out-dir): %.4f CPU s per audio s\n", t * 1000, n, w / s }'
