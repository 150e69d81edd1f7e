#!/usr/bin/env python3
"""The test scripts' WAV reader on the formats the programs write, and on files it must refuse."""
import importlib.util
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wav_reader import first_channel, read_wav  # noqa: E402


def chunk(name, body):
    return name + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def fmt(tag, channels, rate, bits, extensible=False):
    block = channels * bits // 8
    body = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, rate, rate * block, block, bits)
    if extensible:
        body += struct.pack("<HHIH", 22, bits, 0, tag) + b"\0" * 14
    return chunk(b"fmt ", body)


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


class WavReaderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def write(self, data):
        path = os.path.join(self.folder.name, "f.wav")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_reads_each_format(self):
        # An odd-sized chunk before the data checks the padding byte is skipped.
        odd = chunk(b"LIST", b"abc")
        cases = [
            ("16-bit mono", fmt(1, 1, 44100, 16), struct.pack("<3h", 16384, -32768, 0), 1, [0.5, -1.0, 0.0]),
            ("24-bit stereo", fmt(1, 2, 48000, 24),
             (4194304).to_bytes(3, "little", signed=True) + (-2097152).to_bytes(3, "little", signed=True), 2, [0.5, -0.25]),
            ("32-bit integer", fmt(1, 1, 96000, 32), struct.pack("<i", -1073741824), 1, [-0.5]),
            ("float, extensible", fmt(3, 2, 48000, 32, extensible=True), struct.pack("<2f", 0.25, -0.75), 2, [0.25, -0.75]),
        ]
        for name, format_chunk, samples, channels, expected in cases:
            with self.subTest(name):
                rate = struct.unpack_from("<I", format_chunk, 12)[0]
                got = read_wav(self.write(riff(format_chunk, odd, chunk(b"data", samples))))
                self.assertEqual(got, (channels, rate, expected))

    def test_first_channel_of_stereo(self):
        samples = struct.pack("<4h", 8192, -8192, 16384, -16384)
        self.assertEqual(first_channel(self.write(riff(fmt(1, 2, 44100, 16), chunk(b"data", samples)))),
                         (44100, [0.25, 0.5]))

    def test_refuses_what_it_cannot_read(self):
        data = chunk(b"data", b"\0\0")
        cases = [
            ("not RIFF", b"RIFX" + riff(fmt(1, 1, 44100, 16), data)[4:]),
            ("8-bit", riff(fmt(1, 1, 44100, 8), data)),
            ("no data chunk", riff(fmt(1, 1, 44100, 16))),
            ("short fmt", riff(chunk(b"fmt ", b"\1\0\1\0"), data)),
            ("no channels", riff(fmt(1, 0, 44100, 16), data)),
            ("empty file", b""),
        ]
        for name, content in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    read_wav(self.write(content))

    def test_the_align_check_measures_a_dubs_lag_through_it(self):
        here = os.path.dirname(os.path.abspath(__file__))
        spec = importlib.util.spec_from_file_location("wine_audio", os.path.join(here, "wine-audio.py"))
        audio = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(audio)
        audio.write_set(self.folder.name)
        # Dub2 is stereo at 48 kHz, 21.5 ms late.
        self.assertEqual(audio.lag(os.path.join(self.folder.name, "dub2.wav")), round(0.0215 * 48000))


if __name__ == "__main__":
    unittest.main()
