#!/usr/bin/python3
"""The live path end to end on a real audio server: a private JACK server
(dummy driver), Cordivox on it, and cordivox-live-probe playing audio in and
recording, on the same clock, the MIDI and audio that come back.

  live_test.py SCENARIO --probe P --lv2-path DIR --hex-lv2-path DIR --transcriber T --app APP --app-probe AP
               --eval DIR --work DIR
               [--tracker classic|refined]   (default classic)

Scenarios:
  lv2_phrase_mono, lv2_phrase_poly  a generated plucked phrase through jalv hosting the LV2
  lv2_lick_mono, lv2_lick_poly      a recorded lick from the development corpus through jalv,
                                    compared with the transcriber over the same file and block size
  lv2_channel                       the MIDI channel set by the host reaches every message
  lv2_hex                           a six-channel phrase (a divided pickup's strings, with bleed) into the
                                    "Cordivox Hex" LV2 (six inputs): each string's notes on its own channel,
                                    none from bleed, the same as the transcriber's
  app_thru_on, app_thru_off         the standalone app on JACK passes audio sample-exact, or silence
  app_hex_thru                      the standalone app with six inputs takes them as strings: its Audio
                                    Thru plays their sum (two inputs would pass the first unchanged)
  app_hex_settings                  the app's audio settings open two inputs at a first start and let
                                    six (never more) be ticked for a divided pickup, kept for the next start

Exit 0 pass, 1 fail (also when a program the test needs is missing).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jacksession  # noqa: E402

# The plucked phrase: (MIDI note, start s, length s). One note at a time,
# low E to high register, with a repeated pitch and a leap.
PHRASE = [(40, 0.50, 0.45), (45, 1.00, 0.45), (52, 1.50, 0.45), (52, 2.00, 0.45), (57, 2.50, 0.45),
          (64, 3.00, 0.45), (67, 3.50, 0.45), (76, 4.00, 0.45), (59, 4.50, 0.70)]

# How late a note-on may arrive after its pluck. The lowest string needs a
# 46 ms-plus frame before its pitch is sure and a period of the graph may come
# on top: 150 ms is far beyond a working path, and far below a note that was
# only produced by a later pluck (the phrase's notes are 500 ms apart).
MAX_LATENCY_MS = 150.0

# The divided pickup's phrase: (string, fret, start s, length s), string 1 =
# high E. One pluck per string from the low E up, then all six at once (an E
# major chord): every pitch belongs to one string, so a note's pitch tells
# which string's channel it must come on.
OPEN_NOTES = [64, 59, 55, 50, 45, 40]
HEX_PHRASE = [(6, 0, 0.50, 0.45), (5, 2, 1.00, 0.45), (4, 2, 1.50, 0.45), (3, 1, 2.00, 0.45), (2, 0, 2.50, 0.45),
              (1, 0, 3.00, 0.45)] + [(k, fret, 3.60, 0.90) for k, fret in zip(range(1, 7), [0, 0, 1, 2, 2, 0])]
# A coil hears its neighbours this far down, the strings two away 10 dB further.
HEX_BLEED_DB = -20.0
# MIDI Channel set in the hex scenario: strings 1 ... 6 on 14, 15, 16, 1, 2, 3.
HEX_BASE_CHANNEL = 14

LICK = "mono/real/idmt_guitar_AR_Lick1_KN.wav"
PERIOD = 64
# Samples between two analysis frames at 44.1 and 48 kHz (an eighth of a 2048-sample frame).
HOP = 256


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.items.append(what)


def write_phrase(path, rate):
    """Harmonic plucks (1/h partials, 2 ms attack, exponential decay, 10 ms release at the end)."""
    total = PHRASE[-1][1] + PHRASE[-1][2] + 0.5
    x = np.zeros(int(total * rate))
    for note, start, length in PHRASE:
        hz = 440.0 * 2 ** ((note - 69) / 12)
        n = int(length * rate)
        t = np.arange(n) / rate
        tone = sum(np.sin(2 * np.pi * hz * h * t) / h for h in range(1, 9) if hz * h < rate / 2)
        env = np.minimum(t / 0.002, 1.0) * np.exp(-t / 0.8) * np.minimum((length - t) / 0.010, 1.0)
        s = int(start * rate)
        x[s:s + n] += 0.35 * tone * env
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((np.clip(x, -1, 1) * 32767).astype("<i2").tobytes())


def pluck(note, length, rate):
    """A harmonic pluck (1/h partials, 2 ms attack, exponential decay, 10 ms release)."""
    hz = 440.0 * 2 ** ((note - 69) / 12)
    n = int(length * rate)
    t = np.arange(n) / rate
    tone = sum(np.sin(2 * np.pi * hz * h * t) / h for h in range(1, 9) if hz * h < rate / 2)
    return tone * np.minimum(t / 0.002, 1.0) * np.exp(-t / 0.8) * np.minimum((length - t) / 0.010, 1.0)


def write_hex_phrase(path, rate):
    """Six channels, string 1 first: each string's plucks plus its neighbours' bleed."""
    total = max(start + length for _k, _f, start, length in HEX_PHRASE) + 0.5
    strings = np.zeros((6, int(total * rate)))
    for string, fret, start, length in HEX_PHRASE:
        x = 0.3 * pluck(OPEN_NOTES[string - 1] + fret, length, rate)
        s = int(start * rate)
        strings[string - 1, s:s + len(x)] += x
    coils = strings.copy()
    for k in range(6):
        for j in range(6):
            if 1 <= abs(j - k) <= 2:
                coils[k] += 10 ** ((HEX_BLEED_DB - (10.0 if abs(j - k) == 2 else 0.0)) / 20) * strings[j]
    with wave.open(path, "wb") as w:
        w.setnchannels(6)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((np.clip(coils.T, -1, 1) * 32767).astype("<i2").tobytes())


def hex_string_of(note):
    for string, fret, _start, _length in HEX_PHRASE:
        if OPEN_NOTES[string - 1] + fret == note:
            return string
    return None


def hex_channel(string):
    return (HEX_BASE_CHANNEL - 1 + string - 1) % 16 + 1


def lv2_ports(client):
    """Regexes of the plug-in's ports under jalv: the audio inputs, the MIDI output, the first audio output."""
    return "^%s:audio_in_[12]$" % client, "^%s:out$" % client, "^%s:audio_out_1$" % client


