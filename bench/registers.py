"""What the latency benchmarks share: the guitar registers they split the
notes into, the pooled note F1 of one register's counts, and how a table is
given out."""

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
