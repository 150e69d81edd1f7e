#!/usr/bin/env python3
"""Whether one WAV file holds another's audio times a gain, sample by sample.

    wav-scaled.py REFERENCE CANDIDATE GAIN [TOLERANCE]

Reads PCM (16, 24, 32 bit) and 32-bit float WAV files, plain or extensible. Prints the frames
and channels compared, the mismatches and the largest error; exits 0 only when both have the
same length and channels, at least one frame, and no sample is off by more than TOLERANCE
(default 1e-4: a 24-bit file's rounding is far below it, a missing gain far above)."""
import sys

from wav_reader import read_wav


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__.strip().splitlines()[2].strip())
        return 2
    gain = float(sys.argv[3])
    tolerance = float(sys.argv[4]) if len(sys.argv) == 5 else 1e-4
    ref_channels, ref_rate, reference = read_wav(sys.argv[1])
    channels, rate, candidate = read_wav(sys.argv[2])
    if (channels, rate, len(candidate)) != (ref_channels, ref_rate, len(reference)):
        print(f"shapes differ: {ref_channels} ch {ref_rate} Hz {len(reference)} samples against "
              f"{channels} ch {rate} Hz {len(candidate)} samples")
        return 1
    errors = [abs(c - r * gain) for r, c in zip(reference, candidate)]
    mismatches = sum(1 for e in errors if e > tolerance)
    frames = len(reference) // max(1, channels)
    print(f"compared {frames} frames of {channels} channels at gain {gain}: "
          f"mismatches {mismatches}, largest error {max(errors, default=0.0):.3g}")
    return 0 if frames > 0 and mismatches == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