TRACKERS = {"classic": 0, "refined": 1}  # index of each choice of the tracker parameter


def tracker_params(args, mode):
    return [("mode", 0 if mode == "mono" else 1), ("tracker", TRACKERS[args.tracker])]


def run_lv2(args, session, label, wav, controls, strings=False):
    """strings: the hex plug-in, the file's channel k into its input k."""
    if strings:
        session.start_jalv("cdvx", args.hex_lv2_path, args.app_probe, controls, uri=jacksession.HEX_LV2_URI)
    else:
        session.start_jalv("cdvx", args.lv2_path, args.app_probe, controls)
    to, midi, audio = lv2_ports("cdvx")
    if strings:
        to = "^cdvx:audio_in_[1-6]$"
    try:
        return session.probe(args.probe, label, wav, to, midi_from=midi, audio_from=audio, timeout=120,
                             channels="each" if strings else "first")
    except jacksession.SessionError:
        print(session.log_of("jalv-cdvx"))
        raise


def loop_lag(played, recorded):
    """Frames by which the recorded audio trails the played audio (first non-zero sample of each)."""
    p, r = np.flatnonzero(played), np.flatnonzero(recorded)
    return int(r[0] - p[0]) if p.size and r.size else None


def check_same_as_offline(args, f, wav, mode, notes, lag, rate):
    """The live notes are the transcriber's over the same samples and block size,
    every message exactly the graph's loop lag later: jalv hands the plug-in the
    same blocks and passes each message on at the frame where it was stamped.

    The plug-in ran on silence before the file began, so its analysis frames
    (one every HOP samples) lie at an unknown phase to the file's start, a
    multiple of the period; the transcriber is run once per phase, the file
    preceded by that much silence, and one of them must match exactly."""
    with wave.open(wav) as w:
        params, pcm = w.getparams(), w.readframes(w.getnframes())
        file_frames = w.getnframes()
    live_on = sorted((n[0] - lag, n[2]) for n in notes)
    # The transcriber closes what still sounds at the end of the file; live, the
    # closing silence goes on, so only the notes it ended itself are compared.
    live_off = sorted((n[0] - lag, n[2], n[1] - lag) for n in notes if n[1] - lag < file_frames)
    tried = []
    for pad in range(0, HOP, PERIOD):
        padded = os.path.join(args.work, "padded.wav")
        with wave.open(padded, "wb") as w:
            w.setparams(params)
            w.writeframes(b"\0" * (pad * params.sampwidth * params.nchannels) + pcm)
        transcribed = transcriber_notes(args, padded, mode)
        offline = transcribed["notes"]
        # The transcriber lines its events up by the plug-in's reported
        # latency, as a DAW does; jalv passes them on as stamped, that much later.
        late = transcribed.get("latencySamples", 0) - pad
        ref_on = sorted((int(round(n["onset_s"] * rate)) + late, n["note"]) for n in offline)
        ref_off = sorted((int(round(n["onset_s"] * rate)) + late, n["note"], int(round(n["offset_s"] * rate)) + late)
                         for n in offline if int(round(n["offset_s"] * rate)) + late < file_frames)
        if live_on == ref_on and live_off == ref_off:
            f.check(True, "note-ons and note-offs equal the transcriber's, each the loop lag (%d) later, "
                    "with the analysis frames at phase %d (%d notes)" % (lag, pad, len(live_on)))
            return
        tried.append("phase %d: %d/%d note-ons, first difference %s" % (
            pad, len(live_on), len(ref_on), first_difference(live_on + live_off, ref_on + ref_off)))
    f.check(False, "the live notes equal the transcriber's at one frame phase; " + "; ".join(tried))


