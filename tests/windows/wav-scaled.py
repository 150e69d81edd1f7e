#!/usr/bin/env python3
"""Whether one WAV file holds another's audio times a gain, sample by sample.

    wav-scaled.py REFERENCE CANDIDATE GAIN [TOLERANCE]

Reads PCM (16, 24, 32 bit) and 32-bit float WAV files, plain or extensible. Prints the frames
and channels compared, the mismatches and the largest error; exits 0 only when both have the
same length and channels, at least one frame, and no sample is off by more than TOLERANCE
(default 1e-4: a 24-bit file's rounding is far below it, a missing gain far above)."""
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read(512 * 1024 * 1024 + 1)
    if len(data) > 512 * 1024 * 1024:
        raise ValueError(f"{path}: larger than this check reads")
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    fmt = samples = None
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body, 0)
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            samples = body
        at += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    width = bits // 8
    count = len(samples) // width
    if tag == 3 and bits == 32:
        values = list(struct.unpack_from(f"<{count}f", samples, 0))
    elif tag == 1 and bits in (16, 32):
        code = "h" if bits == 16 else "i"
        scale = float(1 << (bits - 1))
        values = [v / scale for v in struct.unpack_from(f"<{count}{code}", samples, 0)]
    elif tag == 1 and bits == 24:
        values = [int.from_bytes(samples[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, count * 3, 3)]
    else:
        raise ValueError(f"{path}: format {tag} with {bits} bits is not read here")
    return channels, rate, values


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
