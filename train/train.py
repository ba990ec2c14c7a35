"""Trains the learned note model on clips written by generate.py.

Seeded and resumable: a checkpoint is written every --checkpoint-every steps
(and at the end); running the same command again continues from it.
One thread by default, so the machine stays usable.

    /usr/bin/python3 train/train.py --data DIR/clips --run DIR/run --steps 4000 --seed 1
"""

import argparse
import glob
import os
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import features  # noqa: E402
import model as model_module  # noqa: E402

CROP_FRAMES = 96
# Weight of the rare positive onset frames in the loss.
ONSET_POS_WEIGHT = 4.0
# Frames after an onset's own that still count as it, fully and then at half
# weight: the 46 ms window lets an attack in over several hops.
ONSET_FULL_FRAMES = 0


def labels_for(notes, sample_rate, hop, count, full=ONSET_FULL_FRAMES):
    """Onset and sounding targets per frame for look-ahead 0 (T x NUM_NOTES).

    Frame t answers for the hop that ends at sample (t + 1) * hop: an onset
    inside that hop marks it 1 and the next frame 0.5 (a hop late still
    counts, a little); a note sounds in every frame whose end lies within it.
    """
    onset = np.zeros((count, features.NUM_NOTES), dtype=np.float32)
    sounding = np.zeros((count, features.NUM_NOTES), dtype=np.float32)
    per_frame = hop / sample_rate
    for row in notes:
        on, off, pitch = row[:3]
        # A fourth column, when present, says whether the part starts with
        # an onset: a bend reaching the next semitone sounds it without one.
        struck = len(row) < 4 or row[3] > 0
        k = int(pitch) - features.OUTPUT_FIRST_MIDI
        if not 0 <= k < features.NUM_NOTES:
            continue
        t_on = int(np.ceil(on / per_frame)) - 1
        t_off = int(np.ceil(off / per_frame)) - 1
        t_on = max(t_on, 0)
        if t_on < count and struck:
            onset[t_on:min(t_on + 1 + full, count), k] = 1.0
            if t_on + 1 + full < count:
                onset[t_on + 1 + full, k] = max(onset[t_on + 1 + full, k], 0.5)
        sounding[t_on:min(t_off, count), k] = 1.0
    return onset, sounding


def load_clips(folder, full=ONSET_FULL_FRAMES):
    clips = []
    for path in sorted(glob.glob(os.path.join(folder, "clip*.npz"))):
        if path.endswith(".tmp.npz"):
            continue
        z = np.load(path)
        frames = z["frames"]
        onset, sounding = labels_for(z["notes"], int(z["sample_rate"]), int(z["hop"]), len(frames), full)
        clips.append((os.path.basename(path), frames, onset, sounding))
    return clips


def split(clips):
    """Every 20th clip is held out for validation."""
    train = [c for c in clips if int(c[0][4:9]) % 20 != 19]
    valid = [c for c in clips if int(c[0][4:9]) % 20 == 19]
    return train, valid


def batch(clips, rng, size, warm):
    length = CROP_FRAMES + warm
    xs, ons, sds = [], [], []
    for _ in range(size):
        name, frames, onset, sounding = clips[rng.integers(len(clips))]
        start = int(rng.integers(0, max(1, len(frames) - length)))
        x = np.asarray(frames[start:start + length], dtype=np.float32)
        # Gain is a shift in the log domain: +-12 dB on top of the clip's own.
        x = x + np.float32(rng.uniform(-0.6, 0.6))
        x = np.maximum(x, np.float32((np.log10(features.POWER_FLOOR) + features.LOG_OFFSET) / features.LOG_SCALE))
        xs.append(x)
        ons.append(onset[start:start + length])
        sds.append(sounding[start:start + length])
    return torch.from_numpy(np.stack(xs)), torch.from_numpy(np.stack(ons)), torch.from_numpy(np.stack(sds))


def loss_of(net, x, onset, sounding, warm, onset_weight=ONSET_POS_WEIGHT):
    logits = net(model_module.stack_torch(x))  # (B, heads*2, T, N)
    total = 0.0
    for i, look in enumerate(model_module.LOOKAHEADS):
        # Output frame t answers for label frame t - look.
        lo = logits[:, 2 * i, warm:, :]
        ls = logits[:, 2 * i + 1, warm:, :]
        to = onset[:, warm - look:onset.shape[1] - look, :]
        ts = sounding[:, warm - look:sounding.shape[1] - look, :]
        weight = 1.0 + (onset_weight - 1.0) * (to > 0).float()
        total = total + F.binary_cross_entropy_with_logits(lo, to, weight=weight)
        total = total + F.binary_cross_entropy_with_logits(ls, ts)
    return total / len(model_module.LOOKAHEADS)


