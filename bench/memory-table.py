#!/usr/bin/python3
"""Peak resident memory of cordivox-transcribe, on audio this script writes
itself, and what each MIDI event it keeps costs. Prints docs/PERFORMANCE.md's
"Memory" paragraph with the figures of this run.

  /usr/bin/python3 bench/memory-table.py [--transcriber PATH] [--tracker NAME] [--work DIR]

Inputs (16-bit mono WAV, 44.1 kHz, seeded, so every run gets the same files):
  "Mono": a line of plucked notes, one every 0.25 s, 10, 100 and 1000 s long;
  "Poly (exp.)": four-note chords, a new one every 0.17 s, 100 and 1000 s long
  (dense output: the events the tool keeps until it writes the file).
Each input is transcribed once in its mode; the peak resident set is the
child's own, as /usr/bin/time -f %M prints it (Debian package time). The MIDI
file is read back to count its channel messages. Bytes per event is the
growth of the peak between the two "Poly (exp.)" runs over the growth of
their event counts. The 1000 s files take about 180 MB of disk in --work
(a temporary folder, removed afterwards, unless given).
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 44100


PLUCKS = {}


def pluck(midi):
    """A plucked string of 0.6 s: harmonics 1..6 falling off as 1/k, exponential decay."""
    if midi not in PLUCKS:
        hz = 440.0 * 2.0 ** ((midi - 69) / 12.0)
        t = np.arange(int(0.6 * RATE)) / RATE
        x = np.zeros_like(t)
        for k in range(1, 7):
            if k * hz < RATE / 2:
                x += np.sin(2 * np.pi * k * hz * t + 0.7 * k) / k
        PLUCKS[midi] = x * np.exp(-t * 3.0)
    return PLUCKS[midi]


def write_wav(path, seconds, kind, seed):
    """Writes the input chunk by chunk (a chunk = one minute), never holding the whole file."""
    rng = np.random.default_rng(seed)
    step = 0.25 if kind == "mono" else 0.17
    total = int(seconds * RATE)
    chunk = 60 * RATE
    tail = int(1.0 * RATE)  # a note rings on into the next chunk
    carry = np.zeros(tail)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        for start in range(0, total, chunk):
            n = min(chunk, total - start)
            x = np.zeros(n + tail)
            x[:tail] += carry
            onset = 0.0
            while onset < n / RATE:
                at = int(onset * RATE)
                if kind == "mono":
                    note = pluck(int(rng.integers(40, 77))) * 0.5
                else:
                    root = int(rng.integers(45, 65))
                    note = sum(pluck(root + d) for d in (0, 4, 7, 12)) * 0.15
                end = min(len(x), at + len(note))
                x[at:end] += note[: end - at]
                onset += step
            carry = x[n:].copy()
            w.writeframes((np.clip(x[:n], -1.0, 1.0) * 32767.0).astype("<i2").tobytes())


def run(transcriber, tracker, mode, wav, mid):
    """Transcribes one file; returns the peak resident set of the process in kB.

    Through /usr/bin/time: a child forked from this Python process would
    count the parent's pages, the generated audio among them, until its exec."""
    report = mid + ".rss"
    cmd = ["/usr/bin/time", "-f", "%M", "-o", report, transcriber, "-q", "--mode", mode]
    cmd += (["--tracker", tracker] if tracker else []) + [wav, mid]
    if subprocess.run(cmd).returncode != 0:
        sys.exit("memory-table.py: %s failed on %s" % (transcriber, wav))
    with open(report) as f:
        return int(f.read().split()[-1])


def read_varint(data, i):
    value = 0
    while True:
        b = data[i]
        i += 1
        value = (value << 7) | (b & 0x7F)
        if b < 0x80:
            return value, i


def midi_counts(path):
    """(channel messages, note-ons) in a Standard MIDI File."""
    data = open(path, "rb").read()
    assert data[:4] == b"MThd"
    i = 8 + struct.unpack(">I", data[4:8])[0]
    events = notes = 0
    while i < len(data):
        length = struct.unpack(">I", data[i + 4 : i + 8])[0]
        j, end, status = i + 8, i + 8 + length, 0
        while j < end:
            _delta, j = read_varint(data, j)
            if data[j] & 0x80:
                status = data[j]
                j += 1
            if status == 0xFF:
                j += 1
                n, j = read_varint(data, j)
                j += n
            elif status in (0xF0, 0xF7):
                n, j = read_varint(data, j)
                j += n
            else:
                size = 1 if (status & 0xF0) in (0xC0, 0xD0) else 2
                events += 1
                notes += 1 if (status & 0xF0) == 0x90 and data[j + 1] > 0 else 0
                j += size
        i = end
    return events, notes


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--transcriber", default=os.path.join(HERE, "..", "build", "tools", "cordivox-transcribe"))
    ap.add_argument("--tracker", help="the transcriber's --tracker (default: the transcriber's own)")
    ap.add_argument("--work", help="keep the generated audio and the MIDI files here")
    args = ap.parse_args(argv)
    if not os.access(args.transcriber, os.X_OK):
        ap.error("no transcriber at %s (build it, or give --transcriber)" % args.transcriber)

    work = args.work or tempfile.mkdtemp(prefix="cordivox-memory-")
    os.makedirs(work, exist_ok=True)
    try:
        results = {}
        for mode, seconds in (("mono", 10), ("mono", 100), ("mono", 1000), ("poly", 100), ("poly", 1000)):
            wav = os.path.join(work, "%s-%d.wav" % (mode, seconds))
            mid = os.path.join(work, "%s-%d.mid" % (mode, seconds))
            write_wav(wav, seconds, mode, seed=seconds)
            peak = run(args.transcriber, args.tracker, mode, wav, mid)
            events, notes = midi_counts(mid)
            results[(mode, seconds)] = (peak, events, notes)
            print("%-4s %5d s: peak %6.1f MB, %6d events, %6d notes" % (mode, seconds, peak / 1024.0, events, notes))
            if not args.work:
                os.remove(wav)
    finally:
        if not args.work:
            shutil.rmtree(work)

    (p1, e1, _), (p2, e2, n2) = results[("poly", 100)], results[("poly", 1000)]
    per_event = (p2 - p1) * 1024.0 / (e2 - e1) if e2 > e1 else float("nan")
    mono = [results[("mono", s)][0] / 1024.0 for s in (10, 100, 1000)]
    print()
    print("`cordivox-transcribe` streams the audio block by block: its peak resident")
    print("memory was %.1f, %.1f and %.1f MB for 10, 100 and 1000 s of \"Mono\" input." % tuple(mono))
    print("It keeps the MIDI events until it writes the file, about %.0f bytes each" % per_event)
    print("(%d more events from 100 to 1000 s of dense \"Poly (exp.)\" output): 1000 s" % (e2 - e1))
    print("of it (%s notes, %s events) peaked at %.1f MB." % (format(n2, ",").replace(",", " "),
                                                             format(e2, ",").replace(",", " "), p2 / 1024.0))


if __name__ == "__main__":
    main(sys.argv[1:])
