"""What the latency benchmarks share: the guitar registers they split the
notes into, the pooled note F1 of one register's counts, each true note's
felt delay and audible attack, and how a table is given out."""

import numpy as np

# (name, MIDI range, lowest and highest MIDI note); "all" adds every note.
REGISTERS = [("E2–B2", "MIDI 40–47", 40, 47), ("C3–B3", "MIDI 48–59", 48, 59), ("C4 and up", "MIDI 60+", 60, 127)]


def f1(c):
    """Note F1 from pooled counts: true positives, written and true notes."""
    p = c["tp"] / c["n_est"] if c["n_est"] else 0.0
    r = c["tp"] / c["n_ref"] if c["n_ref"] else 0.0
    return 2 * p * r / (p + r) if p + r > 0 else 0.0


def give_out(text, out_path):
    """Prints the table, and writes it to `out_path` too when one is given."""
    print(text)
    if out_path:
        with open(out_path, "w") as fh:
            fh.write(text + "\n")


# The audible attack, as the evaluation harness's calibrate_onsets.py measures
# it: the first sample at -20 dB of the note's peak. The peak is taken over the
# note's first 300 ms (at most until the next true onset).
ATTACK_SHARE = 0.1
ATTACK_SPAN_S = 0.3
# When the previous note still rings at the onset, the attack is where the
# magnitude first clears that ring by this factor (and the -20 dB mark).
RING_MARGIN = 1.5
# ... but never above this share of the peak: a ring louder than that hides the attack.
RING_CAP = 0.5
# The ring is the peak magnitude over this span just before the onset.
RING_SPAN_S = 0.01


def attack_offsets_ms(x, rate, ref_int):
    """Per true note, ms from its annotated onset to its audible attack in the
    mono signal `x` (never negative; 0 when the attack cannot be told apart)."""
    a = np.abs(np.asarray(x, dtype=float))
    order = np.argsort(ref_int[:, 0], kind="stable")
    onsets = ref_int[order, 0]
    out = np.zeros(len(ref_int))
    for k, i in enumerate(order):
        start = int(round(ref_int[i, 0] * rate))
        end = start + int(ATTACK_SPAN_S * rate)
        if k + 1 < len(onsets):
            end = min(end, max(start + 1, int(round(onsets[k + 1] * rate))))
        seg = a[max(0, start):min(len(a), end)]
        if seg.size == 0:
            continue
        ring = a[max(0, start - int(RING_SPAN_S * rate)):max(0, start)]
        level = max(ATTACK_SHARE * seg.max(), min(RING_MARGIN * (ring.max() if ring.size else 0.0), RING_CAP * seg.max()))
        out[i] = 1000.0 * int(np.argmax(seg >= level)) / rate
    return out


def felt_delays(ref_int, ref_pitch, est_int, est_pitch, onset_tol=0.05, pitch_tol=50.0, window=0.25):
    """score.py's detection delay, with the true note each delay belongs to:
    in time order, each true note takes the earliest written note of its pitch
    starting between onset_tol before and `window` after its onset that no
    earlier true note took. Returns [(true note index, delay ms)]."""
    found, taken = [], set()
    for i in np.argsort(ref_int[:, 0], kind="stable") if len(ref_int) else []:
        on = ref_int[i, 0]
        best = None
        for j in range(len(est_int)):
            d = est_int[j, 0] - on
            if j in taken or d < -onset_tol or d > window or abs(100.0 * (est_pitch[j] - ref_pitch[i])) > pitch_tol:
                continue
            if best is None or est_int[j, 0] < est_int[best, 0]:
                best = j
        if best is not None:
            taken.add(best)
            found.append((int(i), 1000.0 * (est_int[best, 0] - on)))
    return found


def median_p90(values):
    """'median / p90' of a list of ms, or a dash when it is empty."""
    v = np.asarray(values, dtype=float)
    return "%.1f / %.1f" % (np.median(v), np.percentile(v, 90)) if v.size else "–"
