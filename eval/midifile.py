"""Standard MIDI Files for the evaluation: the corpus's writer and a reader of
what a transcriber writes. Standard library only.

Reading follows what a synth does with the file: formats 0, 1 and 2 (every
track played together), ticks per quarter note with tempo changes, or SMPTE
frames; running status; a note-on with velocity 0 is a note-off; a note-on for
a key (channel, pitch) that already sounds ends the sounding note there; a
note still sounding at the end is closed at `end_s`.
"""

import struct


class MidiFileError(ValueError):
    """The bytes are not a Standard MIDI File this reader understands."""


# A note written at the very instant it ends still counts as a note this long,
# so that mir_eval (which needs offset > onset) scores it.
SHORTEST_NOTE_S = 0.001


def _read_varlen(data, pos):
    value = 0
    for _ in range(4):  # the standard allows at most four bytes
        if pos >= len(data):
            raise MidiFileError("a variable-length number runs past the end of its track")
        byte = data[pos]
        pos += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return value, pos
    raise MidiFileError("a variable-length number is longer than four bytes")


def _varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


# Data bytes that follow each channel-message status (high nibble).
_DATA_BYTES = {0x8: 2, 0x9: 2, 0xA: 2, 0xB: 2, 0xC: 1, 0xD: 1, 0xE: 2}


def _track_events(data):
    """(tick, kind, payload) of one track's bytes: kind 'tempo' (µs per
    quarter) or 'note' ((on, channel, key, velocity))."""
    pos, tick, status, events = 0, 0, None, []
    while pos < len(data):
        delta, pos = _read_varlen(data, pos)
        tick += delta
        if pos >= len(data):
            raise MidiFileError("a track ends inside an event")
        byte = data[pos]
        if byte == 0xFF:  # meta event
            if pos + 1 >= len(data):
                raise MidiFileError("a track ends inside a meta event")
            kind = data[pos + 1]
            length, pos = _read_varlen(data, pos + 2)
            body = data[pos:pos + length]
            pos += length
            if kind == 0x51 and len(body) == 3:
                events.append((tick, "tempo", int.from_bytes(body, "big")))
            elif kind == 0x2F:
                break
            continue
        if byte in (0xF0, 0xF7):  # system exclusive: skipped whole
            length, pos = _read_varlen(data, pos + 1)
            pos += length
            continue
        if byte & 0x80:
            status = byte
            pos += 1
        elif status is None:
            raise MidiFileError("a data byte with no status before it")
        high = status >> 4
        if high not in _DATA_BYTES:
            raise MidiFileError("status byte 0x%02X inside a track" % status)
        n = _DATA_BYTES[high]
        if pos + n > len(data):
            raise MidiFileError("a track ends inside a channel message")
        args = data[pos:pos + n]
        pos += n
        if high in (0x8, 0x9):
            events.append((tick, "note", (high == 0x9 and args[1] > 0, status & 0x0F, args[0], args[1])))
    return events


def read_notes(path, end_s=None):
    """Notes of a MIDI file as (onset_s, offset_s, key, channel, velocity), sorted."""
    with open(path, "rb") as fh:
        data = fh.read()
    if len(data) < 14 or data[:4] != b"MThd":
        raise MidiFileError("%s: no MThd header" % path)
    header_len = struct.unpack(">I", data[4:8])[0]
    _fmt, n_tracks, division = struct.unpack(">HHH", data[8:14])
    pos = 8 + header_len
    events = []
    for track in range(n_tracks):
        if data[pos:pos + 4] != b"MTrk":
            raise MidiFileError("%s: track %d has no MTrk header" % (path, track))
        length = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + length]
        if len(body) < length:
            raise MidiFileError("%s: track %d is cut short" % (path, track))
        # Sorting key: tick, then the track, then the order within it.
        events += [(t, track, k, kind, payload) for k, (t, kind, payload) in enumerate(_track_events(body))]
        pos += 8 + length
    events.sort(key=lambda e: e[:3])

    if division & 0x8000:  # SMPTE: frames per second and ticks per frame
        fps = 256 - (division >> 8)
        fps = 29.97 if fps == 29 else fps
        seconds_of = lambda tick: tick / (fps * (division & 0xFF))  # noqa: E731
    else:
        if division == 0:
            raise MidiFileError("%s: zero ticks per quarter note" % path)
        # Tempo map: (tick, seconds at that tick, seconds per tick from there on).
        tempo_map = [(0, 0.0, 0.5 / division)]  # 120 bpm until told otherwise
        for tick, _track, _k, kind, payload in events:
            if kind == "tempo":
                t0, s0, per = tempo_map[-1]
                tempo_map.append((tick, s0 + (tick - t0) * per, payload / 1e6 / division))

        def seconds_of(tick):
            for t0, s0, per in reversed(tempo_map):
                if tick >= t0:
                    return s0 + (tick - t0) * per
            return 0.0

    sounding, notes = {}, []
    for tick, _track, _k, kind, payload in events:
        if kind != "note":
            continue
        on, channel, key, velocity = payload
        t = seconds_of(tick)
        if (channel, key) in sounding:
            start, start_velocity = sounding.pop((channel, key))
            notes.append((start, t, key, channel, start_velocity))
        if on:
            sounding[(channel, key)] = (t, velocity)
    last = max([seconds_of(e[0]) for e in events], default=0.0)
    for (channel, key), (onset, velocity) in sounding.items():
        notes.append((onset, max(last if end_s is None else end_s, onset), key, channel, velocity))
    return sorted((on, max(off, on + SHORTEST_NOTE_S), key, ch, vel) for on, off, key, ch, vel in notes)


def write_notes(path, notes, programs, ticks_per_quarter=500, tempo_us=500000, end_tick=0):
    """Writes a format-0 file: `programs` maps channel -> GM program (0-based),
    each sent at tick 0; `notes` holds (onset_tick, offset_tick, key, channel,
    velocity). At a tick, note-offs come before note-ons, so a string struck
    again at the instant its note ends starts a new note. The track ends at
    `end_tick` or at its last note-off, whichever is later (a synth rendering
    the file stops there)."""
    events = []
    for channel, program in sorted(programs.items()):
        events.append((0, 0, bytes([0xC0 | channel, program])))
    for on, off, key, channel, velocity in notes:
        if not 0 <= on < off:
            raise ValueError("note %r: its end must come after its start" % ((on, off, key, channel),))
        events.append((on, 2, bytes([0x90 | channel, key, velocity])))
        events.append((off, 1, bytes([0x80 | channel, key, 64])))
    events.sort(key=lambda e: (e[0], e[1], e[2]))
    track = bytearray(b"\x00\xFF\x51\x03" + tempo_us.to_bytes(3, "big"))
    now = 0
    for tick, _order, message in events:
        track += _varlen(tick - now) + message
        now = tick
    track += _varlen(max(0, end_tick - now)) + b"\xFF\x2F\x00"
    with open(path, "wb") as fh:
        fh.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks_per_quarter))
        fh.write(b"MTrk" + struct.pack(">I", len(track)) + bytes(track))
