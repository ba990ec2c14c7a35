#!/usr/bin/env bash
# Writes the MIDI of every development-corpus file, in both modes, under four
# settings, into one folder per setting and mode, so that two builds can be
# compared file by file (`diff -r` or `cmp`): the proof that a change leaves a
# tracker's output as it was.
#
#   bench/corpus-midi.sh [--tracker classic|refined] [--transcriber PATH] OUTDIR
#
# The corpus is the evaluation harness's (../shared/eval/corpus-dev beside the
# checkout, or $CORDIVOX_EVAL_DIR/corpus-dev).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tracker=classic
transcriber="$here/build/tools/cordivox-transcribe"
while [ $# -gt 1 ]; do
    case "$1" in
        --tracker) tracker="$2"; shift 2 ;;
        --transcriber) transcriber="$2"; shift 2 ;;
        *) echo "usage: $0 [--tracker classic|refined] [--transcriber PATH] OUTDIR" >&2; exit 2 ;;
    esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--tracker classic|refined] [--transcriber PATH] OUTDIR" >&2; exit 2; }
out="$1"

eval_dir="${CORDIVOX_EVAL_DIR:-$here/../shared/eval}"
corpus="$eval_dir/corpus-dev"
[ -d "$corpus" ] || { echo "no corpus at $corpus (set CORDIVOX_EVAL_DIR)" >&2; exit 1; }

# The four settings: the defaults at the transcriber's block, the smallest
# usual host block, bend on a moved channel, and every knob away from its default.
settings=(
    "block256|--block-size 256"
    "block64|--block-size 64"
    "bend-ch5|--block-size 256 --bendOn on --midiChannel 5"
    "knobs|--block-size 64 --gate -40 --sensitivity 0.8 --bendRange 7 --release 200 --minNote 90"
)

count=0
for entry in "${settings[@]}"; do
    name="${entry%%|*}"
    read -r -a opts <<< "${entry#*|}"
    for mode in mono poly; do
        for sub in mono mono/real poly poly/real; do
            [ -d "$corpus/$sub" ] || continue
            dest="$out/$name/$mode/$sub"
            mkdir -p "$dest"
            "$transcriber" --quiet --tracker "$tracker" --mode "$mode" "${opts[@]}" --out-dir "$dest" "$corpus/$sub"/*.wav
            count=$((count + $(ls "$corpus/$sub"/*.wav | wc -l)))
        done
    done
done
echo "$count MIDI files in $out"
