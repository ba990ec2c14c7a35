"""Checks of the generator's articulations: the labels a moving pitch gives,
that both renderers sound the path they are given, and that a phrase keeps
one note per string after legato merges.

    /usr/bin/python3 -m unittest discover -s train -p 'test_*.py'
"""

import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402
import train  # noqa: E402


def note_with_path(pitch, bends, legato=()):
    n = generate.Note(0.1, 1.5, pitch, 2, 100)
    n.bends = list(bends)
    n.legato = list(legato)
    return n


def strongest_between(audio, sample_rate, start, end, low_hz, high_hz):
    x = audio[int(start * sample_rate):int(end * sample_rate)]
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), 1 << 17))
    freqs = np.fft.rfftfreq(1 << 17, 1.0 / sample_rate)
    band = (freqs > low_hz) & (freqs < high_hz)
    return freqs[band][np.argmax(spectrum[band])]


class LabelRows(unittest.TestCase):
    def test_parts_and_onsets_follow_the_pitch_path(self):
        step = generate.PATH_STEP
        cases = [
            # name, path, legato arrivals, expected (pitch, starts with an onset)
            ("hammer-on", [(0.1, 0), (0.6 - step, 0), (0.6, 2)], [0.6], [(52, 1), (54, 1)]),
            ("pull-off", [(0.1, 0), (0.6 - step, 0), (0.6, -3)], [0.6], [(52, 1), (49, 1)]),
            ("slide over two frets", [(0.1, 0), (0.5 - step, 0), (0.5, 1), (0.55 - step, 1), (0.55, 2),
                                      (0.6 - step, 2), (0.6, 3)], [0.6], [(52, 1), (53, 0), (54, 0), (55, 1)]),
            ("bend up and back", [(0.1, 0), (0.5, 0), (0.7, 2), (0.9, 2), (1.1, 0)], [],
             [(52, 1), (53, 0), (54, 0), (53, 0), (52, 0)]),
            ("quarter-tone vibrato", [(0.1, 0), (0.5, 0.4), (0.9, 0), (1.3, 0.4)], [], [(52, 1)]),
        ]
        for name, path, legato, expected in cases:
            with self.subTest(name):
                rows = generate.label_rows([note_with_path(52, path, legato)])
                self.assertEqual([(r[2], int(r[3])) for r in rows], expected)
                self.assertAlmostEqual(rows[0][0], 0.1)
                self.assertAlmostEqual(rows[-1][1], 1.5)
                for a, b in zip(rows[:-1], rows[1:]):
                    self.assertAlmostEqual(a[1], b[0])  # parts meet, nothing lost between

    def test_a_part_without_onset_gets_no_onset_target(self):
        hop, sr = 256, 44100
        rows = np.array([(0.1, 0.6, 52, 1.0), (0.6, 1.0, 54, 0.0)])
        onset, sounding = train.labels_for(rows, sr, hop, 200, full=1)
        k52, k54 = 52 - 40, 54 - 40
        self.assertGreater(onset[:, k52].max(), 0.0)
        self.assertEqual(onset[:, k54].max(), 0.0)
        self.assertGreater(sounding[:, k54].sum(), 0.0)
        three = train.labels_for(rows[:, :3], sr, hop, 200, full=1)[0]
        self.assertGreater(three[:, k54].max(), 0.0)  # the old three-column table still has every onset


