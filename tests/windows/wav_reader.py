"""The one WAV reader of the Windows tests' scripts, with no library beyond Python's own.

read_wav(path) -> (channels, rate, samples): every sample of the data chunk, interleaved, as a
float in [-1, 1). Reads PCM (16, 24, 32 bit) and 32-bit float, plain or extensible; anything else,
a file above the size it reads, or one without a usable fmt and data chunk is a ValueError."""
import struct

LIMIT = 512 * 1024 * 1024


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read(LIMIT + 1)
    if len(data) > LIMIT:
        raise ValueError(f"{path}: larger than this reader reads")
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    fmt = samples = None
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            if len(body) < 16:
                raise ValueError(f"{path}: fmt chunk too short")
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body, 0)
            if tag == 0xFFFE:
                if len(body) < 26:
                    raise ValueError(f"{path}: extensible fmt chunk too short")
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            samples = body
        at += 8 + size + (size & 1)  # chunks are padded to an even size
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    if channels == 0:
        raise ValueError(f"{path}: no channels")
    if not ((tag == 3 and bits == 32) or (tag == 1 and bits in (16, 24, 32))):
        raise ValueError(f"{path}: format {tag} with {bits} bits is not read here")
    width = bits // 8
    count = len(samples) // width
    if tag == 3:
        values = list(struct.unpack_from(f"<{count}f", samples, 0))
    elif bits == 24:
        values = [int.from_bytes(samples[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, count * 3, 3)]
    else:
        code = "h" if bits == 16 else "i"
        scale = float(1 << (bits - 1))
        values = [v / scale for v in struct.unpack_from(f"<{count}{code}", samples, 0)]
    return channels, rate, values


def first_channel(path):
    """(rate, the first channel's samples) of a WAV file."""
    channels, rate, values = read_wav(path)
    return rate, values[::channels]
