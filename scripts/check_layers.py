#!/usr/bin/env python3
"""Refuses includes that reach up or sideways across the back end's layers.

The build declares the layers (cmake/layers.cmake writes each layer's
folders and direct dependencies to layers.txt in the build folder). A file
in a layer's folder may include headers of its own layer and of the layers
it depends on, directly or through others; nothing else of ours. Above the
platform layer, no operating system header is included either: everything
the system offers goes through src/platform/.

Usage: scripts/check_layers.py BUILD_DIR
Prints one line per refused include and exits 1 when there is any.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
# Headers of an operating system's own interface, which only the platform
# layer may use.
SYSTEM_HEADER = re.compile(
    r"^(unistd|fcntl|dirent|pwd|grp|poll|signal|spawn|dlfcn|termios|syslog|sched|pthread)\.h$"
    r"|^(sys|linux|arpa|netinet|net)/"
    r"|^(windows|winbase|winhttp|shlobj|shellapi|winternl|ntstatus|io|direct|process)\.h$",
    re.IGNORECASE)


def read_layers(build_dir):
    layers = {}
    text = (pathlib.Path(build_dir) / "layers.txt").read_text()
    for line in text.splitlines():
        name, _, rest = line.partition(": folders ")
        folders, _, depends = rest.partition("; depends")
        layers[name] = (folders.split(), depends.split())
    return layers


def reachable(layers, name):
    seen = set()
    todo = [name]
    while todo:
        current = todo.pop()
        for dependency in layers.get(current, ((), ()))[1]:
            if dependency not in seen:
                seen.add(dependency)
                todo.append(dependency)
    return seen


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    layers = read_layers(sys.argv[1])
    layer_of_folder = {}
    for name, (folders, _) in layers.items():
        for folder in folders:
            layer_of_folder[folder] = name
    allowed = {name: reachable(layers, name) | {name} for name in layers}
    platform_and_below = allowed.get("morvane_platform", set())

    problems = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h"):
            continue
        relative = path.relative_to(SRC)
        layer = layer_of_folder.get(relative.parts[0])
        if layer is None:
            problems.append(f"src/{relative}: its folder belongs to no layer")
            continue
        text = path.read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            kind, header = match.groups()
            line = text.count("\n", 0, match.start()) + 1
            if kind == '"':
                target = layer_of_folder.get(header.split("/")[0])
                if target is None:
                    problems.append(f"src/{relative}:{line}: \"{header}\" is in no layer")
                elif target not in allowed[layer]:
                    problems.append(f"src/{relative}:{line}: {layer} does not depend on {target} (\"{header}\")")
            elif SYSTEM_HEADER.search(header) and layer not in platform_and_below:
                problems.append(f"src/{relative}:{line}: <{header}> belongs behind src/platform/")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layering (see cmake/layers.cmake)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
