"""The learned tracker's front end: a log-frequency spectrum every hop.

The C++ LearnedFrontEnd computes the same numbers (the export script writes a
golden pair that a unit test compares). Everything here is causal: frame t
covers the `frame_size` samples that end at sample (t + 1) * hop.
"""

import math

import numpy as np
from scipy.signal import lfilter

# Log-frequency bins: 3 per semitone from MIDI 24 (C1) upwards, so the
# harmonic stack below reaches the 6th harmonic of MIDI 92.
BINS_PER_SEMITONE = 3
FIRST_BIN_MIDI = 24.0
NUM_BINS = 300
# Floor of the power spectrum (-80 dB against a full-scale sine) before the log.
POWER_FLOOR = 1e-8
# log10 power is mapped to (log10 p + LOG_OFFSET) / LOG_SCALE: roughly
# zero-centred for the levels a guitar gives.
LOG_OFFSET = 4.0
LOG_SCALE = 2.0
# The plug-in's input stage DC-blocks the signal before any tracker reads it
# (y[n] = x[n] - x[n-1] + DC_POLE y[n-1], the same pole at every rate), so
# the features are computed after the same filter.
DC_POLE = 0.9985

# Harmonic stacking: the spectrum seen at h times each candidate's pitch,
# one channel per h (the sub-harmonic 1/2 lets a note see the octave below).
HARMONICS = (0.5, 1, 2, 3, 4, 5, 6)
# Candidate pitches the network sees: MIDI 36 ... 92 (margins around 40 ... 88).
STACK_FIRST_MIDI = 36
STACK_SEMITONES = 57
STACK_BINS = (STACK_SEMITONES - 1) * BINS_PER_SEMITONE + 1

OUTPUT_FIRST_MIDI = 40
OUTPUT_LAST_MIDI = 88
NUM_NOTES = OUTPUT_LAST_MIDI - OUTPUT_FIRST_MIDI + 1


def frame_size(sample_rate):
    """The shortest power of two covering 40 ms, within 1024 ... 8192."""
    wanted = int(0.04 * sample_rate)
    p = 1
    while p < wanted:
        p *= 2
    return int(min(max(p, 1024), 8192))


def hop_size(sample_rate):
    return frame_size(sample_rate) // 8


def harmonic_shifts():
    return [int(round(BINS_PER_SEMITONE * 12 * math.log2(h))) for h in HARMONICS]


def stack_first_bin():
    return int(round((STACK_FIRST_MIDI - FIRST_BIN_MIDI) * BINS_PER_SEMITONE))


def window(n):
    """Periodic Hann window."""
    k = np.arange(n, dtype=np.float64)
    return 0.5 - 0.5 * np.cos(2.0 * np.pi * k / n)


def log_filterbank(sample_rate, n):
    """Triangular weights (NUM_BINS x n/2+1) from FFT bins to log bins.

    Each triangle is at least one FFT bin wide on either side, so the low
    bins interpolate between FFT bins instead of missing them.
    """
    spacing = sample_rate / n
    fft_freqs = np.arange(n // 2 + 1) * spacing
    weights = np.zeros((NUM_BINS, n // 2 + 1))
    step = 2.0 ** (1.0 / (12 * BINS_PER_SEMITONE))
    for k in range(NUM_BINS):
        midi = FIRST_BIN_MIDI + k / BINS_PER_SEMITONE
        centre = 440.0 * 2.0 ** ((midi - 69.0) / 12.0)
        half_width = max(centre * (step - 1.0), spacing)
        w = 1.0 - np.abs(fft_freqs - centre) / half_width
        weights[k] = np.maximum(w, 0.0)
    return weights


def dc_block(audio):
    """The input stage's DC blocker, from silence."""
    return lfilter([1.0, -1.0], [1.0, -DC_POLE], audio)


class FrontEnd:
    def __init__(self, sample_rate):
        self.sample_rate = sample_rate
        self.n = frame_size(sample_rate)
        self.hop = self.n // 8
        self.window = window(self.n)
        # A full-scale sine's peak bin reads 1.0.
        self.scale = 4.0 / (self.window.sum() ** 2)
        self.bank = log_filterbank(sample_rate, self.n)

    def frames(self, audio):
        """Log spectrum of every complete hop of the DC-blocked audio: (T, NUM_BINS) float32."""
        audio = dc_block(np.asarray(audio, dtype=np.float64))
        count = len(audio) // self.hop
        padded = np.concatenate([np.zeros(self.n), audio])
        out = np.empty((count, NUM_BINS), dtype=np.float32)
        chunk = 512
        for start in range(0, count, chunk):
            idx = np.arange(start, min(count, start + chunk))
            ends = (idx + 1) * self.hop + self.n  # in padded indices
            segs = np.stack([padded[e - self.n:e] for e in ends]) * self.window
            power = np.abs(np.fft.rfft(segs, axis=1)) ** 2 * self.scale
            logbins = power @ self.bank.T
            out[idx] = ((np.log10(logbins + POWER_FLOOR) + LOG_OFFSET) / LOG_SCALE).astype(np.float32)
        return out


def stack(features):
    """(T, NUM_BINS) -> (len(HARMONICS), T, STACK_BINS): harmonic stacking."""
    first = stack_first_bin()
    chans = []
    for s in harmonic_shifts():
        lo = first + s
        chans.append(features[:, lo:lo + STACK_BINS])
    return np.stack(chans)


def check_ranges():
    first = stack_first_bin()
    shifts = harmonic_shifts()
    assert first + min(shifts) >= 0
    assert first + max(shifts) + STACK_BINS <= NUM_BINS


check_ranges()
