"""Tests of the evaluation (eval/): the scorer on cases whose answer is known,
the MIDI reader, the corpus's truth against its MIDI, the renderer's
determinism and the runner end to end. Seconds long; no timing, no accuracy
threshold (the figures come from `scripts/cordivox.sh evaluate`)."""

import csv
import filecmp
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np
import mir_eval.transcription

EVAL = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "eval"))
sys.path.insert(0, EVAL)
import compose  # noqa: E402
import evaluate  # noqa: E402
import midifile  # noqa: E402
import render  # noqa: E402
import scorer  # noqa: E402

CORPUS = os.path.join(EVAL, "corpus")


class Scratch:
    """A scratch folder of its own, removed afterwards."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cordivox-eval-test-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def truth(notes, attack_ms=None):
    """A Truth of (onset_s, offset_s, midi) rows."""
    intervals = np.array([(a, b) for a, b, _p in notes], dtype=float).reshape(-1, 2)
    attack = None if attack_ms is None else intervals[:, 0] + np.asarray(attack_ms) / 1000.0
    return scorer.Truth(intervals, np.array([p for _a, _b, p in notes], dtype=float), attack=attack)


class ScorerTest(Scratch, unittest.TestCase):
    # Three notes, one per register: E2, C3, C4.
    TRUE = [(0.5, 1.0, 40), (1.5, 2.0, 48), (2.5, 3.0, 60)]

    def score(self, written, true=None, attack_ms=None):
        """Writes `written` (onset_s, offset_s, midi) as a MIDI file, reads it back and scores it."""
        true = truth(true or self.TRUE, attack_ms)
        path = os.path.join(self.tmp, "written.mid")
        midifile.write_notes(path, [(round(a * 1000), round(b * 1000), p, 0, 90) for a, b, p in written], {0: 25})
        est_int, est_pitch = scorer.load_estimate(path, 4.0)
        attack = np.zeros(len(true.pitch)) if attack_ms is None else np.asarray(attack_ms, dtype=float)
        return scorer.pool([scorer.score_file(true, est_int, est_pitch, attack)])

    def shifted(self, onset_ms=0, semitones=0, which=None):
        return [(a + onset_ms / 1000.0 if which in (None, k) else a, b + onset_ms / 1000.0 if which in (None, k) else b,
                 p + semitones if which in (None, k) else p) for k, (a, b, p) in enumerate(self.TRUE)]

    def test_known_answers(self):
        # (what, written notes, F1, octave errors, median onset error ms or None)
        cases = [
            ("perfect", self.shifted(), 1.0, 0, 0.0),
            ("30 ms late", self.shifted(30), 1.0, 0, 30.0),
            ("30 ms early", self.shifted(-30), 1.0, 0, -30.0),
            ("60 ms late", self.shifted(60), 0.0, 0, None),
            ("one note an octave up", self.shifted(semitones=12, which=1), 2 / 3, 1, 0.0),
            ("one note two octaves down", self.shifted(semitones=-24, which=2), 2 / 3, 1, 0.0),
            ("one note a fifth up: no octave error", self.shifted(semitones=7, which=0), 2 / 3, 0, 0.0),
            ("one note a semitone off", self.shifted(semitones=1, which=0), 2 / 3, 0, 0.0),
            ("every note an octave up, 20 ms late", self.shifted(20, 12), 0.0, 3, None),
            ("nothing written", [], 0.0, 0, None),
        ]
        for what, written, f1, octaves, onset in cases:
            with self.subTest(what):
                s = self.score(written)
                self.assertAlmostEqual(s["f1"], f1, places=6)
                self.assertEqual(s["octave_errors"], octaves)
                if onset is None:
                    self.assertIsNone(s["onset_error_ms"]["median"])
                else:
                    self.assertAlmostEqual(s["onset_error_ms"]["median"], onset, places=3)

    def test_each_true_note_matches_once(self):
        s = self.score(self.shifted() + [(0.52, 1.0, 40)])
        self.assertEqual((s["tp"], s["n_est"]), (3, 4))
        self.assertAlmostEqual(s["precision"], 0.75)
        self.assertAlmostEqual(s["per_true_note"], 4 / 3)

    def test_an_octave_error_is_one_error_not_two(self):
        # Two true notes at one onset, one of them written an octave off:
        # the correct note must not be taken as the other's octave error too.
        true = [(0.5, 1.0, 45), (0.5, 1.0, 57)]
        s = self.score([(0.5, 1.0, 45), (0.51, 1.0, 69)], true)
        self.assertEqual((s["tp"], s["octave_errors"]), (1, 1))

    def test_pooled_figures_are_mir_evals_own(self):
        rng = np.random.default_rng(3)
        onsets = np.sort(rng.uniform(0.2, 9.0, 40))
        true = [(on, on + 0.3, int(p)) for on, p in zip(onsets, rng.integers(40, 88, 40))]
        written = [(a + rng.uniform(-0.07, 0.07), b, p + int(rng.choice([0, 0, 0, 1, 12]))) for a, b, p in true]
        written = [w for k, w in enumerate(written) if k % 5] + [(5.0, 5.2, 64), (7.0, 7.1, 41)]
        s = self.score(written, true)
        ref = truth(true)
        est = np.array([(round(a * 1000) / 1000, round(b * 1000) / 1000) for a, b, _p in written])
        p, r, f, _ = mir_eval.transcription.precision_recall_f1_overlap(
            ref.intervals, scorer.hz(ref.pitch), est, scorer.hz([w[2] for w in written]), offset_ratio=None)
        self.assertGreater(s["tp"], 0)
        self.assertLess(s["tp"], len(true))
        self.assertAlmostEqual((s["precision"], s["recall"], s["f1"]), (p, r, f))

    def test_felt_latency_per_register_from_the_attack(self):
        # Written 40, 30 and 20 ms after the onsets, whose attacks come 10, 5 and 0 ms after them;
        # the second written twice (the earliest answers), the third 120 ms late (outside F1, felt still).
        written = [(0.54, 1.0, 40), (1.53, 2.0, 48), (1.6, 2.0, 48), (2.62, 3.0, 60)]
        s = self.score(written, attack_ms=[10, 5, 0])
        felt = [r["felt_ms"]["median"] for r in s["registers"]]
        self.assertEqual([r["register"] for r in s["registers"]], ["E2–B2", "C3–B3", "C4 and up"])
        for got, want in zip(felt, [30.0, 25.0, 120.0]):
            self.assertAlmostEqual(got, want, places=3)
        self.assertEqual([r["tp"] for r in s["registers"]], [1, 1, 0])
        self.assertAlmostEqual(s["found"], 1.0)
        # Nothing of the pitch within 250 ms: not found.
        s = self.score([(0.5, 1.0, 40), (1.5, 2.0, 48), (2.76, 3.0, 60)])
        self.assertAlmostEqual(s["registers"][2]["found"], 0.0)

    def test_whole_strums(self):
        chord = [(0.500 + 0.006 * k, 2.0, p) for k, p in enumerate([40, 47, 52, 56, 59, 64])]
        cases = [
            ("every string once", chord, 1),
            ("a string missing", chord[:-1], 0),
            ("a string written twice", chord + [(0.56, 2.0, 52)], 0),
            ("a ghost of another pitch does not break it", chord + [(0.52, 2.0, 45)], 1),
        ]
        for what, written, whole in cases:
            with self.subTest(what):
                s = self.score(written, chord)
                self.assertEqual((s["strums"], s["whole_strums"]), (1, whole))
        # Strings 50 ms apart are separate notes, not one strum.
        self.assertEqual(self.score(chord, [(0.5 + 0.05 * k, 2.0, p) for k, (_a, _b, p) in enumerate(chord)])["strums"], 0)

    def test_truth_csv_with_and_without_header(self):
        for text, attack in (("onset_s,offset_s,midi_note\n1.0,1.5,60\n0.5,0.9,40\n", None),
                             ("0.5,0.9,40\n1.0,1.5,60\n", None),
                             ("onset_s,offset_s,midi_note,string,attack_s\n0.5,0.9,40,6,0.51\n1.0,1.5,60,3,1.008\n",
                              [0.51, 1.008])):
            path = os.path.join(self.tmp, "t.csv")
            with open(path, "w") as fh:
                fh.write(text)
            t = scorer.load_truth(path)
            self.assertEqual(t.pitch.tolist(), [40, 60])
            self.assertEqual(t.intervals[:, 0].tolist(), [0.5, 1.0])
            self.assertEqual(None if t.attack is None else t.attack.tolist(), attack)
        with open(path, "w") as fh:
            fh.write("onset_s,offset_s,midi_note\n1.0,0.5,60\n")
        with self.assertRaises(ValueError):
            scorer.load_truth(path)


def smf(division, *tracks):
    data = b"MThd" + struct.pack(">IHHH", 6, 1 if len(tracks) > 1 else 0, len(tracks), division)
    return data + b"".join(b"MTrk" + struct.pack(">I", len(t)) + t for t in tracks)


class MidiFileTest(Scratch, unittest.TestCase):
    def read(self, data, end_s=None):
        path = os.path.join(self.tmp, "f.mid")
        with open(path, "wb") as fh:
            fh.write(data)
        return [(round(a, 6), round(b, 6), k, c) for a, b, k, c, _v in midifile.read_notes(path, end_s)]

    def test_what_a_synth_would_play(self):
        eot = b"\x00\xFF\x2F\x00"
        cases = [
            ("running status, velocity 0 ends a note", smf(480, b"\x00\x90\x3C\x64" b"\x83\x60\x3C\x00" + eot),
             None, [(0.0, 0.5, 60, 0)]),
            ("a tempo change in the first track times the second",
             smf(480, b"\x83\x60\xFF\x51\x03\x0F\x42\x40" + eot,  # at 0.5 s: 60 bpm
                 b"\x00\x91\x40\x50" b"\x87\x40\x81\x40\x00" + eot), None, [(0.0, 1.5, 64, 1)]),
            ("a key struck again ends its sounding note", smf(500, b"\x00\x90\x30\x64" b"\x81\x7A\x90\x30\x64" b"\x81\x7A\x80\x30\x00" + eot),
             None, [(0.0, 0.25, 48, 0), (0.25, 0.5, 48, 0)]),
            ("a note never ended lasts to the end of the audio", smf(500, b"\x00\x90\x30\x64" + eot), 3.0, [(0.0, 3.0, 48, 0)]),
            ("on and off at once: a 1 ms note", smf(500, b"\x00\x90\x30\x64\x00\x80\x30\x00" + eot), None, [(0.0, 0.001, 48, 0)]),
            ("SMPTE 25 fps, 40 ticks a frame: one tick a millisecond",
             smf(0xE728, b"\x00\x90\x30\x64\x87\x68\x80\x30\x00" + eot), None, [(0.0, 1.0, 48, 0)]),
        ]
        for what, data, end_s, want in cases:
            with self.subTest(what):
                self.assertEqual(self.read(data, end_s), want)

    def test_written_notes_read_back(self):
        notes = [(0, 500, 40, 5, 100), (250, 251, 64, 0, 1), (500, 900, 40, 5, 127), (1000, 70000, 88, 0, 64)]
        path = os.path.join(self.tmp, "w.mid")
        midifile.write_notes(path, notes, {0: 25, 5: 25}, end_tick=80000)
        got = midifile.read_notes(path)
        self.assertEqual([(round(a * 1000), round(b * 1000), k, c, v) for a, b, k, c, v in got], notes)

    def test_broken_files_are_refused(self):
        for what, data in (("not MIDI", b"RIFF0000WAVE"), ("track cut short", smf(480, b"\x00\x90\x3C\x64")[:-2]),
                           ("data byte with no status", smf(480, b"\x00\x3C\x64\x00\xFF\x2F\x00"))):
            with self.subTest(what), self.assertRaises(midifile.MidiFileError):
                self.read(data)


class CorpusTest(Scratch, unittest.TestCase):
    """The committed corpus: its truth is its MIDI, every note is playable, and
    the composer writes these very files."""

    def manifest(self):
        return render.read_manifest(CORPUS)

    def test_truth_is_the_midi_and_playable(self):
        rows = self.manifest()
        self.assertEqual(len(rows), len(compose.FILES))
        for row in rows:
            name = os.path.splitext(row["file"])[0]
            with self.subTest(name):
                midi = midifile.read_notes(os.path.join(CORPUS, name + ".mid"))
                with open(os.path.join(CORPUS, name + ".csv"), newline="") as fh:
                    table = list(csv.DictReader(fh))
                self.assertEqual(len(table), int(row["notes"]))
                self.assertEqual([(float(r["onset_s"]), float(r["offset_s"]), int(r["midi_note"]), int(r["string"]) - 1)
                                  for r in table], [(round(a, 6), round(b, 6), k, c) for a, b, k, c, _v in midi])
                by_string = {}
                for r in table:
                    s, pitch = int(r["string"]), int(r["midi_note"])
                    self.assertIn(s, compose.OPEN)
                    self.assertTrue(0 <= pitch - compose.OPEN[s] <= compose.FRETS, r)
                    self.assertTrue(40 <= pitch <= 88, r)
                    by_string.setdefault(s, []).append((float(r["onset_s"]), float(r["offset_s"])))
                for s, spans in by_string.items():
                    spans.sort()
                    self.assertTrue(all(a[1] <= b[0] for a, b in zip(spans, spans[1:])), "string %d sounds two notes" % s)
                self.assertAlmostEqual(max(b for _a, b, *_ in midi) + compose.TAIL_MS / 1000.0, float(row["seconds"]))

    def test_corpus_holds_five_and_six_note_strums_and_every_register(self):
        strums = {5: 0, 6: 0}
        registers = [0, 0, 0]
        for row in self.manifest():
            t = scorer.load_truth(os.path.join(CORPUS, os.path.splitext(row["file"])[0] + ".csv"))
            for g in scorer.strums(t.intervals):
                strums[len(g)] += 1
            for p in t.pitch:
                registers[scorer.register_of(p)] += 1
        self.assertGreater(min(strums.values()), 10, strums)
        self.assertGreater(min(registers), 50, registers)

    def test_the_composer_writes_these_files(self):
        compose.main(["--out", self.tmp])
        committed = sorted(os.path.relpath(os.path.join(r, n), CORPUS) for r, _d, ns in os.walk(CORPUS) for n in ns)
        written = sorted(os.path.relpath(os.path.join(r, n), self.tmp) for r, _d, ns in os.walk(self.tmp) for n in ns)
        self.assertEqual(committed, written)
        _match, mismatch, errors = filecmp.cmpfiles(CORPUS, self.tmp, committed, shallow=False)
        self.assertEqual((mismatch, errors), ([], []))


def sha256(path):
    with open(path, "rb") as fh:
        return hashlib.sha256(fh.read()).hexdigest()


class RenderTest(Scratch, unittest.TestCase):
    """Two renders of a corpus file give the same bytes, at the manifest's rate and peak."""

    def test_rendering_is_deterministic(self):
        rows = [r for r in render.read_manifest(CORPUS) if r["file"].startswith("poly/16_")]
        self.assertEqual(len(rows), 1)
        row = dict(rows[0], seconds="3.0")  # the first three seconds are enough
        name = os.path.splitext(row["file"])[0]
        digests = []
        for k in range(2):
            out = os.path.join(self.tmp, str(k))
            render.render_file(CORPUS, out, row, render.SOUNDFONT)
            digests.append([sha256(os.path.join(out, name + ext)) for ext in (".wav", ".csv")])
        self.assertEqual(digests[0], digests[1])
        with wave.open(os.path.join(out, name + ".wav")) as w:
            self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), (int(row["sample_rate"]), 1, 2))
            pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        self.assertEqual(len(pcm), 3 * int(row["sample_rate"]))
        self.assertAlmostEqual(20 * np.log10(np.abs(pcm).max() / 32767.0), float(row["peak_dbfs"]), delta=0.01)
        t = scorer.load_truth(os.path.join(out, name + ".csv"))
        inside = t.intervals[:, 0] < 2.7  # the notes that start within the rendered seconds
        self.assertGreater(inside.sum(), 5)
        delays = (t.attack - t.intervals[:, 0])[inside]
        self.assertTrue(np.all((delays >= 0) & (delays < 0.05)), delays)


    def test_a_folder_that_is_no_rendered_corpus_is_left_alone(self):
        keep = os.path.join(self.tmp, "notes.txt")
        with open(keep, "w") as fh:
            fh.write("mine")
        with self.assertRaises(RuntimeError):
            render.render(CORPUS, self.tmp)
        self.assertEqual(os.listdir(self.tmp), ["notes.txt"])


