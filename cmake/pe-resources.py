#!/usr/bin/env python3
"""What a Windows program or DLL carries as resources, read from its PE headers; and new strings
for its version resource.

    pe-resources.py FILE            one line per resource: "TYPE NAME LANGUAGE SIZE"
                                    (types by number: 3 icon, 14 icon group, 16 version, 24 manifest)
    pe-resources.py FILE version    the version resource's strings, one "Key=Value" a line
    pe-resources.py FILE manifest   the application manifest's text
    pe-resources.py FILE icons      the icon group's sizes, one "WIDTHxHEIGHT BITS" a line
    pe-resources.py FILE set-version KEY=VALUE...
                                    replaces the version resource's strings by these (its numbers
                                    and language stay), in place: the new resource must fit in
                                    the old one's room; an NSIS installer's or uninstaller's
                                    integrity check is renewed to match

Exits 1 when the file is not a PE file or lacks what was asked for.
"""
import struct
import sys
import zlib


def sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    found = []
    for i in range(count):
        _, virtual_size, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        found.append((rva, max(virtual_size, raw_size), raw))
    return resource_rva, found


def resources(data, places=None):
    """[(type, name, language, bytes)] from the resource directory tree (three levels); places, when
    given, gets (file offset of the data entry, file offset of the data) for each."""
    rva, found = sections(data)
    if rva == 0:
        return []

    def at(address):
        for start, size, raw in found:
            if start <= address < start + size:
                return raw + address - start
        raise ValueError("address outside every section")

    base = at(rva)

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from("<H", data, base + (name & 0x7FFFFFFF))[0]
                start = base + (name & 0x7FFFFFFF) + 2
                name = data[start:start + 2 * length].decode("utf-16-le")
            yield name, target

    result = []
    for kind, level1 in entries(0):
        for name, level2 in entries(level1 & 0x7FFFFFFF):
            for language, leaf in entries(level2 & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from("<II", data, base + leaf)
                result.append((kind, name, language, data[at(data_rva):at(data_rva) + size]))
                if places is not None:
                    places.append((base + leaf, at(data_rva)))
    return result


def version_strings(blob):
    """The StringFileInfo pairs of a VS_VERSIONINFO block."""
    pairs = {}

    def walk(offset, end, depth):
        while offset + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", blob, offset)
            if length == 0:
                break
            key_end = offset + 6
            while blob[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = blob[offset + 6:key_end].decode("utf-16-le")
            value_start = (key_end + 2 + 3) & ~3
            if depth == 3:  # a string of a StringTable
                text = blob[value_start:value_start + 2 * value_length].decode("utf-16-le").rstrip("\0")
                pairs[key] = text
            elif key in ("VS_VERSION_INFO", "StringFileInfo") or depth == 2:
                children = value_start + (value_length if depth == 0 else 0)
                walk((children + 3) & ~3, offset + length, depth + 1)
            offset = (offset + length + 3) & ~3

    walk(0, len(blob), 0)
    return pairs


def block(key, value=b"", text=False, children=b""):
    """One node of a version resource: length, value length, type, key, value, children."""
    name = key.encode("utf-16-le") + b"\0\0"
    head_length = 6 + len(name)
    padding = b"\0" * ((4 - head_length % 4) % 4)
    value_length = len(value) // 2 if text else len(value)
    body = name + padding + value
    body += b"\0" * ((4 - (6 + len(body)) % 4) % 4)
    body += children
    return struct.pack("<HHH", 6 + len(body), value_length, 1 if text else 0) + body


def version_blob(fixed, language, strings):
    """A VS_VERSIONINFO with the fixed numbers given, one string table and its translation."""
    table = b"".join(block(key, (value + "\0").encode("utf-16-le"), text=True) for key, value in strings)
    string_info = block("StringFileInfo", text=True, children=block(language, text=True, children=table))
    translation = struct.pack("<HH", int(language[:4], 16), int(language[4:], 16))
    var_info = block("VarFileInfo", text=True, children=block("Translation", translation))
    return block("VS_VERSION_INFO", fixed, children=string_info + var_info)


def set_version_strings(path, strings):
    data = bytearray(open(path, "rb").read())
    places = []
    found = resources(bytes(data), places)
    for (kind, _, _, old), (entry, start) in zip(found, places):
        if kind != 16:
            continue
        fixed_start = (6 + len("VS_VERSION_INFO\0") * 2 + 3) & ~3
        fixed = old[fixed_start:fixed_start + 52]
        language = next(iter(version_languages(old)), "040904b0")
        new = version_blob(fixed, language, strings)
        if len(new) > len(old):
            raise ValueError(f"the new version resource ({len(new)} bytes) is larger than the old ({len(old)})")
        data[start:start + len(old)] = new + b"\0" * (len(old) - len(new))
        struct.pack_into("<I", data, entry + 4, len(new))
        renew_nsis_check(data)
        open(path, "wb").write(data)
        return
    raise ValueError("no version resource")


def renew_nsis_check(data):
    """An NSIS program checks a CRC-32 of itself from byte 512 to its stored sum, which follows
    the data its first header announces; after a change to its resources, the sum is made anew."""
    signature = b"\xef\xbe\xad\xdeNullsoftInst"
    found = data.find(signature)
    if found < 4 or (found - 4) % 512 != 0:
        return
    header = found - 4
    flags = struct.unpack_from("<I", data, header)[0]
    following = struct.unpack_from("<I", data, header + 24)[0]
    if flags & 4:  # built without the check
        return
    end = header + following - 4
    struct.pack_into("<I", data, end, zlib.crc32(bytes(data[512:end])) & 0xFFFFFFFF)


def version_languages(blob):
    """The names of the string tables (language and code page, e.g. 040904b0)."""
    names = []
    offset = blob.find("StringFileInfo".encode("utf-16-le"))
    if offset < 0:
        return names
    start = (offset + len("StringFileInfo\0") * 2 + 3) & ~3
    names.append(blob[start + 6:start + 6 + 16].decode("utf-16-le"))
    return names


def main():
    path, what = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "list"
    data = open(path, "rb").read()
    try:
        found = resources(data)
    except (ValueError, struct.error) as error:
        print(f"{path}: {error}", file=sys.stderr)
        return 1
    if what == "list":
        for kind, name, language, blob in found:
            print(kind, name, language, len(blob))
        return 0
    if what == "version":
        blobs = [blob for kind, _, _, blob in found if kind == 16]
        for key, value in (version_strings(blobs[0]) if blobs else {}).items():
            print(f"{key}={value}")
        return 0 if blobs else 1
    if what == "manifest":
        blobs = [blob for kind, _, _, blob in found if kind == 24]
        if blobs:
            print(blobs[0].decode("utf-8"))
        return 0 if blobs else 1
    if what == "set-version":
        pairs = [argument.split("=", 1) for argument in sys.argv[3:]]
        try:
            set_version_strings(path, pairs)
        except (ValueError, struct.error) as error:
            print(f"{path}: {error}", file=sys.stderr)
            return 1
        return 0
    if what == "icons":
        groups = [blob for kind, _, _, blob in found if kind == 14]
        if not groups:
            return 1
        count = struct.unpack_from("<H", groups[0], 4)[0]
        for i in range(count):
            width, height, _, _, _, bits, _, _ = struct.unpack_from("<BBBBHHIH", groups[0], 6 + 14 * i)
            print(f"{width or 256}x{height or 256} {bits}")
        return 0
    print(f"unknown request {what}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
