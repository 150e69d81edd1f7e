#!/usr/bin/env python3
# Runs scripts/architecture-figures on a fixture tree written here, whose every figure is known.
# Usage: architecture-figures-test.py <path of the script>

import os
import re
import subprocess
import sys
import tempfile
import unittest
from importlib.machinery import SourceFileLoader
from importlib.util import module_from_spec, spec_from_loader

SCRIPT = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

FIXTURE = {
    "CMakeLists.txt": """
vexmora_layer(core)
vexmora_layer(shell USES core)
""",
    # Braces and keywords in comments and literals count for nothing; a lambda and a control
    # block stay inside their function; a constructor's brace initialiser is not a body.
    "core/loader.cpp": """\
// a comment with { a brace and class Fake {
static bool parseNumber (int x, juce::String& error)
{
    const char* text = "}{ friend";
    auto twice = [] (int y) { return y * 2; };
    if (x > 0) { return twice (x) > 0; }
    return x == '}';
}

Loader::Loader (int a)
    : value { a },
      other (a)
{
}

bool Loader::load (const juce::File& file, juce::String& error)
{
    return parseNumber (1, error);
}
""",
    "core/loader.h": """\
#pragma once
class Other;

// The first class here is named as the file is.
class Loader
{
public:
    explicit Loader (int a);
    bool load (const juce::File& file, juce::String& error);
    bool check (const juce::String& error) const;
private:
    int value, other;
};
""",
    "core/odd-name.h": """\
struct SomethingElse { int x = 0; };
struct OddName {};
""",
    "core/no-class.h": """\
bool freeCheck (int x, juce::String* error);
""",
    "shell/main-window.h": """\
#pragma once

// window
class MainWindow : public juce::DocumentWindow, private juce::Timer
{
public:
    struct Options
    {
        std::function<void()> quitApplication;
        int retries = 3;
        void notCounted();
    };
    MainWindow();
    MainWindow (Options options);
    ~MainWindow() override;
    void show();
    void show (int page);
    bool isOpen() const { return open; }
    void closeButtonPressed() override;
    void setListener (std::function<void (bool)> listener);
    std::function<void (const juce::String&)> statusListener;
    MainWindow& operator= (const MainWindow&) = delete;

private:
    friend class MainWindowTests;
    void timerCallback() override;
    bool open = false;
    std::function<bool()> editSessionOpen;
    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};
""",
    # Tests are never part of the product's figures.
    "tests/shell/window-test.cpp": """\
struct Probe { friend class X; };
TEST (Window, Opens)
{
""" + "    step();\n" * 90 + "}\n",
}

def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def figures(root):
    out = subprocess.run([sys.executable, SCRIPT, "--root", root, "--details"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    rows = {}
    for line in out.splitlines()[1:]:
        m = re.match(r"^\s*(\S.*?)\s{2,}(\d+)\s*(.*)$", line)
        if m and not line.startswith("    "):
            rows[m.group(1)] = (int(m.group(2)), m.group(3))
    return rows, out


class ArchitectureFigures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        files = dict(FIXTURE)
        # One function of 90 lines and one of 160 (from the name's line to the closing brace).
        files["shell/long.cpp"] = ("void Runner::medium()\n{\n" + "    step();\n" * 87 + "}\n\n"
                                   "void Runner::huge()\n{\n" + "    step();\n" * 157 + "}\n")
        write_tree(cls.tmp.name, files)
        cls.rows, cls.out = figures(cls.tmp.name)
        loader = SourceFileLoader("figures", SCRIPT)
        cls.module = module_from_spec(spec_from_loader("figures", loader))
        loader.exec_module(cls.module)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_public_functions_count_overloads_and_constructors_but_not_the_destructor(self):
        count, note = self.rows["public member functions of MainWindow"]
        # MainWindow x2, show x2, isOpen, closeButtonPressed, setListener, operator=.
        self.assertEqual(count, 8, self.out)
        self.assertIn("shell/main-window.h", note)
        self.assertIn("2 constructors", note)
        self.assertEqual(self.rows["public member functions of AlignWorkflow"][0], 0)

    def test_std_function_members_are_counted_by_layer_and_parameters_are_not(self):
        # Options::quitApplication, statusListener and the private editSessionOpen.
        self.assertEqual(self.rows["std::function members in upper-layer headers"][0], 3, self.out)
        self.assertEqual(self.rows["in the other product headers"][0], 0)
        self.assertEqual(self.rows["lines of product headers writing std::function"][0], 4)

    def test_friends_in_the_product_apart_from_the_tests(self):
        count, note = self.rows["friend declarations"]
        self.assertEqual(count, 1, self.out)
        self.assertEqual(note, "tests: 1")

    def test_function_lengths_follow_braces_outside_literals_and_comments(self):
        unit = self.module.Unit(self.tmp.name, "core/loader.cpp")
        spans = [(name, first, last) for name, first, last, _ in unit.functions]
        self.assertEqual(spans, [("parseNumber", 2, 8), ("Loader::Loader", 10, 14), ("Loader::load", 16, 19)])
        self.assertEqual(self.rows["functions over 80 lines"][0], 2, self.out)
        self.assertEqual(self.rows["functions over 150 lines"][0], 1)
        self.assertIn("160 Runner::huge (shell/long.cpp:92)", self.out)
        self.assertIn("tests: 1", self.rows["functions over 80 lines"][1])

    def test_header_names_compare_the_first_defined_class_with_the_file(self):
        count, note = self.rows["headers whose first class differs from the file name"]
        self.assertEqual(count, 1, self.out)
        self.assertIn("of 3 headers with a class", note)
        self.assertIn("core/odd-name.h: SomethingElse (would be something-else.h)", self.out)

    def test_bool_with_error_counts_each_function_once(self):
        count, note = self.rows["bool f (..., String& error)"]
        # Loader::load (declared and defined) and the file-local parseNumber; not the const one.
        self.assertEqual(count, 2, self.out)
        self.assertIn("bool f (..., String* error): 1", note)

    def test_warnings_are_ours_once_each_and_never_juces_or_the_tests(self):
        root = self.tmp.name
        log = "\n".join([
            f"{root}/core/loader.cpp:3:5: warning: unused variable 'x' [-Wunused-variable]",
            f"{root}/core/loader.cpp:3:5: warning: enumeration value 'b' not handled [-Wswitch-enum]",
            f"{root}/core/loader.cpp:3:5: warning: unused variable 'x' [-Wunused-variable]",
            f"{root}/core/loader.cpp:3:5: warning: enumeration value 'b' not handled [-Wswitch-enum]",
            "../../core/loader.h:8:10: warning: declaration shadows a member [-Wshadow]",
            "/usr/share/juce/modules/juce_core/juce_core.h:1:1: warning: juce's [-Wshadow]",
            "/usr/include/c++/12/bits/regex.h:2:2: warning: system [-Wsign-conversion]",
            f"{root}/tests/shell/window-test.cpp:1:1: warning: a test's [-Wshadow]",
            f"{root}/core/loader.cpp:4:1: note: in expansion of macro [-Wshadow]",
        ])
        build = os.path.join(root, "build", "warnings")
        os.makedirs(build, exist_ok=True)
        found = self.module.count_warnings(root, log, build)
        self.assertEqual(sorted(found), [("core/loader.cpp", 3, 5, "-Wswitch-enum", "enumeration value 'b' not handled"),
                                         ("core/loader.cpp", 3, 5, "-Wunused-variable", "unused variable 'x'"),
                                         ("core/loader.h", 8, 10, "-Wshadow", "declaration shadows a member")])


if __name__ == "__main__":
    unittest.main()