def first_difference(a, b):
    for x, y in zip(a, b):
        if x != y:
            return "%s / %s" % (x, y)
    return "none" if len(a) == len(b) else "length"


def run_and_check_stream(args, f, label, wav, rate, params, strings=False):
    with jacksession.Session(args.work, rate, PERIOD, synchronous=True) as s:
        summary, events, rec, played = run_lv2(args, s, label, wav, params, strings)
    notes, faults = jacksession.notes_of(events)
    lag = loop_lag(np.fromfile(played, np.float32), np.fromfile(rec, np.float32))
    print("summary %s, loop lag %s frames, %d notes" % (summary, lag, len(notes)))
    for n in notes:
        print("note %d at frame %d..%d ch %d vel %d" % (n[2], n[0], n[1], n[3], n[4]))
    f.check(not faults, "every note-on has its note-off, nothing sounds after the closing silence %s" % faults[:5])
    f.check(lag is not None and 0 <= lag <= 2 * PERIOD,
            "the audio comes back through the plug-in within two periods (lag %s)" % lag)
    if not strings:
        f.check(all(n[3] == 1 for n in notes), "everything on the default channel 1")
    return notes, lag or 0


def scenario_lv2_phrase(args, mode, f):
    rate = 48000
    wav = os.path.join(args.work, "phrase.wav")
    write_phrase(wav, rate)
    notes, lag = run_and_check_stream(args, f, "phrase-" + mode, wav, rate, tracker_params(args, mode))
    # Each plucked pitch arrives after its pluck and within the bound; in
    # "Mono" the arrived notes are exactly the phrase, in order.
    late = []
    for pitch, start, _length in PHRASE:
        arrivals = [1000.0 * (n[0] - start * rate) / rate for n in notes if n[2] == pitch]
        if not any(0.0 <= a <= MAX_LATENCY_MS for a in arrivals):
            late.append((pitch, start))
    f.check(not late, "every plucked pitch arrives within %.0f ms of its pluck (missing: %s)" % (MAX_LATENCY_MS, late))
    if mode == "mono":
        pitches = [n[2] for n in notes]
        f.check(pitches == [p for p, _s, _l in PHRASE], "the phrase's pitches in order: %s" % pitches)
    check_same_as_offline(args, f, wav, mode, notes, lag, rate)


