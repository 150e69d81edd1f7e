#!/usr/bin/env python3
"""Audio for the real-program ALIGN tests under Wine, with no library beyond Python's own.

  wine-audio.py write-set FOLDER   a Set description (set.json) with a Guide (44.1 kHz, mono) and
                                   two Dubs that run late against it: Dub1 at 44.1 kHz mono,
                                   Dub2 at 48 kHz stereo; each file 1 s, 16-bit
  wine-audio.py lag FILE           the lag in samples (at FILE's rate) at which FILE best matches
                                   the Guide's sound there; 0 means it lines up with the Guide

The sound is a sum of partials at fixed random frequencies under a slow swell, computed from
time rather than from samples, so the same sound exists exactly at every rate and a Dub's lag
against the Guide is measured at the Dub's own rate without resampling here.
"""
import json
import math
import operator
import os
import random
import struct
import sys
import wave

from wav_reader import first_channel

SECONDS = 1.0
DUBS = [  # name, rate, channels, delay in seconds
    ("Dub1", 44100, 1, 0.011),
    ("Dub2", 48000, 2, 0.0215),
]
GUIDE_RATE = 44100

rng = random.Random(20261213)
PARTIALS = [(rng.uniform(0.3, 1.0), rng.uniform(150.0, 3200.0), rng.uniform(0.0, 2 * math.pi)) for _ in range(24)]
SCALE = 0.8 / sum(a for a, _, _ in PARTIALS)


def sound(t):
    if t < 0.0:
        return 0.0
    swell = 0.55 + 0.45 * math.sin(2 * math.pi * 2.7 * t) * math.sin(2 * math.pi * 0.9 * t + 1.0)
    return SCALE * swell * sum(a * math.sin(2 * math.pi * f * t + p) for a, f, p in PARTIALS)


def samples(rate, delay=0.0, count=None):
    count = int(round(rate * SECONDS)) if count is None else count
    return [sound(i / rate - delay) for i in range(count)]


def write_wav(path, rate, channels, values):
    frames = bytearray()
    for v in values:
        s = max(-32767, min(32767, int(round(v * 32767))))
        frames += struct.pack("<h", s) * channels
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def write_set(folder):
    os.makedirs(folder, exist_ok=True)
    write_wav(os.path.join(folder, "guide.wav"), GUIDE_RATE, 1, samples(GUIDE_RATE))
    clips = [{"name": "Guide", "file": "guide.wav", "startBeats": 0, "lengthBeats": 2}]
    for name, rate, channels, delay in DUBS:
        write_wav(os.path.join(folder, name.lower() + ".wav"), rate, channels, samples(rate, delay))
        clips.append({"name": name, "file": name.lower() + ".wav", "startBeats": 0, "lengthBeats": 2})
    description = {"sessionId": "s1", "sampleRate": 48000, "bitDepth": 16, "tempo": 120, "clips": clips}
    with open(os.path.join(folder, "set.json"), "w") as f:
        json.dump(description, f)


def lag(path, search=1200, window=4000, start=3000):
    try:
        rate, dub = first_channel(path)
    except ValueError as e:
        raise SystemExit(str(e))
    if len(dub) < start + window + search:
        raise SystemExit(f"{path}: {len(dub)} frames, too short to measure")
    guide = samples(rate, 0.0, start + window)[start:]
    best, best_score = 0, -math.inf
    for candidate in range(-search, search + 1):
        part = dub[start + candidate:start + candidate + window]
        score = sum(map(operator.mul, guide, part))
        if score > best_score:
            best, best_score = candidate, score
    return best


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "write-set":
        write_set(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "lag":
        print(lag(sys.argv[2]))
    else:
        raise SystemExit(__doc__)