def evaluate(net, clips, warm):
    """Validation loss and frame F1 of "sounding" (threshold 0.5) per head."""
    net.eval()
    losses, tp, fp, fn = [], np.zeros(len(model_module.LOOKAHEADS)), np.zeros(len(model_module.LOOKAHEADS)), np.zeros(len(model_module.LOOKAHEADS))
    with torch.no_grad():
        for name, frames, onset, sounding in clips:
            x = torch.from_numpy(np.asarray(frames, dtype=np.float32))[None]
            o = torch.from_numpy(onset)[None]
            s = torch.from_numpy(sounding)[None]
            losses.append(float(loss_of(net, x, o, s, warm)))
            logits = net(model_module.stack_torch(x))
            for i, look in enumerate(model_module.LOOKAHEADS):
                pred = (logits[0, 2 * i + 1, warm:] > 0).numpy()
                truth = sounding[warm - look:len(sounding) - look] > 0.5
                tp[i] += np.sum(pred & truth)
                fp[i] += np.sum(pred & ~truth)
                fn[i] += np.sum(~pred & truth)
    net.train()
    f1 = 2 * tp / np.maximum(2 * tp + fp + fn, 1)
    return float(np.mean(losses)), f1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True)
    ap.add_argument("--run", required=True, help="folder for checkpoints and the final model")
    ap.add_argument("--steps", type=int, default=4000)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--half-life", type=float, default=1000)
    ap.add_argument("--clips", type=int, default=0, help="use only the first N clips (0: all)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--onset-weight", type=float, default=ONSET_POS_WEIGHT, help="loss weight of onset frames")
    ap.add_argument("--onset-frames", type=int, default=ONSET_FULL_FRAMES, help="frames after an onset labelled as it")
    ap.add_argument("--channels", type=int, nargs=2, default=(model_module.CONV1_CHANNELS, model_module.CONV2_CHANNELS),
                    help="filters of the first layer and of the two after it")
    ap.add_argument("--checkpoint-every", type=int, default=200)
    ap.add_argument("--eval-every", type=int, default=500)
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    os.makedirs(args.run, exist_ok=True)
    clips = load_clips(args.data, args.onset_frames)
    if args.clips:
        clips = clips[:args.clips]
    if not clips:
        sys.exit("no clips in " + args.data)
    train_clips, valid_clips = split(clips)
    if not train_clips:
        train_clips = clips
    net = model_module.NoteModel(*args.channels)
    warm = net.receptive_frames() + max(model_module.LOOKAHEADS)
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    # Warm-up, then halving every --half-life steps: the rate at a step does not
    # depend on --steps, so a run stopped at step N equals a run of --steps N.
    sched = torch.optim.lr_scheduler.LambdaLR(opt, lambda k: min(1.0, (k + 1) / 100) * 0.5 ** (k / args.half_life))
    rng = np.random.default_rng(args.seed)
    step = 0
    ckpt = os.path.join(args.run, "checkpoint.pt")
    if os.path.exists(ckpt):
        state = torch.load(ckpt)
        net.load_state_dict(state["model"])
        opt.load_state_dict(state["optimizer"])
        sched.load_state_dict(state["scheduler"])
        rng.bit_generator.state = state["rng"]
        step = state["step"]
        print("resumed at step %d" % step, flush=True)
    print("%d parameters, %d training clips, %d validation clips, %.1f min of frames" % (
        model_module.parameter_count(net), len(train_clips), len(valid_clips),
        sum(len(c[1]) for c in train_clips) * 256 / 44100 / 60), flush=True)

    def save():
        torch.save({"model": net.state_dict(), "optimizer": opt.state_dict(), "scheduler": sched.state_dict(),
                    "rng": rng.bit_generator.state, "step": step}, ckpt + ".tmp")
        os.replace(ckpt + ".tmp", ckpt)

    started = time.time()
    running = None
    while step < args.steps:
        x, o, s = batch(train_clips, rng, args.batch, warm)
        loss = loss_of(net, x, o, s, warm, args.onset_weight)
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        step += 1
        running = float(loss) if running is None else 0.98 * running + 0.02 * float(loss)
        if step % 25 == 0 or step == args.steps:
            print("step %d/%d  loss %.4f  lr %.5f  %.0f s" % (step, args.steps, running, sched.get_last_lr()[0], time.time() - started), flush=True)
        if step % args.checkpoint_every == 0 or step == args.steps:
            save()
        if valid_clips and (step % args.eval_every == 0 or step == args.steps):
            vloss, f1 = evaluate(net, valid_clips, warm)
            print("validation loss %.4f  sounding frame F1 per look-ahead %s: %s" % (
                vloss, list(model_module.LOOKAHEADS), " ".join("%.3f" % v for v in f1)), flush=True)
    torch.save(net.state_dict(), os.path.join(args.run, "model.pt"))
    print("done: %s after %.0f s" % (os.path.join(args.run, "model.pt"), time.time() - started), flush=True)


if __name__ == "__main__":
    main()
