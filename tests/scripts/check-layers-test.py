#!/usr/bin/env python3
# Runs cmake/check-layers.cmake on a small tree written here, one included header at a time.
# Usage: check-layers-test.py <cmake program> <path of check-layers.cmake>

import os
import subprocess
import sys
import tempfile
import unittest

CMAKE = sys.argv.pop(1) if len(sys.argv) > 1 else "cmake"
SCRIPT = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

# As layers.cmake writes them: <folder>=<folders it may include>|<JUCE modules it may include>.
RULES = """\
platform=platform|juce_core,juce_gui_basics
core=core,platform|juce_core
ui/models=ui/models,core,platform|juce_core
top=top,ui/models,core,platform|juce_core,juce_events,pluginterfaces
"""

CLEAN = {
    "platform/clock.h": "#pragma once\n#include <juce_core/juce_core.h>\n",
    "core/value.h": "#pragma once\n#include \"platform/clock.h\"\n#include <vector>\n",
    "ui/models/model.h": "#pragma once\n#include \"core/value.h\"\n",
    "top/view.cpp": "#include \"ui/models/model.h\"\n",
}

# (file, its one include line, the violation expected or None)
CASES = [
    ("core/a.cpp", '#include "top/view.h"', "core/a.cpp includes \"top/view.h\": core may not use top"),
    ("core/a.cpp", '#include "tests/support/fake.h"', "core may not use tests"),
    ("ui/models/a.h", '#include "top/view.h"', "ui/models may not use top"),
    ("top/a.cpp", '#include "ui/models/model.h"', None),
    ("core/a.cpp", "#include <juce_events/juce_events.h>", "core/a.cpp includes <juce_events/juce_events.h>: core may not include juce_events"),
    ("ui/models/a.h", "#include <juce_gui_basics/juce_gui_basics.h>", "ui/models may not include juce_gui_basics"),
    ("core/a.cpp", "#include <pluginterfaces/base/ipluginbase.h>", "core may not include pluginterfaces"),
    ("top/a.cpp", "#include <pluginterfaces/base/ipluginbase.h>", None),
    ("top/a.cpp", "#include <juce_events/juce_events.h>", None),
    ("core/a.cpp", "#include <unistd.h>", "core/a.cpp includes <unistd.h>: only platform/ may include the operating system's headers"),
    ("core/a.cpp", "#  include <locale.h>", "<locale.h>: only platform/"),
    ("core/a.cpp", "#include <stdlib.h>", "<stdlib.h>: only platform/"),
    ("top/a.cpp", "#include <sys/stat.h>", "<sys/stat.h>: only platform/"),
    ("ui/models/a.h", "#include <Windows.h>", "<Windows.h>: only platform/"),
    ("core/a.cpp", '#include "windows.h"', "<windows.h>: only platform/"),
    ("core/a.cpp", "#include <cstdlib>", None),
    ("core/a.cpp", "#include <system_error>", None),
    ("platform/a.cpp", "#include <unistd.h>", None),
    ("platform/a.cpp", "#include <sys/mman.h>", None),
    ("platform/a.cpp", "#include <windows.h>", None),
]


class CheckLayersTest(unittest.TestCase):
    def check(self, extra):
        with tempfile.TemporaryDirectory() as root:
            for path, text in {**CLEAN, **extra}.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            rules = os.path.join(root, "layer-rules.txt")
            with open(rules, "w") as f:
                f.write(RULES)
            run = subprocess.run([CMAKE, f"-DROOT={root}", f"-DRULES={rules}", "-P", SCRIPT],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            return run.returncode, run.stdout

    def test_clean_tree_passes(self):
        code, output = self.check({})
        self.assertEqual(code, 0, output)

    def test_each_include(self):
        for path, line, expected in CASES:
            with self.subTest(path=path, line=line):
                code, output = self.check({path: f"// one include\n{line}\n"})
                if expected is None:
                    self.assertEqual(code, 0, output)
                else:
                    self.assertNotEqual(code, 0, output)
                    self.assertIn(expected, output)
                    # The one bad line, and no complaint about the clean files.
                    self.assertEqual(output.count(" includes "), 1, output)

    def test_every_violation_is_listed(self):
        code, output = self.check({"core/a.cpp": "#include <unistd.h>\n#include \"top/view.h\"\n",
                                   "ui/models/b.h": "#include <juce_events/juce_events.h>\n"})
        self.assertNotEqual(code, 0)
        self.assertEqual(output.count(" includes "), 3, output)


if __name__ == "__main__":
    unittest.main()
