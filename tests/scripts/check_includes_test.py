#!/usr/bin/env python3
"""The include check on small source trees made for each case: which includes
it refuses (a lower library or module reaching up to one that links it) and
which it lets through."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-includes.py")


def library(root, folder, name, links=(), includes=(), commented=()):
    """src/<folder> as the library Quillo<name> with one header that includes
    `includes`, linking `links` (aliases), with a link line to `commented`
    that is commented out."""
    path = os.path.join(root, "src", folder)
    header_folder = os.path.join(path, "include", "quillo", name.lower())
    os.makedirs(header_folder)
    with open(os.path.join(path, "CMakeLists.txt"), "w") as f:
        f.write(f"add_library(Quillo{name} STATIC src/{name}.cpp include/quillo/{name.lower()}/{name}.h)\n"
                f"add_library(Quillo::{name} ALIAS Quillo{name})\n"
                f"target_include_directories(Quillo{name} PUBLIC include)\n"
                f"# target_link_libraries(Quillo{name} PUBLIC {' '.join(commented)})\n"
                f"target_link_libraries(Quillo{name}\n    PUBLIC {' '.join(links)}\n    PRIVATE Quillo::Warnings)\n")
    with open(os.path.join(header_folder, f"{name}.h"), "w") as f:
        f.write("#pragma once\n#include <string>\n")
        for other in includes:
            f.write(f'#include "quillo/{other.lower()}/{other}.h"\n')


def run(root):
    done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    return done.returncode, done.stdout


class IncludeCheckTest(unittest.TestCase):
    CASES = [
        # (name, libraries as (folder, name, links, includes), refused headers)
        ("an upper library including a lower one passes",
         [("Quillo/Up", "Up", ["Quillo::Low"], ["Low"]), ("Quillo/Low", "Low", [], [])], []),
        ("a lower library including the one that links it fails",
         [("Quillo/Up", "Up", ["Quillo::Low"], []), ("Quillo/Low", "Low", [], ["Up"])], ["Low.h"]),
        ("a link through a third library counts",
         [("Quillo/Up", "Up", ["Quillo::Mid"], []), ("Quillo/Mid", "Mid", ["Quillo::Low"], []),
          ("Quillo/Low", "Low", [], ["Up"])], ["Low.h"]),
        ("a lower module reaching a sibling library of one that links it fails",
         [("Quillo/Views/Pages", "Pages", ["Quillo::Policy"], []), ("Quillo/Views/Values", "Values", [], []),
          ("Quillo/Domain/Policy", "Policy", [], ["Values"])], ["Policy.h"]),
        ("siblings of one module that do not link each other pass",
         [("Quillo/Views/Pages", "Pages", [], ["Values"]), ("Quillo/Views/Values", "Values", [], [])], []),
        ("a link only in a comment does not count",
         [("Quillo/Up", "Up", [], [], ["Quillo::Low"]), ("Quillo/Low", "Low", [], ["Up"])], []),
    ]

    def test_cases(self):
        for name, libraries, refused in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for folder, lib, links, includes, *commented in libraries:
                    library(root, folder, lib, links, includes, *commented)
                code, out = run(root)
                self.assertEqual(code, 1 if refused else 0, out)
                for header in refused:
                    self.assertIn(f"{header}:3:", out)
                self.assertEqual(out.count(" includes "), len(refused), out)

    def test_a_tree_without_the_application_cannot_be_checked(self):
        with tempfile.TemporaryDirectory() as root:
            code, _ = run(root)
            self.assertEqual(code, 2)


if __name__ == "__main__":
    unittest.main()
