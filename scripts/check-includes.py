#!/usr/bin/env python3
"""Checks that includes follow the link graph: no header under src/Quillo
includes a header of a library that links the header's own library, nor of a
module that does (a lower one reaching up to one built on it). A module is a
folder of src/, and under src/Quillo each top folder (App, Auth, MainUI, ...);
it links what any of its libraries links.

Reads the CMake lists under src/ for each library's include folders and link
lists (Quillo::X aliases resolved), then the #include lines of every header of
the libraries under src/Quillo. Prints one line per violation and exits 1 when
there is any, 0 otherwise; exit 2 when the tree cannot be read.

usage: check-includes.py [SOURCE_ROOT]   (default: the folder above this script)
"""
import os
import re
import sys

KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "SYSTEM", "BEFORE", "AFTER"}
COMMAND = re.compile(r"\b(add_library|qt_add_library|target_include_directories|target_link_libraries)\s*\(",
                     re.IGNORECASE)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def commands(text):
    """(name, arguments) of the commands this script reads, in order."""
    text = strip_comments(text)
    for match in COMMAND.finditer(text):
        depth, end = 1, match.end()
        while end < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[end], 0)
            end += 1
        yield match.group(1).lower(), text[match.end():end - 1].split()


def read_libraries(src):
    """Each library's include folders and the libraries it names in its link
    lists, with aliases resolved to the real target names."""
    includes, links, aliases = {}, {}, {}
    for folder, _, files in os.walk(src):
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
            text = f.read()
        for name, args in commands(text):
            if not args:
                continue
            target = args[0]
            if name in ("add_library", "qt_add_library"):
                if len(args) >= 3 and args[1] == "ALIAS":
                    aliases[target] = args[2]
                else:
                    includes.setdefault(target, [])
                    links.setdefault(target, set())
            elif name == "target_include_directories":
                # Only what others may include says who owns a header.
                scope = "PUBLIC"
                for arg in args[1:]:
                    if arg in ("PUBLIC", "PRIVATE", "INTERFACE"):
                        scope = arg
                    if arg in KEYWORDS or "$<" in arg or scope == "PRIVATE":
                        continue
                    path = arg.replace("${CMAKE_CURRENT_SOURCE_DIR}", folder)
                    if not os.path.isabs(path):
                        path = os.path.join(folder, path)
                    includes.setdefault(target, []).append(os.path.normpath(path))
            elif name == "target_link_libraries":
                links.setdefault(target, set()).update(a for a in args[1:] if a not in KEYWORDS)
    resolved = {t: {aliases.get(l, l) for l in ls} for t, ls in links.items()}
    return includes, resolved


def closure(links):
    """Every library each library links, directly or through others."""
    reach = {}

    def visit(target, path):
        if target in reach:
            return reach[target]
        if target in path:  # a cycle: CMake reports it; stop here
            return set()
        found = set()
        for dep in links.get(target, ()):
            found.add(dep)
            found |= visit(dep, path | {target})
        reach[target] = found
        return found

    for target in links:
        visit(target, frozenset())
    return reach


def owner_of_folders(includes):
    """Include folder -> library, longest folder first so nested roots win."""
    pairs = {(folder, target) for target, folders in includes.items() for folder in folders}
    return sorted(pairs, key=lambda p: len(p[0]), reverse=True)


def owner(path, owners):
    for folder, target in owners:
        if path.startswith(folder + os.sep):
            return target
    return None


def module_of(target, includes, src):
    """src/<Module>, or Quillo/<Top> for the application's folders."""
    folders = includes.get(target)
    if not folders:
        return None
    parts = os.path.relpath(folders[0], src).split(os.sep)
    return "/".join(parts[:2]) if parts[0] == "Quillo" and len(parts) > 1 else parts[0]


def module_links(links, includes, src):
    result = {}
    for target, deps in links.items():
        module = module_of(target, includes, src)
        if not module:
            continue
        for dep in deps:
            other = module_of(dep, includes, src)
            if other and other != module:
                result.setdefault(module, set()).add(other)
    return result


def check(root):
    src = os.path.join(root, "src")
    quillo = os.path.join(src, "Quillo")
    if not os.path.isdir(quillo):
        print(f"check-includes: no {quillo}", file=sys.stderr)
        return 2
    includes, links = read_libraries(src)
    reach = closure(links)
    module_reach = closure(module_links(links, includes, src))
    owners = owner_of_folders(includes)
    violations, headers = [], 0
    for folder, target in owners:
        if not folder.startswith(quillo + os.sep):
            continue
        for walk_folder, _, files in os.walk(folder):
            for file in sorted(files):
                if not file.endswith((".h", ".hpp")):
                    continue
                header = os.path.join(walk_folder, file)
                if owner(header, owners) != target:
                    continue  # a nested include root of another library
                headers += 1
                with open(header, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        included = None
                        for root_folder in (r for r, _ in owners):
                            candidate = os.path.join(root_folder, match.group(1))
                            if os.path.isfile(candidate):
                                included = candidate
                                break
                        if not included:
                            continue
                        other = owner(included, owners)
                        if not other or other == target:
                            continue
                        where = f"{os.path.relpath(header, root)}:{number}: {target} includes \"{match.group(1)}\" of {other}"
                        mine, theirs = module_of(target, includes, src), module_of(other, includes, src)
                        if target in reach.get(other, set()):
                            violations.append(f"{where}, which links {target}")
                        elif mine != theirs and mine in module_reach.get(theirs, set()):
                            violations.append(f"{where}, whose module {theirs} links {mine}")
    for line in violations:
        print(line)
    print(f"check-includes: {headers} headers, {len(violations)} upward includes")
    return 1 if violations else 0


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    sys.exit(check(os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(here)))
