"""The six-string generator (bench/hex-phrases.py): its defaults write the
bytes they always wrote, and each real-pickup option changes what it models
and nothing else."""

import atexit
import csv
import hashlib
import importlib.machinery
import os
import shutil
import subprocess
import tempfile
import types
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "bench", "hex-phrases.py")
RATE = 48000

# Every rendered phrase lives under one folder, removed when the tests end.
SCRATCH = tempfile.mkdtemp(prefix="hexgen-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)

# The generator is a script, not a package: loaded from its path as a module.
loader = importlib.machinery.SourceFileLoader("hex_phrases", SCRIPT)
hp = types.ModuleType(loader.name)
hp.__file__ = SCRIPT
loader.exec_module(hp)


def read_wav(path):
    """(channels, samples) as floats of the generator's 16-bit PCM."""
    with open(path, "rb") as f:
        data = f.read()
    channels = int.from_bytes(data[22:24], "little")
    pcm = np.frombuffer(data[44:], dtype="<i2").astype(float) / 32768.0
    return pcm.reshape(-1, channels).T


def read_truth(path):
    with open(path, newline="") as f:
        return [(float(r["onset_s"]), float(r["offset_s"]), int(r["midi_note"]), int(r["string"])) for r in csv.DictReader(f)]


def level_at(x, hz):
    """Amplitude of the component at `hz` (Hann-windowed DFT at that frequency)."""
    w = np.hanning(len(x))
    t = np.arange(len(x)) / RATE
    return 2.0 * abs(np.sum(w * x * np.exp(-2j * np.pi * hz * t))) / w.sum()


class Generated:
    """One phrase of the generator, made once per set of options."""
    cache = {}

    @classmethod
    def get(cls, *options, seconds=6, seed=3):
        key = (options, seconds, seed)
        if key not in cls.cache:
            cls.cache[key] = cls.render(*options, seconds=seconds, seed=seed)
        return cls.cache[key]

    @staticmethod
    def render(*options, seconds=6, seed=3):
        """A fresh rendering, never the cached one."""
        out = tempfile.mkdtemp(dir=SCRATCH)
        subprocess.run(["/usr/bin/python3", SCRIPT, "--out", out, "--phrases", "1", "--seconds", str(seconds),
                        "--seed", str(seed), *options], check=True, stdout=subprocess.DEVNULL)
        return (read_wav(os.path.join(out, "hex01_nylon.wav")),
                read_truth(os.path.join(out, "hex01_nylon.csv")),
                out)


class DefaultsTest(unittest.TestCase):
    def test_defaults_write_the_bytes_they_always_wrote(self):
        # Digests of the generator's output before the real-pickup options
        # existed (--phrases 1 --seconds 4 --seed 3, FluidR3_GM, fluidsynth 2.3).
        _, _, out = Generated.get(seconds=4)
        expected = {"hex01_nylon.csv": "01f0eab3699ead7df0e081cdf4d7a81d6332cfbd9cf38003734b88ab6f00b4e1",
                    "hex01_nylon.wav": "0805dce3478e489513f71cb7854a6a068b12000a207b233cdda7a64bcf299060"}
        for name, digest in expected.items():
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, name)


