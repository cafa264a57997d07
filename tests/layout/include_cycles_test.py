#!/usr/bin/env python3
"""The include-cycle check on small trees made for it."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_cycles.py")


def run(files, folders):
    with tempfile.TemporaryDirectory() as root:
        for path, includes in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write("".join(f'#include "{i}"\n' for i in includes))
        done = subprocess.run([sys.executable, CHECK, root, *folders], capture_output=True, text=True)
        return done.returncode, done.stdout


class IncludeCyclesTest(unittest.TestCase):
    def test_a_straight_stack_passes(self):
        code, out = run({
            "n/util/a.h": [], "n/util/a.cpp": ["n/util/a.h"],
            "n/socket/b.h": ["n/util/a.h"], "n/socket/b.cpp": ["n/socket/b.h", "n/util/a.h"],
            "n/socket/main.cpp": ["n/socket/b.h"],
        }, ["n"])
        self.assertEqual(code, 0, out)

    def test_two_sources_that_include_each_others_headers_are_a_cycle(self):
        code, out = run({
            "s/driver.h": [], "s/driver.cpp": ["s/driver.h", "s/list.h"],
            "s/list.h": [], "s/list.cpp": ["s/list.h", "s/driver.h"],
        }, ["s"])
        self.assertEqual(code, 1)
        self.assertIn("include cycle between files: s/driver s/list", out)
        self.assertIn("s/list.cpp includes s/driver.h", out)

    def test_a_circle_of_three_headers_is_found(self):
        code, out = run({"s/a.h": ["s/b.h"], "s/b.h": ["s/c.h"], "s/c.h": ["s/a.h"]}, ["s"])
        self.assertEqual(code, 1)
        self.assertIn("s/a s/b s/c", out)

    def test_folders_that_use_each_other_are_a_cycle_even_without_a_file_cycle(self):
        code, out = run({
            "n/proxy/auth.h": [], "n/proxy/auth.cpp": ["n/proxy/auth.h", "n/socket/error.h"],
            "n/socket/error.h": [], "n/socket/socket.h": ["n/proxy/auth.h"],
        }, ["n"])
        self.assertEqual(code, 1)
        self.assertIn("include cycle between folders: n/proxy n/socket", out)
        self.assertNotIn("between files", out)

    def test_a_source_without_a_header_stands_on_its_own(self):
        # A factory that knows every kind includes the kinds, which include the base.
        code, out = run({
            "u/addr.h": [], "u/v4.h": ["u/addr.h"], "u/v6.h": ["u/addr.h"],
            "u/addr_factory.cpp": ["u/addr.h", "u/v4.h", "u/v6.h"],
        }, ["u"])
        self.assertEqual(code, 0, out)

    def test_includes_outside_the_folders_are_left_out(self):
        code, out = run({"s/a.h": ["platform/x.h"], "platform/x.h": ["s/a.h"]}, ["s"])
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
