#!/bin/sh
# Regenerates the learned note model from its fixed seeds: data, training,
# export of the weights and the golden pair into the repository.
#   train/run.sh [--articulations] [WORKDIR] [STEPS]
# WORKDIR (default /tmp/cordivox-learned) holds the generated clips and the
# checkpoints; running again resumes where it stopped. --articulations adds
# hammer-ons, pull-offs, slides, bends and vibrato to the phrases (off for
# the committed weights).
set -eu
artic=
if [ "${1:-}" = "--articulations" ]; then
    artic=--articulations
    shift
fi
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-/tmp/cordivox-learned}
steps=${2:-4000}
py=/usr/bin/python3
mkdir -p "$work"
# 75 clips of 24 s (30 minutes), seed 1; two processes share the clips.
nice -n 10 $py "$here/generate.py" --out "$work/clips" --minutes 30 --seed 1 --part 0 --parts 2 $artic &
first=$!
nice -n 10 $py "$here/generate.py" --out "$work/clips" --minutes 30 --seed 1 --part 1 --parts 2 $artic
wait $first
# Onset frames weigh 20 and the hop after an onset's own counts as it: the
# onset output must reach the tracker's thresholds at the frames that see
# the attack, not only at one exact hop.
nice -n 10 $py "$here/train.py" --data "$work/clips" --clips 75 --run "$work/run" --steps "$steps" --half-life 800 \
    --onset-weight 20 --onset-frames 1 --seed 1 --eval-every 400
$py "$here/export.py" --model "$work/run/model.pt"