def scenario_lv2_hex(args, f):
    """Audio Thru plays the strings' sum, so the loop lag is measured as for one signal."""
    rate = 48000
    wav = os.path.join(args.work, "hex.wav")
    write_hex_phrase(wav, rate)
    params = [("midiChannel", HEX_BASE_CHANNEL), ("tracker", TRACKERS[args.tracker])]
    notes, lag = run_and_check_stream(args, f, "hex", wav, rate, params, strings=True)

    wrong = [(n[2], n[3]) for n in notes if hex_string_of(n[2]) is None or n[3] != hex_channel(hex_string_of(n[2]))]
    f.check(not wrong, "every note on its string's channel, MIDI Channel %d + string - 1, none from bleed "
            "(pitch, channel of the others: %s)" % (HEX_BASE_CHANNEL, wrong))
    late = []
    for string, fret, start, _length in HEX_PHRASE:
        pitch = OPEN_NOTES[string - 1] + fret
        arrivals = [1000.0 * (n[0] - start * rate) / rate for n in notes
                    if n[2] == pitch and n[3] == hex_channel(string)]
        if not any(0.0 <= a <= MAX_LATENCY_MS for a in arrivals):
            late.append((string, pitch, start))
    f.check(not late, "every pluck arrives on its string's channel within %.0f ms (missing: %s)" % (MAX_LATENCY_MS, late))
    check_same_as_offline(args, f, wav, "mono", notes, lag, rate)


def transcriber_notes(args, wav, mode):
    out = os.path.join(args.work, "offline.mid")
    notes = os.path.join(args.work, "offline.json")
    subprocess.run([args.transcriber, "-q", "--mode", mode, "--tracker", args.tracker, "--block-size", str(PERIOD),
                    "--notes", notes, wav, out],
                   check=True, timeout=120)
    with open(notes) as fh:
        return json.load(fh)


def scenario_lv2_lick(args, mode, f):
    wav = os.path.join(args.eval, "corpus-dev", LICK)
    with wave.open(wav) as w:
        rate = w.getframerate()
    # The server runs at the file's own rate, so the plug-in hears the very
    # samples the transcriber reads, in blocks of the same size from the same start.
    notes, lag = run_and_check_stream(args, f, "lick-" + mode, wav, rate, tracker_params(args, mode))
    f.check(len(notes) > 0, "the lick gives notes")
    check_same_as_offline(args, f, wav, mode, notes, lag, rate)


def scenario_lv2_channel(args, f):
    rate = 48000
    wav = os.path.join(args.work, "phrase.wav")
    write_phrase(wav, rate)
    with jacksession.Session(args.work, rate, PERIOD, synchronous=True) as s:
        _summary, events, _rec, _played = run_lv2(args, s, "channel", wav,
                                                  [("midiChannel", 11), ("tracker", TRACKERS[args.tracker])])
    channels = sorted({(m[0] & 0x0F) + 1 for _fr, m in events if len(m) == 3})
    kinds = sorted({m[0] & 0xF0 for _fr, m in events})
    print("channels %s, status kinds %s, %d events" % (channels, [hex(k) for k in kinds], len(events)))
    f.check(len(events) > 0, "the phrase gives MIDI")
    f.check(channels == [11], "every message on channel 11, set through the host")


def app_settings(args, home, thru, inputs=None):
    """inputs: how many of the device's inputs the app opens (a bit per channel); None leaves JUCE's default."""
    settings = os.path.join(home, ".config", "Cordivox.settings")
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    chans = ' audioDeviceInChans="%s"' % ("1" * inputs) if inputs else ""
    setup = ('<?xml version="1.0" encoding="UTF-8"?>\n<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" '
             'audioInputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="%d"%s/>' % (PERIOD, chans))
    for cmd in (["key-set", settings, "audioSetup", setup], ["key-set", settings, "shouldMuteInput", "0"],
                ["state-set", settings, "audioThru=%d" % (1 if thru else 0)]):
        subprocess.run([args.app_probe] + cmd, check=True, timeout=60)
    return settings