class RunnerTest(Scratch, unittest.TestCase):
    """eval/evaluate.py over a folder of one's own recordings, with the built transcriber."""

    def test_trackers_and_modes_come_from_the_transcriber(self):
        text = subprocess.run([os.environ["CORDIVOX_TRANSCRIBE"], "--help"], capture_output=True, text=True).stdout
        trackers = evaluate.choices_from_help(text, "tracker")
        modes = evaluate.choices_from_help(text, "mode")
        self.assertIn(("refined", "Refined"), trackers)
        self.assertIn(("classic", "Classic"), trackers)
        self.assertEqual([m[0] for m in modes][:2], ["mono", "poly"])
        with self.assertRaises(RuntimeError):
            evaluate.choices_from_help("no such text", "tracker")

    def test_a_folder_of_recordings(self):
        # Two plucked tones (A3, then E4) and the truth beside them.
        rate, notes = 44100, [(0.5, 1.2, 57), (1.5, 2.2, 64)]
        x = np.zeros(int(3.0 * rate))
        for on, off, p in notes:
            n = np.arange(int((off - on) * rate))
            f = 440.0 * 2 ** ((p - 69) / 12.0)
            tone = sum(np.sin(2 * np.pi * f * k * n / rate) / k for k in (1, 2, 3)) * np.exp(-n / (0.3 * rate))
            x[int(on * rate):int(on * rate) + len(n)] += 0.4 * tone
        folder = os.path.join(self.tmp, "takes")
        os.makedirs(folder)
        with wave.open(os.path.join(folder, "lick.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(np.round(x * 32767).astype("<i2").tobytes())
        with open(os.path.join(folder, "lick.csv"), "w") as fh:
            fh.write("onset_s,offset_s,midi_note\n" + "".join("%g,%g,%d\n" % n for n in notes))
        work = os.path.join(self.tmp, "work")
        out = subprocess.run([sys.executable, os.path.join(EVAL, "evaluate.py"), folder, "--transcriber",
                              os.environ["CORDIVOX_TRANSCRIBE"], "--trackers", "refined", "--work", work, "--jobs", "1"],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(os.path.join(work, "results.json")) as fh:
            results = json.load(fh)
        # A loose folder runs in every mode, offline and live.
        runs = {(r["mode"], r["timing"]) for r in results["runs"]}
        self.assertEqual(runs, {(m, t) for m in ("Mono", "Poly (exp.)") for t in ("offline", "live")})
        for r in results["runs"]:
            self.assertEqual(r["files"]["lick"]["status"], "ok")
            self.assertEqual(r["subsets"]["."]["n_ref"], 2)
        self.assertIn("| \"Refined\" | offline (block 256) |", out.stdout)
        self.assertTrue(os.path.isfile(os.path.join(work, "midi", "refined-mono-live", "lick.mid")))


if __name__ == "__main__":
    unittest.main()
