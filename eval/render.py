#!/usr/bin/python3
"""Renders the evaluation corpus's MIDI files to WAV with fluidsynth and
FluidR3_GM, beside their truth, in the layout the evaluation reads
(mono/ and poly/, NAME.wav + NAME.csv + NAME.mid, manifest.csv).

    /usr/bin/python3 eval/render.py --out build/eval/corpus [--corpus eval/corpus] [--jobs N]

Each string (MIDI channel) is rendered alone and the file is their sum, as a
divided pickup would record it: so every note's audible attack is measured
on its own string, not under the chord's other strings. The truth CSV gains
an `attack_s` column: where the note's string first reaches -20 dB of the
note's peak (bench/registers.py's rule).

Deterministic: fluidsynth writes 32-bit floats (its 16-bit output dithers),
with reverb and chorus off, one rendering thread and the sample-based MIDI
clock of its file renderer; the sum is scaled to the manifest's peak and
rounded to 16 bits here. The same inputs give the same bytes.
"""

import argparse
import concurrent.futures
import csv
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
import midifile  # noqa: E402
from registers import attack_offsets_ms  # noqa: E402

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"

FLUIDSYNTH_OPTIONS = [
    "-ni", "-q",
    "-R", "0", "-C", "0",                      # no reverb, no chorus
    "-g", "0.5",                               # float output: the gain only sets the scale
    "-o", "synth.cpu-cores=1",                 # one rendering thread
    "-o", "synth.dynamic-sample-loading=1",    # load only the samples the file plays: quick start
    "-O", "float", "-T", "raw", "-E", "little",
]

# Bumped when the rendering itself changes, so cached corpora are rendered anew.
RENDER_VERSION = "1"


def read_manifest(corpus):
    with open(os.path.join(corpus, "manifest.csv"), newline="") as fh:
        return list(csv.DictReader(fh))


def read_truth(path):
    """Rows of a truth CSV as dicts of floats/ints, in file order."""
    with open(path, newline="") as fh:
        return [{k: (int(v) if k in ("midi_note", "string") else float(v)) for k, v in row.items()}
                for row in csv.DictReader(fh)]