def scenario_app(args, thru, f):
    rate = 48000
    home = os.path.join(args.work, "home")
    shutil.rmtree(home, ignore_errors=True)
    app_settings(args, home, thru)
    sig = os.path.join(args.work, "app-in.wav")
    write_phrase(sig, rate)
    with jacksession.Session(args.work, rate, PERIOD, synchronous=True) as s:
        env = dict(s.env, HOME=home)
        s.start("app", ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", args.app], env=env)
        try:
            summary, _events, rec, played = s.probe(args.probe, "app", sig, "^Cordivox:in_1$",
                                                    audio_from="^Cordivox:out_1$", wait=60, timeout=60)
        except jacksession.SessionError:
            print(s.log_of("app"))
            raise
    p, r = np.fromfile(played, np.float32), np.fromfile(rec, np.float32)
    print("summary %s; played peak %.3f, recorded peak %.3f" % (summary, np.abs(p).max(), np.abs(r).max()))
    if thru:
        lag = loop_lag(p, r)
        f.check(lag is not None and 0 <= lag <= 4 * PERIOD, "the audio comes back (lag %s frames)" % lag)
        if lag is not None and lag >= 0:
            same = np.array_equal(r[lag:], p[:len(p) - lag])
            diff = np.abs(r[lag:] - p[:len(p) - lag]).max()
            f.check(same, "with Audio Thru on the output is the input, sample for sample (largest difference %g)" % diff)
    else:
        f.check(np.abs(p).max() > 0.1 and not r.any(), "with Audio Thru off the output is silent")


def scenario_app_hex(args, f):
    rate = 48000
    home = os.path.join(args.work, "home")
    shutil.rmtree(home, ignore_errors=True)
    app_settings(args, home, True, inputs=6)
    sig = os.path.join(args.work, "hex.wav")
    write_hex_phrase(sig, rate)
    with jacksession.Session(args.work, rate, PERIOD, synchronous=True, capture=6) as s:
        env = dict(s.env, HOME=home)
        s.start("app", ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", args.app], env=env)
        try:
            summary, _events, rec, played = s.probe(args.probe, "app-hex", sig, "^Cordivox:in_[1-6]$",
                                                    audio_from="^Cordivox:out_1$", wait=60, timeout=60, channels="each")
        except jacksession.SessionError:
            print(s.log_of("app"))
            raise
    p, r = np.fromfile(played, np.float32), np.fromfile(rec, np.float32)
    print("summary %s; played sum peak %.3f, recorded peak %.3f" % (summary, np.abs(p).max(), np.abs(r).max()))
    lag = loop_lag(p, r)
    f.check(lag is not None and 0 <= lag <= 4 * PERIOD, "the audio comes back (lag %s frames)" % lag)
    if lag is not None and lag >= 0:
        diff = np.abs(r[lag:] - p[:len(p) - lag]).max()
        f.check(diff < 1e-5, "Audio Thru plays the six strings' sum (largest difference %g)" % diff)


def free_display():
    """A display number no X server holds."""
    for n in range(90, 200):
        if not os.path.exists("/tmp/.X%d-lock" % n) and not os.path.exists("/tmp/.X11-unix/X%d" % n):
            return n
    raise RuntimeError("no free X display")


def scenario_app_hex_settings(args, f):
    """The app's audio settings let a user tick eight inputs for a divided pickup (six strings, the
    guitar's own output and one more) and keep them."""
    rate = 48000
    home = os.path.join(args.work, "home")
    shutil.rmtree(home, ignore_errors=True)
    settings = app_settings(args, home, False)  # no inputs chosen yet: a first start
    with jacksession.Session(args.work, rate, PERIOD, synchronous=True, capture=8) as s:
        display = ":%d" % free_display()
        xvfb = s.start("xvfb", ["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"])
        env = dict(s.env, HOME=home, DISPLAY=display)

        def run(*argv):
            return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=30).stdout.strip()

        def window(name, pid=None):
            """(X, Y) of the visible window titled NAME, or None."""
            argv = ["xdotool", "search", "--all", "--onlyvisible"] + (["--pid", str(pid)] if pid else []) + ["--name", name]
            ids = run(*argv).split()
            if not ids:
                return None
            geo = dict(kv.split("=") for kv in run("xdotool", "getwindowgeometry", "--shell", ids[0]).split())
            return int(geo["X"]), int(geo["Y"])

        def wait_for(what, seconds):
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                got = what()
                if got:
                    return got
                time.sleep(0.2)
            return what()

        def connected_inputs():
            """The app's input ports that JACK connected to a capture port."""
            lines = run("jack_lsp", "-c").splitlines()
            ports, current = set(), None
            for line in lines:
                if not line.startswith(" "):
                    current = line
                elif current and current.startswith("Cordivox:in_"):
                    ports.add(int(current.rsplit("_", 1)[1]))
            return ports

        wait_for(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]), 10)
        app = s.start("app", [args.app], env=env)
        main = wait_for(lambda: window("^Cordivox$", app.pid), 60)
        f.check(main is not None, "the app's window appears")
        if main is None:
            print(s.log_of("app"))
            return
        f.check(wait_for(lambda: connected_inputs() == {1, 2}, 30),
                "a first start opens the guitar's two inputs (connected: %s)" % sorted(connected_inputs()))

        # Options (the title bar's button), then its first item: the audio settings.
        run("xdotool", "mousemove", str(main[0] + 30), str(main[1] + 13), "click", "1")
        time.sleep(1.0)
        run("xdotool", "key", "Return")
        dialog = wait_for(lambda: window("^Audio/MIDI Settings$"), 30)
        f.check(dialog is not None, "the audio settings open")
        if dialog is None:
            return
        time.sleep(1.0)
        # The input list's tick boxes, one per pair of capture ports, 22 pixels apart.
        def tick(pair):
            run("xdotool", "mousemove", str(dialog[0] + 190), str(dialog[1] + 216 + 22 * (pair - 1)), "click", "1")
            time.sleep(1.5)

        tick(2)
        tick(3)
        six = wait_for(lambda: connected_inputs() == set(range(1, 7)), 30)
        run("import", "-window", "root", os.path.join(args.work, "settings.png"))
        f.check(six, "three pairs ticked open six inputs (connected: %s)" % sorted(connected_inputs()))
        # A fourth pair adds the guitar's own output (and one more) after the strings.
        tick(4)
        # (The processor refuses more than eight: ProcessorShellTest's layouts.)
        eight = wait_for(lambda: connected_inputs() == set(range(1, 9)), 30)
        last = connected_inputs()
        f.check(eight, "a fourth pair opens eight inputs (connected: %s)" % sorted(last))
        run("xdotool", "key", "Escape")
        time.sleep(1.0)
        app.terminate()  # the app stores its settings however it ends
        try:
            app.wait(60)
        except subprocess.TimeoutExpired:
            app.kill()
        xvfb.terminate()
    with open(settings) as fh:
        stored = fh.read()
    # JUCE writes the set as a binary number: the highest channel first.
    bits = "".join("1" if k in last else "0" for k in range(max(last), 0, -1)) if last else ""
    f.check('audioDeviceInChans="%s"' % bits in stored, "the eight open inputs are stored for the next start (%s)" % bits)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario")
    ap.add_argument("--probe", required=True)
    ap.add_argument("--lv2-path", required=True)
    ap.add_argument("--hex-lv2-path", required=True, help="folder holding the Cordivox Hex LV2 bundle")
    ap.add_argument("--transcriber", required=True)
    ap.add_argument("--app", required=True)
    ap.add_argument("--app-probe", required=True)
    ap.add_argument("--eval", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--tracker", choices=sorted(TRACKERS), default="classic")
    args = ap.parse_args()

    needed = dict(jacksession.PROGRAMS)
    if args.scenario.startswith("app_"):
        needed["xvfb-run"] = "xvfb"
    missing = jacksession.missing_programs(needed)
    if not os.access(args.probe, os.X_OK):
        missing.append("%s (built when libjack-jackd2-dev is installed)" % args.probe)
    if missing:
        print("FAIL: missing %s" % ", ".join(missing))
        return 1

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    f = Failures()
    s = args.scenario
    if s in ("lv2_phrase_mono", "lv2_phrase_poly"):
        scenario_lv2_phrase(args, s.rsplit("_", 1)[1], f)
    elif s in ("lv2_lick_mono", "lv2_lick_poly"):
        scenario_lv2_lick(args, s.rsplit("_", 1)[1], f)
    elif s == "lv2_channel":
        scenario_lv2_channel(args, f)
    elif s == "lv2_hex":
        scenario_lv2_hex(args, f)
    elif s in ("app_thru_on", "app_thru_off"):
        scenario_app(args, s == "app_thru_on", f)
    elif s == "app_hex_thru":
        scenario_app_hex(args, f)
    elif s == "app_hex_settings":
        scenario_app_hex_settings(args, f)
    else:
        print("unknown scenario %s" % s)
        return 1
    return 1 if f.items else 0


if __name__ == "__main__":
    sys.exit(main())
