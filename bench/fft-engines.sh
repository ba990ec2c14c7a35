#!/bin/bash
# FFTW (the default) against JUCE's own FFT: the unit tests of both builds,
# then every file of the development corpus transcribed by both, and the
# sentence of docs/PERFORMANCE.md on how their notes differ.
#
#   bench/fft-engines.sh [--build DIR] [--juce-build DIR] [--corpus DIR] [--tracker NAME] [--no-tests]
#
# --build       the FFTW build tree (default build/)
# --juce-build  the JUCE-FFT build tree (default build-juce-fft/, the juce-fft preset)
# --corpus      a folder with mono/ and poly/ sub-folders of WAV files (default
#               ../shared/eval/corpus-dev from the repository's root)
# --tracker     the transcriber's --tracker (default: the transcriber's own)
# --no-tests    only the corpus comparison
#
# Builds what is missing in both trees (cordivox_tests, cordivox_tool_tests,
# cordivox-transcribe; about as long as a first build for the JUCE-FFT tree),
# runs both unit-test executables, then transcribes each file in "Mono" and
# in "Poly (exp.)", and in "Mono" with pitch bend on, and compares the note
# lists (--notes CSV) and the MIDI files.

set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
juceBuild="$root/build-juce-fft"
corpus="${CORDIVOX_CORPUS:-$root/../shared/eval/corpus-dev}"
tests=1
tracker=()

usage() { sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --juce-build) juceBuild=$2; shift 2 ;;
        --corpus) corpus=$2; shift 2 ;;
        --no-tests) tests=0; shift ;;
        --tracker) tracker=(--tracker "$2"); shift 2 ;;
        -h|--help) usage ;;
        *) echo "fft-engines.sh: unknown argument '$1'" >&2; usage ;;
    esac
done

[ -d "$corpus/mono" ] && [ -d "$corpus/poly" ] || { echo "fft-engines.sh: no mono/ and poly/ under $corpus" >&2; exit 2; }
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
jobs="${CORDIVOX_JOBS:-2}"

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
[ -f "$juceBuild/CMakeCache.txt" ] || cmake -S "$root" -B "$juceBuild" -DCMAKE_BUILD_TYPE=Release -DCORDIVOX_FFT=JUCE > /dev/null
grep -q '^CORDIVOX_FFT:STRING=JUCE' "$juceBuild/CMakeCache.txt" || { echo "fft-engines.sh: $juceBuild is not a CORDIVOX_FFT=JUCE build" >&2; exit 2; }
for tree in "$build" "$juceBuild"; do
    nice -n 5 cmake --build "$tree" -j "$jobs" --target cordivox_tests cordivox_tool_tests cordivox-transcribe > /dev/null
done

status=0
if [ "$tests" = 1 ]; then
    for tree in "$build" "$juceBuild"; do
        for exe in tests/cordivox_tests tests/tools/cordivox_tool_tests; do
            if (cd "$tree" && "./$exe" --gtest_brief=1 > "$tree/fft-engines-$(basename "$exe").log" 2>&1); then
                echo "unit tests: $(basename "$tree")/$exe passed ($(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$tree/fft-engines-$(basename "$exe").log" | head -1))"
            else
                echo "unit tests: $(basename "$tree")/$exe FAILED, see $tree/fft-engines-$(basename "$exe").log"
                status=1
            fi
        done
    done
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mapfile -t files < <(find "$corpus/mono" "$corpus/poly" -name '*.wav' | sort)

# compare NAME OPTIONS...: transcribes every file with both engines; sets
# notesDiffer (files whose note lists differ) and midiOnly (files whose MIDI
# differs while the notes do not).
compare() {
    local name=$1
    shift
    notesDiffer=0
    midiOnly=0
    for f in "${files[@]}"; do
        local b
        b=$(basename "$f" .wav)
        for tree in "$build" "$juceBuild"; do
            local tag
            tag=$(basename "$tree")
            "$tree/tools/cordivox-transcribe" -q "${tracker[@]}" "$@" --notes "$scratch/$tag-$b.csv" "$f" "$scratch/$tag-$b.mid"
        done
        if ! cmp -s "$scratch/$(basename "$build")-$b.csv" "$scratch/$(basename "$juceBuild")-$b.csv"; then
            notesDiffer=$((notesDiffer + 1))
            echo "  $name: notes differ in $b" >&2
        elif ! cmp -s "$scratch/$(basename "$build")-$b.mid" "$scratch/$(basename "$juceBuild")-$b.mid"; then
            midiOnly=$((midiOnly + 1))
        fi
    done
}

compare mono --mode mono
monoNotes=$notesDiffer
compare poly --mode poly
polyNotes=$notesDiffer
compare "mono, bend on" --mode mono --bendOn on
bendNotes=$notesDiffer
bendOnly=$midiOnly

files_text() { [ "$1" = 1 ] && echo "1 file" || echo "$1 files"; }
echo "Over the ${#files[@]} files of the development corpus the notes differ in $(files_text "$monoNotes") in \"Mono\"" \
     "and in $(files_text "$polyNotes") in \"Poly (exp.)\"; with pitch bend on, $(files_text "$bendOnly") differ only in bend values" \
     "(and $(files_text "$bendNotes") in notes)."
exit $status
