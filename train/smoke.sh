#!/bin/sh
# A seconds-long run of the whole training pipeline: two short clips (one
# with articulations), one training step, an export; fails when any stage
# fails or writes nothing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
py=/usr/bin/python3
$py "$here/generate.py" --out "$tmp/clips" --minutes 0.1 --clip-seconds 3 --seed 5 --part 0 --parts 2 > "$tmp/gen.log"
$py "$here/generate.py" --out "$tmp/clips" --minutes 0.1 --clip-seconds 3 --seed 5 --part 1 --parts 2 --articulations >> "$tmp/gen.log"
test -s "$tmp/clips/clip00000.npz"
test -s "$tmp/clips/clip00001.npz"
$py "$here/train.py" --data "$tmp/clips" --run "$tmp/run" --steps 1 --batch 2 > "$tmp/train.log"
$py "$here/export.py" --model "$tmp/run/model.pt" --weights "$tmp/w.h" --golden "$tmp/g.bin" > "$tmp/export.log"
grep -q "conv1Weight" "$tmp/w.h"
test -s "$tmp/g.bin"
grep -q "step 1/1" "$tmp/train.log"
echo "pipeline smoke run passed"