class OptionsTest(unittest.TestCase):
    def test_options_that_add_sound_leave_the_truth_alone(self):
        _, truth, _ = Generated.get()
        self.assertGreater(len(truth), 5)
        for options in (("--bleed-filter",), ("--sympathetic",), ("--level-spread-db", "10"), ("--hum-db", "-40"),
                        ("--noise-db", "-60"), ("--scrapes", "3")):
            with self.subTest(options=options):
                x, t, _ = Generated.get(*options)
                self.assertEqual(t, truth)
                self.assertFalse(np.array_equal(x, Generated.get()[0]), "the option changed nothing")

    def test_filtered_bleed_changes_the_bleed_not_the_played_string(self):
        # Only string 4 plays: its coil keeps its bytes, its neighbours' coils
        # hear it later, duller and combed.
        only4 = ("--silent-strings", "1,2,3,5,6")
        plain, _, _ = Generated.get(*only4)
        filtered, _, _ = Generated.get(*only4, "--bleed-filter")
        np.testing.assert_array_equal(filtered[3], plain[3])
        self.assertFalse(filtered[0].any())  # three strings away: no bleed either way
        for k in (2, 4, 1, 5):
            with self.subTest(channel=k + 1):
                self.assertTrue(filtered[k].any())
                self.assertFalse(np.array_equal(filtered[k], plain[k]))
        # The lag of the bleed on string 3's coil: the wave's travel of 5 cm at the D string's speed.
        lag = int(round((hp.BLEED_SENSING_M - hp.OWN_SENSING_M) / hp.wave_speed(50) * RATE))
        xc = np.correlate(filtered[2], filtered[3], "full")[len(filtered[3]) - 1:][:100]
        self.assertGreater(lag, 5)
        self.assertLessEqual(abs(int(np.argmax(xc)) - lag), 3)

    def test_bleed_path_delays_combs_and_dulls(self):
        x = np.zeros(RATE)
        x[0] = 1.0
        y = hp.bleed_path(x, 40, RATE)
        v = hp.wave_speed(40)
        lag = (hp.BLEED_SENSING_M - hp.OWN_SENSING_M) / v
        self.assertLess(np.abs(y[:int(lag * RATE) - 1]).max(), 1e-12)
        spectrum = np.abs(np.fft.rfft(y))
        hz = np.fft.rfftfreq(len(y), 1.0 / RATE)
        at = lambda f: spectrum[int(round(f * len(y) / RATE))]
        notch = 1.0 / (2.0 * hp.BLEED_SENSING_M / v)  # the comb's first notch above 0 Hz
        self.assertLess(at(notch), 0.2 * at(1.5 * notch))
        self.assertLess(spectrum[hz > 10000].max(), 0.1 * spectrum[(hz > 200) & (hz < 2000)].max())

    def test_level_spread_stays_within_its_range_and_follows_the_seed(self):
        a = Generated.get("--level-spread-db", "10")[0]
        b = Generated.render("--level-spread-db", "10")[0]
        np.testing.assert_array_equal(a, b)
        out = tempfile.mkdtemp(dir=SCRATCH)
        line = subprocess.run(["/usr/bin/python3", SCRIPT, "--out", out, "--phrases", "3", "--seconds", "3",
                               "--level-spread-db", "10"], check=True, capture_output=True, text=True).stdout
        levels = [float(v) for row in line.splitlines() for v in row.split("levels ")[1].split()[:-1]]
        self.assertEqual(len(levels), 18)
        self.assertTrue(all(-10.0 <= v <= 10.0 for v in levels))
        self.assertGreater(max(levels) - min(levels), 10.0)  # spread wider than the default -6 ... +3 dB

    def test_hum_is_at_the_mains_frequency_and_its_harmonics(self):
        plain = Generated.get("--silent-strings", "1")[0][0]
        for hz in (50.0, 60.0):
            with self.subTest(hz=hz):
                hummed = Generated.get("--silent-strings", "1", "--hum-db", "-40", "--hum-hz", str(hz))[0][0]
                for h in (1, 3):
                    self.assertGreater(level_at(hummed, h * hz), 10.0 * level_at(plain, h * hz) + 1e-4)

    def test_noise_fills_a_silent_coil(self):
        plain = Generated.get("--silent-strings", "1,2,3")[0][0]
        noisy = Generated.get("--silent-strings", "1,2,3", "--noise-db", "-60")[0][0]
        self.assertFalse(plain.any())
        rms = np.sqrt(np.mean(noisy ** 2))
        self.assertGreater(rms, 1e-4)
        self.assertLess(rms, 1e-2)


