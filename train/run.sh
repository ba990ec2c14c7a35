#!/bin/sh
# Regenerates the learned note model from its fixed seeds: data, training,
# export of the weights and the golden pair into the repository.
#   train/run.sh [WORKDIR] [STEPS]
# WORKDIR (default /tmp/cordivox-learned) holds the generated clips and the
# checkpoints; running again resumes where it stopped.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-/tmp/cordivox-learned}
steps=${2:-1200}
py=/usr/bin/python3
mkdir -p "$work"
# 60 clips of 24 s (24 minutes), seed 1; two processes share the clips.
nice -n 10 $py "$here/generate.py" --out "$work/clips" --minutes 24 --seed 1 --part 0 --parts 2 &
first=$!
nice -n 10 $py "$here/generate.py" --out "$work/clips" --minutes 24 --seed 1 --part 1 --parts 2
wait $first
nice -n 10 $py "$here/train.py" --data "$work/clips" --clips 60 --run "$work/run" --steps "$steps" --half-life 500 --seed 1 --eval-every 250
$py "$here/export.py" --model "$work/run/model.pt"
