#!/usr/bin/env python3
"""The Windows programs carry the program's icon, its version details and an application
manifest: Windows shows the icon for the file, the Start menu entry and the taskbar, and reads
the manifest before the first window (per-monitor DPI, long paths, UTF-8 for narrow calls).

    program-resources.py VERSION ICON_FILE PROGRAM...
"""
import importlib.util
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

spec = importlib.util.spec_from_file_location("pe", os.path.join(os.path.dirname(__file__), "..", "..", "cmake", "pe-resources.py"))
pe = importlib.util.module_from_spec(spec)
spec.loader.exec_module(pe)

failures = 0


def check(what, ok):
    global failures
    print(("ok: " if ok else "FAIL: ") + what)
    failures += 0 if ok else 1


def icon_file_sizes(path):
    data = open(path, "rb").read()
    count = struct.unpack_from("<H", data, 4)[0]
    return sorted((data[6 + 16 * i] or 256) for i in range(count))


def main():
    version, icon_file, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    shipped_sizes = icon_file_sizes(icon_file)
    for program in programs:
        name = os.path.basename(program)
        found = pe.resources(open(program, "rb").read())
        kinds = {(kind, item) for kind, item, _, _ in found}
        # Windows and JUCE's window class take the first icon group: ours must be number 1.
        check(f"{name} has the program's icon as its first icon group", (14, 1) in kinds)
        groups = [blob for kind, item, _, blob in found if kind == 14 and item == 1]
        sizes = sorted((struct.unpack_from("<B", groups[0], 6 + 14 * i)[0] or 256)
                       for i in range(struct.unpack_from("<H", groups[0], 4)[0])) if groups else []
        check(f"{name}'s icon has every size of resources/vexmora.ico ({shipped_sizes})", sizes == shipped_sizes)
        check(f"{name} holds one picture per size", sum(1 for kind, *_ in found if kind == 3) == len(shipped_sizes))

        strings = pe.version_strings(next((blob for kind, _, _, blob in found if kind == 16), b""))
        check(f"{name}'s version details name the product and {version}",
              strings.get("ProductVersion") == version and strings.get("FileVersion") == version
              and strings.get("ProductName", "").startswith("Vexmora") and strings.get("FileDescription", "").startswith("Vexmora"))
        check(f"{name}'s version details carry a copyright line", strings.get("LegalCopyright", "").startswith("Copyright"))
        check(f"{name}'s version details name the file", strings.get("OriginalFilename") == name)

        manifests = [blob for kind, item, _, blob in found if kind == 24 and item == 1]
        check(f"{name} carries an application manifest (resource 24, number 1)", len(manifests) == 1)
        if not manifests:
            continue
        try:
            root = ElementTree.fromstring(manifests[0])
        except ElementTree.ParseError as error:
            check(f"{name}'s manifest is well-formed XML ({error})", False)
            continue
        settings = {element.tag.split("}")[1]: (element.text or "").strip() for element in root.iter()
                    if element.tag.split("}")[1] in ("dpiAware", "dpiAwareness", "longPathAware", "activeCodePage")}
        check(f"{name} is per-monitor DPI aware from its first window",
              settings.get("dpiAwareness", "").startswith("PerMonitorV2") and settings.get("dpiAware") == "true/pm")
        check(f"{name} takes long paths", settings.get("longPathAware") == "true")
        check(f"{name}'s narrow calls use UTF-8", settings.get("activeCodePage") == "UTF-8")
        supported = {element.get("Id") for element in root.iter() if element.tag.endswith("}supportedOS")}
        check(f"{name} names Windows 10 and 11 as supported", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in supported)
        levels = [element.get("level") for element in root.iter() if element.tag.endswith("}requestedExecutionLevel")]
        check(f"{name} runs with the rights of whoever starts it", levels == ["asInvoker"])
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
