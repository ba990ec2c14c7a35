#!/bin/bash
# Instruction counts of processBlock under callgrind, both modes, and the
# sentence of docs/PERFORMANCE.md with them: total, per second of audio, per frame, and the
# part spent inside the FFT calls (JUCE's performRealOnly*Transform, inclusive).
#
#   bench/instructions.sh [--profile PATH] [--tracker classic|refined] [--rate HZ] [--block N]
#                         [--seconds S] [--keep DIR]
#
# --profile  cordivox_profile (default build/bench/cordivox_profile)
# --keep     keep the callgrind output files here
# Defaults: 48000 Hz, 64-sample blocks, 8 s. Needs valgrind. About 30 s.

set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
profile="$root/build/bench/cordivox_profile"
rate=48000
block=64
seconds=8
keep=""
tracker=()

usage() { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

while [ $# -gt 0 ]; do
    case "$1" in
        --profile) profile=$2; shift 2 ;;
        --rate) rate=$2; shift 2 ;;
        --block) block=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        --tracker) tracker=(--tracker "$2"); shift 2 ;;
        -h|--help) usage ;;
        *) echo "instructions.sh: unknown argument '$1'" >&2; usage ;;
    esac
done

[ -x "$profile" ] || { echo "instructions.sh: no $profile (cmake --build build --target cordivox_profile)" >&2; exit 2; }
command -v valgrind > /dev/null || { echo "instructions.sh: valgrind not found (apt-get install valgrind)" >&2; exit 2; }

out=${keep:-$(mktemp -d)}
mkdir -p "$out"
[ -n "$keep" ] || trap 'rm -rf "$out"' EXIT

declare -A total transforms frames
for mode in mono poly; do
    cg="$out/$mode.cg"
    line=$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$cg" \
        "$profile" --mode "$mode" "${tracker[@]}" --rate "$rate" --block "$block" --seconds "$seconds" 2> "$out/$mode.log")
    echo "$line" >&2
    frames[$mode]=$(sed -n 's/.* \([0-9]*\) frames.*/\1/p' <<< "$line")
    annotated=$(callgrind_annotate --inclusive=yes "$cg")
    total[$mode]=$(awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }' <<< "$annotated")
    # The public wrapper only: it includes the engine's own function, listed too.
    transforms[$mode]=$(awk '/juce::dsp::FFT::performRealOnly(Forward|Inverse)Transform/ { gsub(",", "", $1); s += $1 } END { print s + 0 }' <<< "$annotated")
done

awk -v rate="$rate" -v block="$block" -v s="$seconds" -v tracker="${tracker[1]:-classic}" \
    -v mfr="${frames[mono]}" -v mt="${total[mono]}" -v mf="${transforms[mono]}" \
    -v pfr="${frames[poly]}" -v pt="${total[poly]}" -v pf="${transforms[poly]}" '
function part(name, t, f, fr) {
    printf "%s %.0f M instructions (%.0f M per second of audio, %d frames of %.0f k, ", name, t / 1e6, t / 1e6 / s, fr, t / 1e3 / fr
    if (f > 0)
        printf "of which the transforms %.0f k)", f / 1e3 / fr
    else
        printf "no transform)"
}
BEGIN {
    printf "\"%s\" at %g kHz, %d-sample blocks, %g s of audio: ", toupper(substr(tracker, 1, 1)) substr(tracker, 2), rate / 1000, block, s
    part("\"Mono\"", mt, mf, mfr)
    printf "; "
    part("\"Poly (exp.)\"", pt, pf, pfr)
    printf ".\n"
}' | fold -s -w 78 | sed 's/ *$//'
