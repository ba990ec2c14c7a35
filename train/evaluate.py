"""Scores the learned tracker on the evaluation harness (../shared/eval).

    # the C++ transcriber, its messages moved back by the stated latency
    # (what a host does with a plug-in's reported latency):
    /usr/bin/python3 train/evaluate.py cpp --build build --mode poly --latency-hops 7

    # the look-ahead curve: the PyTorch model and the same decoding for every
    # look-ahead head, no C++ needed:
    /usr/bin/python3 train/evaluate.py curve --model RUN/model.pt --mode poly

The harness is for validation only; nothing here feeds training.
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
EVAL = os.path.normpath(os.path.join(REPO, "..", "shared", "eval"))
sys.path.insert(0, HERE)
sys.path.insert(0, EVAL)


def score(transcriber, mode, json_path):
    cmd = ["/usr/bin/python3", "score.py", "--corpus", "corpus-dev", "--transcriber", transcriber, "--json", json_path]
    if mode:
        cmd += ["--mode", mode]
    out = subprocess.run(cmd, cwd=EVAL, capture_output=True, text=True)
    print(out.stdout[-4000:])
    if out.returncode != 0:
        print(out.stderr[-2000:], file=sys.stderr)
    with open(json_path) as f:
        return json.load(f)


def subset_rows(result):
    rows = {}
    for name, fig in result.get("subsets", {}).items():
        rows[name] = fig
    return rows


def shift_midi(src, dst, ms, wav=None, hops=0):
    import smf
    if wav:
        import features
        import wavio
        rate = wavio.info(wav)[0]
        ms = hops * features.hop_size(rate) / rate * 1000.0
    notes = smf.read_notes(src)
    moved = [(max(0.0, on - ms / 1000.0), max(0.0, off - ms / 1000.0), p, v) for on, off, p, v, _ in notes]
    smf.write_notes(dst, moved)


# The decoding of LearnedPolyTracker (constants as there), for the curve.
ONSET_AT_ZERO, ONSET_AT_ONE, REARM, HOLD = 0.8, 0.4, 0.5, 0.3
START_AT_ZERO, START_AT_ONE = 0.8, 0.55
# An onset counts only for a note whose "sounding" output has reached this.
ONSET_NEEDS_SOUNDING = HOLD


def decode(onset, sounding, hop_s, look, sensitivity=0.6, release_ms=90.0, min_note_ms=45.0, voices=3):
    thr = ONSET_AT_ZERO + (ONSET_AT_ONE - ONSET_AT_ZERO) * sensitivity
    start_thr = START_AT_ZERO + (START_AT_ONE - START_AT_ZERO) * sensitivity
    release = max(1, int(np.ceil(release_ms / 1000 / hop_s)))
    min_note = max(1, int(np.ceil(min_note_ms / 1000 / hop_s)))
    n = onset.shape[1]
    armed = np.ones(n, bool)
    sound_armed = np.ones(n, bool)
    sounding_now = np.zeros(n, bool)
    ending = np.zeros(n, bool)
    age = np.zeros(n, int)
    quiet = np.zeros(n, int)
    start = np.zeros(n)
    notes = []
    for t in range(onset.shape[0]):
        # messages land at the middle of the hop the outputs answer for
        when = (t + 1) * hop_s - look * hop_s - hop_s / 2
        o, s = onset[t], sounding[t]
        armed |= o < REARM * thr
        sound_armed |= s < HOLD
        for i in np.nonzero(sounding_now)[0]:
            age[i] += 1
            quiet[i] = quiet[i] + 1 if s[i] < HOLD else 0
            if quiet[i] >= release:
                ending[i] = True
            if ending[i] and age[i] >= min_note:
                notes.append((start[i], when, i + 40))
                sounding_now[i] = ending[i] = False
        while True:
            score = np.maximum(np.where(armed & (s >= ONSET_NEEDS_SOUNDING), o / thr, 0.0), np.where(sound_armed, s / start_thr, 0.0))
            best = int(np.argmax(score))
            if score[best] < 1.0:
                break
            armed[best] = False
            sound_armed[best] = False
            if sounding_now[best]:
                if age[best] < min_note:
                    continue
                notes.append((start[best], when, best + 40))
                sounding_now[best] = False
            if sounding_now.sum() >= voices:
                old = [i for i in np.nonzero(sounding_now)[0] if age[i] >= min_note]
                if not old:
                    continue
                weakest = min(old, key=lambda i: s[i])
                notes.append((start[weakest], when, weakest + 40))
                sounding_now[weakest] = False
            sounding_now[best], ending[best], age[best], quiet[best], start[best] = True, False, 0, 0, when
    end = onset.shape[0] * hop_s
    notes += [(start[i], end, i + 40) for i in np.nonzero(sounding_now)[0]]
    return notes


def transcribe_python(model_path, head, wav, out, voices, sensitivity=0.6):
    import torch
    import features
    import model as model_module
    import wavio
    torch.set_num_threads(1)
    audio, sr = wavio.read_wav(wav) if hasattr(wavio, "read_wav") else wavio.read(wav)
    audio = np.asarray(audio, dtype=np.float64)
    if audio.ndim > 1:
        audio = audio.mean(axis=1)
    fe = features.FrontEnd(sr)
    frames = fe.frames(audio)
    net = model_module.from_state_dict(torch.load(model_path))
    net.eval()
    with torch.no_grad():
        out_t = torch.sigmoid(net(model_module.stack_torch(torch.from_numpy(frames)[None])))[0].numpy()
    look = model_module.LOOKAHEADS[head]
    notes = decode(out_t[2 * head], out_t[2 * head + 1], fe.hop / sr, look, sensitivity=sensitivity, voices=voices)
    import smf
    smf.write_notes(out, [(on, off, p, 80) for on, off, p in notes])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("cpp")
    c.add_argument("--build", default=os.path.join(REPO, "build"))
    c.add_argument("--mode", default="poly")
    c.add_argument("--tracker", default="refined")
    c.add_argument("--latency-hops", type=int, default=0, help="move messages back by this many hops of each file's rate")
    c.add_argument("--extra", default="", help="more transcriber options")
    c.add_argument("--json", default="/tmp/learned-cpp.json")
    v = sub.add_parser("curve")
    v.add_argument("--model", required=True)
    v.add_argument("--mode", default="poly")
    v.add_argument("--voices", type=int, default=3)
    v.add_argument("--heads", default="0,1,2,3")
    v.add_argument("--sensitivity", type=float, default=0.6)
    s = sub.add_parser("shift")
    s.add_argument("src")
    s.add_argument("dst")
    s.add_argument("ms", type=float)
    s.add_argument("--wav", help="take the shift from --hops at this file's rate instead")
    s.add_argument("--hops", type=int, default=0)
    t = sub.add_parser("transcribe")
    t.add_argument("--model", required=True)
    t.add_argument("--head", type=int, required=True)
    t.add_argument("--voices", type=int, default=3)
    t.add_argument("--sensitivity", type=float, default=0.6)
    t.add_argument("wav")
    t.add_argument("out")
    args = ap.parse_args()

    if args.cmd == "shift":
        shift_midi(args.src, args.dst, args.ms, args.wav, args.hops)
    elif args.cmd == "transcribe":
        transcribe_python(args.model, args.head, args.wav, args.out, args.voices, args.sensitivity)
    elif args.cmd == "cpp":
        exe = os.path.join(os.path.abspath(args.build), "tools", "cordivox-transcribe")
        me = os.path.abspath(__file__)
        tmp = tempfile.mkdtemp()
        run = "%s --quiet --block-size 256 --tracker %s --mode %s %s {in} %s/raw.mid" % (
            shlex.quote(exe), args.tracker, args.mode, args.extra, tmp)
        if args.latency_hops:
            run += " && /usr/bin/python3 %s shift %s/raw.mid {out} 0 --wav {in} --hops %d" % (shlex.quote(me), tmp, args.latency_hops)
        else:
            run += " && cp %s/raw.mid {out}" % tmp
        score(run, args.mode, args.json)
    else:
        me = os.path.abspath(__file__)
        import model as model_module
        for head in [int(h) for h in args.heads.split(",")]:
            run = "/usr/bin/python3 %s transcribe --model %s --head %d --voices %d --sensitivity %g {in} {out}" % (
                shlex.quote(me), shlex.quote(os.path.abspath(args.model)), head, args.voices, args.sensitivity)
            print("look-ahead %d hops" % model_module.LOOKAHEADS[head], flush=True)
            score(run, args.mode, "/tmp/learned-curve-%d.json" % head)


if __name__ == "__main__":
    main()
