#!/usr/bin/env python3
"""The node range reading of check-node-engines.py, case by case as npm's semver reads them."""
import importlib.util
import pathlib
import unittest

_spec = importlib.util.spec_from_file_location(
    "check_node_engines", pathlib.Path(__file__).resolve().parent / "check-node-engines.py"
)
engines = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(engines)

# (range, version, admitted)
CASES = [
    # The forms the lock holds today, and those it held when the build needed node 20.
    ("^20.19.0 || >=22.12.0", "18.19.0", False),
    ("^20.19.0 || ^22.13.0 || >=23.5.0", "18.19.0", False),
    ("^20.0.0 || ^22.0.0 || >=24.0.0", "18.19.0", False),
    (">=20.0.0", "18.19.0", False),
    ("^18.0.0 || ^20.0.0 || >=22.0.0", "18.19.0", True),
    ("^18.0.0 || >=20.0.0", "18.19.0", True),
    ("^10 || ^12 || ^13.7 || ^14 || >=15.0.1", "18.19.0", True),
    ("^8.16.0 || ^10.6.0 || >=11.0.0", "18.19.0", True),
    (">= 12.0.0", "18.19.0", True),
    (">= 14.16", "18.19.0", True),
    (">= 16", "18.19.0", True),
    (">=18", "18.19.0", True),
    (">=0.12", "18.19.0", True),
    # Comparators joined by spaces must all hold.
    (">=16 <18.19.0", "18.19.0", False),
    (">=16 <=18.19.0", "18.19.0", True),
    (">=18.19.0 <19", "18.19.0", True),
    (">18.19.0", "18.19.0", False),
    (">18.18", "18.19.0", True),
    (">18", "18.19.0", False),
    ("<=18.18", "18.19.0", False),
    ("<=18", "18.19.0", True),
    ("=18.19.0", "18.19.0", True),
    ("v18.19.0", "18.19.0", True),
    # Tilde: the minor stays when given, else the major.
    ("~18.19.0", "18.19.0", True),
    ("~18.19.1", "18.19.0", False),
    ("~18.18", "18.19.0", False),
    ("~18", "18.19.0", True),
    ("~>18.19", "18.19.0", True),
    # Caret: the first number that is not zero stays.
    ("^18.19", "18.19.0", True),
    ("^18.20", "18.19.0", False),
    ("^0.2.3", "0.2.9", True),
    ("^0.2.3", "0.3.0", False),
    ("^0.0.3", "0.0.3", True),
    ("^0.0.3", "0.0.4", False),
    ("^0.x", "0.9.9", True),
    ("^0.x", "1.0.0", False),
    ("^0.0.x", "0.0.9", True),
    ("^0.0.x", "0.1.0", False),
    ("^1.2.x", "1.9.0", True),
    # x-ranges and partial versions.
    ("18.x", "18.19.0", True),
    ("18.19.x", "18.19.0", True),
    ("18.20.X", "18.19.0", False),
    ("17.x || 19.*", "18.19.0", False),
    ("18", "18.19.0", True),
    ("*", "18.19.0", True),
    ("x", "18.19.0", True),
    ("", "18.19.0", True),
    ("<*", "18.19.0", False),
    # Hyphen ranges: a partial upper end covers all of it.
    ("16 - 18", "18.19.0", True),
    ("16.0.0 - 18.18.2", "18.19.0", False),
    ("18.19.0 - 20", "18.19.0", True),
    ("18.19.1 - 20", "18.19.0", False),
    ("14 - 18.19", "18.19.0", True),
    # A prerelease sorts before its release.
    (">=18.19.0-rc.1", "18.19.0", True),
    ("<18.19.0-rc.1", "18.19.0", False),
]


class RangeTest(unittest.TestCase):
    def test_ranges(self):
        for range_text, version, admitted in CASES:
            with self.subTest(range=range_text, version=version):
                self.assertEqual(engines.admits(range_text, version), admitted)

    def test_unreadable_ranges_are_refused(self):
        for range_text in ("latest", "node >= 18", ">=18.a", "^"):
            with self.subTest(range=range_text):
                with self.assertRaises(ValueError):
                    engines.admits(range_text, "18.19.0")


class LockTest(unittest.TestCase):
    def test_names_each_package_that_leaves_the_node_out(self):
        lock = {
            "name": "web",
            "packages": {
                "": {"name": "web"},
                "node_modules/plain": {"version": "1.0.0"},
                "node_modules/old-enough": {"version": "2.0.0", "engines": {"node": ">=18"}},
                "node_modules/@scope/newer": {"version": "3.0.0", "engines": {"node": "^20.19.0 || >=22.12.0"}},
                "node_modules/a/node_modules/nested": {"version": "4.0.0", "engines": {"node": ">=20"}},
                "node_modules/npm-only": {"version": "5.0.0", "engines": {"npm": ">=10"}},
                "node_modules/garbled": {"version": "6.0.0", "engines": {"node": "eighteen"}},
            },
        }
        found = engines.problems(lock, "18.19.0")
        self.assertEqual(len(found), 3, found)
        self.assertTrue(found[0].startswith("@scope/newer 3.0.0 needs node ^20.19.0 || >=22.12.0"))
        self.assertTrue(found[1].startswith("nested 4.0.0 needs node >=20"))
        self.assertTrue(found[2].startswith("garbled 6.0.0: engines.node 'eighteen'"))


if __name__ == "__main__":
    unittest.main()