class NotesThatAreNotNotesTest(unittest.TestCase):
    def test_dead_notes_leave_the_truth_and_still_sound(self):
        x0, truth, _ = Generated.get()
        x, dead_truth, _ = Generated.get("--dead-notes", "0.5")
        gone = [n for n in truth if n not in [(a, b, p, s) for a, b, p, s in dead_truth]]
        self.assertGreater(len(gone), 0)
        self.assertTrue(set((n[0], n[2], n[3]) for n in dead_truth) <= set((n[0], n[2], n[3]) for n in truth))
        for on, _off, _pitch, string in gone:
            with self.subTest(onset=on, string=string):
                a = int(on * RATE)
                near = slice(a, a + int(0.03 * RATE))
                later = slice(a + int(0.1 * RATE), a + int(0.2 * RATE))
                self.assertGreater(np.abs(x[string - 1][near] - x0[string - 1][near]).max(), 0.005)  # a thud
                self.assertLess(np.sum(x[string - 1][later] ** 2), 0.5 * np.sum(x0[string - 1][later] ** 2))  # no note rings

    def test_dead_note_has_no_stable_pitch(self):
        # Over the guitar's periods its normalised autocorrelation stays far
        # under a pitch tracker's clarity, and it is gone within a few periods.
        for note in (40, 45, 52, 64, 76):
            with self.subTest(note=note):
                noise = np.random.default_rng(note).standard_normal(int(0.1 * RATE))
                x = hp.dead_note((0.0, 0.1, note, 5, 100, None), RATE, noise)
                energy = np.cumsum(x ** 2)
                self.assertLess(np.searchsorted(energy, 0.9 * energy[-1]), int(0.03 * RATE))
                best = max(2.0 * np.dot(x[:-lag], x[lag:]) / (np.dot(x[:-lag], x[:-lag]) + np.dot(x[lag:], x[lag:]))
                           for lag in range(RATE // 1200, RATE // 70))
                self.assertLess(best, 0.6)

    def test_palm_mutes_stay_notes_but_short(self):
        _, truth, _ = Generated.get()
        _, muted, _ = Generated.get("--palm-mutes", "0.5")
        self.assertEqual([(n[0], n[2], n[3]) for n in muted], [(n[0], n[2], n[3]) for n in truth])
        shortened = [(m, n) for m, n in zip(muted, truth) if m[1] != n[1]]
        self.assertGreater(len(shortened), 0)
        for m, _n in shortened:
            self.assertLessEqual(m[1] - m[0], hp.PALM_MUTE_LENGTH_S[1] + 1e-6)

    def test_scrapes_sit_on_free_wound_strings(self):
        _, truth, _ = Generated.get()
        import random
        placed = hp.place_scrapes([(a, b, p, s, 100, None) for a, b, p, s in truth], 3, 6.0, random.Random(1))
        self.assertEqual(len(placed), 3)
        for s, start, length in placed:
            self.assertIn(s, hp.WOUND_STRINGS)
            self.assertFalse(any(n[3] == s and n[0] < start + length and n[1] > start for n in truth))


class SympatheticTest(unittest.TestCase):
    def test_an_open_string_rings_at_its_own_harmonics_only_while_free(self):
        # String 4 holds A3 (220 Hz: the open A string's second harmonic) or
        # A#3: string 5 rings at 220 Hz under the first, barely under the second.
        n = RATE
        t = np.arange(n) / RATE

        def ringing(hz, notes=()):
            raw = np.zeros((6, n))
            raw[3] = np.sin(2 * np.pi * hz * t)
            return hp.sympathetic(raw, list(notes), hp.OPEN_NOTES, RATE)

        free = ringing(220.0)
        unison = np.abs(free[4][int(0.8 * RATE):]).max()
        off = np.abs(ringing(233.08)[4][int(0.8 * RATE):]).max()
        self.assertGreater(unison, 0.01)
        self.assertLess(unison, 10 ** (hp.SYMPATHETIC_COUPLING_DB / 20.0))  # well under the played string
        self.assertLess(off, 0.1 * unison)
        self.assertFalse(free[3].any())  # the driving string does not drive itself
        # Played (a note on string 5 throughout), it does not ring in sympathy.
        held = ringing(220.0, [(0.0, 1.0, 45, 5, 100, None)])
        self.assertLess(np.abs(held[4]).max(), 1e-9)

    def test_sympathetic_strings_carry_no_truth_notes(self):
        # String 5 never played: with sympathy its coil carries more than its
        # neighbours' bleed, and the truth still holds nothing on it.
        x, truth, _ = Generated.get("--silent-strings", "5", "--sympathetic")
        plain, plain_truth, _ = Generated.get("--silent-strings", "5")
        self.assertEqual(truth, plain_truth)
        self.assertFalse(any(n[3] == 5 for n in truth))
        self.assertFalse(np.array_equal(x[4], plain[4]))

if __name__ == "__main__":
    unittest.main()