class RenderedPath(unittest.TestCase):
    def test_both_renderers_sound_a_seven_semitone_move(self):
        sr = 44100
        n = note_with_path(52, [(0.1, 0.0), (0.7 - generate.PATH_STEP, 0.0), (0.7, 7.0)], [0.7])
        plain = generate.Note(0.1, 1.5, 52, 2, 100)
        with tempfile.TemporaryDirectory() as tmp:
            rendered = {
                "fluidsynth": (generate.render_fluid([n], 26, 0.0, sr, 2.0, tmp, generate.BEND_RANGE),
                               generate.render_fluid([plain], 26, 0.0, sr, 2.0, tmp, generate.BEND_RANGE)),
                "plucked string": (generate.render_pluck([n], 0.0, sr, 2.0, np.random.default_rng(3)),
                                   generate.render_pluck([plain], 0.0, sr, 2.0, np.random.default_rng(3))),
            }
        e3, b3 = 440 * 2 ** ((52 - 69) / 12), 440 * 2 ** ((59 - 69) / 12)
        for name, (audio, reference) in rendered.items():
            with self.subTest(name):
                before = strongest_between(audio, sr, 0.3, 0.65, e3 * 0.97, e3 * 1.03)
                after = strongest_between(audio, sr, 0.75, 1.2, b3 * 0.9, b3 * 1.1)
                self.assertAlmostEqual(before / e3, 1.0, delta=0.01)
                self.assertAlmostEqual(after / b3, 1.0, delta=0.01)
                # The moved note rings on about as loud as the same note
                # left alone (a shorter string decays a little faster); a
                # read past the rendered string would silence it.
                level = lambda x: np.sqrt(np.mean(x[int(0.75 * sr):int(0.95 * sr)] ** 2))
                self.assertGreater(level(audio), 0.05 * level(reference))


class Articulate(unittest.TestCase):
    def test_every_phrase_note_still_sounds_at_its_pitch_and_time(self):
        """A legato merge must reach each merged note's pitch when that note
        was due, on its string; nothing leaves the guitar's range."""
        merged = bent = 0
        for seed in range(12):
            notes = generate.make_phrase(np.random.default_rng(seed), 24.0)
            before = [(n.string, n.onset, n.offset, n.pitch) for n in notes if not n.muted]
            out = generate.articulate(notes, np.random.default_rng([seed, 1]))
            for string, onset, offset, pitch in before:
                holders = [m for m in out if m.string == string and not m.muted
                           and m.onset <= onset + 1e-9 and m.offset >= offset - 1e-9]
                self.assertTrue(holders, (seed, string, onset, pitch))
                m = holders[-1]
                if m.bends and not m.legato:
                    continue  # a bend or vibrato added to this very note
                at = onset + 2 * generate.PATH_STEP
                heard = m.pitch + float(m.offset_at(np.array([at]))[0])
                self.assertAlmostEqual(heard, pitch, msg=(seed, string, onset))
            for m in out:  # a path's breakpoints in time order (interpolation needs it)
                times = [b[0] for b in m.bends]
                self.assertEqual(times, sorted(times), (seed, m.string, m.onset))
            for r in generate.label_rows(out):
                self.assertTrue(40 <= r[2] <= generate.HIGHEST_NOTE, r)
                self.assertLess(r[0], r[1])
            merged += sum(len(n.legato) for n in out)
            bent += sum(1 for n in out if n.bends and not n.legato)
        self.assertGreater(merged, 0)
        self.assertGreater(bent, 0)

    def test_a_slide_right_after_a_hammer_on_keeps_its_path_in_order(self):
        class AlwaysLegatoLongestSlide:
            def random(self):
                return 0.0  # every legato taken, a step where one may be

            def uniform(self, low, high):
                return high

        notes = [generate.Note(0.0, 0.06, 52, 3, 90), generate.Note(0.07, 0.13, 53, 3, 90),
                 generate.Note(0.14, 0.5, 60, 3, 90)]  # the 7-semitone move must slide
        out = generate.articulate(notes, AlwaysLegatoLongestSlide())
        self.assertEqual(len(out), 1)
        times = [b[0] for b in out[0].bends]
        self.assertEqual(times, sorted(times))
        for onset, pitch in ((0.0, 52), (0.07, 53), (0.14, 60)):
            heard = 52 + float(out[0].offset_at(np.array([onset + 2 * generate.PATH_STEP]))[0])
            self.assertAlmostEqual(heard, pitch, msg=onset)


if __name__ == "__main__":
    unittest.main()