def render_stem(notes, program, channel, rate, frames, soundfont, tmp):
    """One channel's notes rendered alone: a mono float array of `frames`."""
    base = os.path.join(tmp, "ch%d" % channel)
    ms = lambda s: round(s * 1000.0)  # noqa: E731  (the corpus's ticks are milliseconds)
    midifile.write_notes(base + ".mid", [(ms(on), ms(off), key, ch, vel) for on, off, key, ch, vel in notes if ch == channel],
                         {channel: program}, end_tick=ms(frames / rate))
    subprocess.run(["fluidsynth"] + FLUIDSYNTH_OPTIONS + ["-r", str(rate), "-F", base + ".raw", soundfont, base + ".mid"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    stereo = np.fromfile(base + ".raw", dtype="<f4").astype(np.float64).reshape(-1, 2)
    out = np.zeros(frames)
    n = min(frames, len(stereo))
    out[:n] = stereo[:n].mean(axis=1)
    return out


def write_wav(path, samples, rate):
    """16-bit PCM, one channel; `samples` in [-1, 1]."""
    pcm = np.clip(np.rint(samples * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def render_file(corpus, out, row, soundfont):
    """One manifest row: NAME.wav, NAME.csv (truth and attack), NAME.mid."""
    name = os.path.splitext(row["file"])[0]
    rate = int(row["sample_rate"])
    frames = int(round(float(row["seconds"]) * rate))
    notes = midifile.read_notes(os.path.join(corpus, name + ".mid"))
    truth = read_truth(os.path.join(corpus, name + ".csv"))
    os.makedirs(os.path.dirname(os.path.join(out, name)), exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="cordivox-render-") as tmp:
        stems = {ch: render_stem(notes, int(row["program"]), ch, rate, frames, soundfont, tmp)
                 for ch in sorted({n[3] for n in notes})}
    mix = sum(stems.values())
    gain = 10.0 ** (float(row["peak_dbfs"]) / 20.0) / np.max(np.abs(mix))
    write_wav(os.path.join(out, name + ".wav"), mix * gain, rate)

    # Each note's audible attack, on its own string.
    attack = np.zeros(len(truth))
    for string in sorted({r["string"] for r in truth}):
        rows = [i for i, r in enumerate(truth) if r["string"] == string]
        onsets = np.array([[truth[i]["onset_s"], truth[i]["offset_s"]] for i in rows])
        offsets_ms = attack_offsets_ms(stems[string - 1], rate, onsets)
        for i, ms in zip(rows, offsets_ms):
            attack[i] = truth[i]["onset_s"] + ms / 1000.0
    with open(os.path.join(out, name + ".csv"), "w") as fh:
        fh.write("onset_s,offset_s,midi_note,string,attack_s\n")
        for r, a in zip(truth, attack):
            fh.write("%.3f,%.3f,%d,%d,%.5f\n" % (r["onset_s"], r["offset_s"], r["midi_note"], r["string"], a))
    shutil.copyfile(os.path.join(corpus, name + ".mid"), os.path.join(out, name + ".mid"))
    return name


def fingerprint(corpus, soundfont):
    """What the rendered corpus depends on: the MIDI files, their truth and
    manifest, this renderer, the soundfont and fluidsynth's version."""
    h = hashlib.sha256(RENDER_VERSION.encode())
    for path in [__file__, os.path.join(HERE, "midifile.py"), os.path.join(HERE, "..", "bench", "registers.py")] + \
            sorted(os.path.join(root, n) for root, _d, names in os.walk(corpus) for n in names
                   if n.endswith((".mid", ".csv"))):
        h.update(os.path.relpath(path, HERE).encode())
        with open(path, "rb") as fh:
            h.update(fh.read())
    st = os.stat(soundfont)
    h.update(("%s %d %d" % (soundfont, st.st_size, st.st_mtime)).encode())
    version = subprocess.run(["fluidsynth", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    h.update(version.encode())
    return h.hexdigest()


def render(corpus, out, soundfont=SOUNDFONT, jobs=None, progress=None):
    """Renders every manifest row into `out` unless `out` already holds this
    very rendering; returns True when it rendered."""
    stamp = os.path.join(out, ".rendered")
    key = fingerprint(corpus, soundfont)
    if os.path.isfile(stamp) and open(stamp).read().strip() == key:
        return False
    rows = read_manifest(corpus)
    if os.path.isdir(out) and os.listdir(out):
        # Only a corpus this renderer wrote is replaced, never another folder given by mistake.
        if not os.path.isfile(stamp):
            raise RuntimeError("%s is not empty and holds no rendered corpus: give an empty or new folder" % out)
        shutil.rmtree(out)
    os.makedirs(out, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs or os.cpu_count() or 1) as pool:
        futures = [pool.submit(render_file, corpus, out, row, soundfont) for row in rows]
        for k, future in enumerate(concurrent.futures.as_completed(futures)):
            name = future.result()
            if progress:
                progress(k + 1, len(rows), name)
    shutil.copyfile(os.path.join(corpus, "manifest.csv"), os.path.join(out, "manifest.csv"))
    with open(stamp, "w") as fh:
        fh.write(key + "\n")
    return True


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", default=os.path.join(HERE, "corpus"), help="MIDI, truth and manifest (default %(default)s)")
    ap.add_argument("--out", required=True, help="folder to render into: new, empty, or a corpus rendered before")
    ap.add_argument("--soundfont", default=SOUNDFONT, help="default %(default)s")
    ap.add_argument("--jobs", type=int, help="files rendered at once (default: one per core)")
    args = ap.parse_args(argv)
    if not os.path.isfile(args.soundfont):
        ap.error("no soundfont at %s (Debian: fluid-soundfont-gm)" % args.soundfont)
    if shutil.which("fluidsynth") is None:
        ap.error("fluidsynth is not installed (Debian: fluidsynth)")
    try:
        done = render(args.corpus, args.out, args.soundfont, args.jobs,
                      lambda k, n, name: print("rendered %d/%d %s" % (k, n, name), flush=True))
    except RuntimeError as e:
        ap.error(str(e))
    if not done:
        print("%s already holds this rendering" % args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
