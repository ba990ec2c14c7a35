"""The learned tracker's network: a few causal 2-D convolutions over the
harmonic stack (after Bittner et al., ICASSP 2022, "A lightweight
instrument-agnostic model for polyphonic note transcription and multipitch
estimation"), with "onset" and "sounding" outputs per MIDI note 40 ... 88.

Causal in time: each output frame sees only frames up to its own. Look-ahead
comes from the targets: the head for look-ahead L frames answers for the hop
that ended L hops before the newest one, so it has seen L hops of what
followed. One trunk carries a head per look-ahead, so a single training
measures the whole look-ahead curve.

The C++ LearnedNoteModel runs the same layers one frame at a time.
"""

import torch
import torch.nn as nn
import torch.nn.functional as F

import features

# Look-ahead of each head, in hops (0, 11.6, 23.2, 40.6 ms at 44.1 kHz).
LOOKAHEADS = (0, 2, 4, 7)
OUTPUTS = 2  # onset, sounding


# Filters of the first layer and of the two after it.
CONV1_CHANNELS = 16
CONV2_CHANNELS = 24


class NoteModel(nn.Module):
    def __init__(self, c1=CONV1_CHANNELS, c2=CONV2_CHANNELS):
        super().__init__()
        chans = len(features.HARMONICS)
        # (time, frequency) kernels; frequency stride 3 brings 3 bins per
        # semitone down to one position per semitone.
        self.conv1 = nn.Conv2d(chans, c1, (2, 9), stride=(1, 3), padding=(0, 4))
        self.conv2 = nn.Conv2d(c1, c2, (3, 5), dilation=(2, 1), padding=(0, 2))
        self.conv3 = nn.Conv2d(c2, c2, (3, 3), dilation=(4, 1), padding=(0, 1))
        self.head = nn.Conv2d(c2, OUTPUTS * len(LOOKAHEADS), (1, 1))

    @staticmethod
    def causal(conv, x):
        past = (conv.kernel_size[0] - 1) * conv.dilation[0]
        return conv(F.pad(x, (0, 0, past, 0)))

    def forward(self, stacked):
        """(B, harmonics, T, STACK_BINS) -> logits (B, heads*2, T, NUM_NOTES)."""
        h1 = F.relu(self.causal(self.conv1, stacked))
        h2 = F.relu(self.causal(self.conv2, h1))
        h3 = F.relu(self.causal(self.conv3, h2)) + h2
        out = self.head(h3)
        first = features.OUTPUT_FIRST_MIDI - features.STACK_FIRST_MIDI
        return out[..., first:first + features.NUM_NOTES]

    def receptive_frames(self):
        return sum((c.kernel_size[0] - 1) * c.dilation[0] for c in (self.conv1, self.conv2, self.conv3)) + 1


def from_state_dict(state):
    """A NoteModel sized as the saved weights are, holding them."""
    net = NoteModel(state["conv1.weight"].shape[0], state["conv2.weight"].shape[0])
    net.load_state_dict(state)
    return net


def stack_torch(frames):
    """(B, T, NUM_BINS) -> (B, harmonics, T, STACK_BINS)."""
    first = features.stack_first_bin()
    return torch.stack([frames[:, :, first + s:first + s + features.STACK_BINS] for s in features.harmonic_shifts()], dim=1)


def parameter_count(model):
    return sum(p.numel() for p in model.parameters())
