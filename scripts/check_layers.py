#!/usr/bin/env python3
"""Refuses includes that reach up or sideways across the back end's layers.

The build declares the layers (cmake/layers.cmake writes each layer's
folders and direct dependencies to layers.txt in the build folder). A file
in a layer's folder may include headers of its own layer and of the layers
it depends on, directly or through others; nothing else of ours. Above the
platform layer, no operating system header is included either: everything
the system offers goes through src/platform/.

Outside src/platform/, a path never becomes text, nor text a path, by the
standard library's own conversions (.native(), .string(), .u8string(),
char8_t text...): they take the system's form for UTF-8, which it is not
where paths are UTF-16. platform::path_to_utf8 and path_from_utf8 do it.

File operations are handed down, never made where they are used: outside
src/platform/ nothing calls confined_file_ops(), and only a program's
main() makes the system's factory (system_file_ops()).

Usage: scripts/check_layers.py BUILD_DIR
Prints one line per refused include or conversion and exits 1 when there is any.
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
# A path's own conversions to and from narrow text, which assume that the
# system's form of a path is UTF-8 (or do not compile where it is not).
PATH_TEXT_CONVERSION = re.compile(
    r"(\.|->)\s*(native|string|wstring|u8string|generic_string|generic_wstring|generic_u8string)\s*\(\s*\)"
    r"|\bu8path\s*\("
    r"|\bchar8_t\b|\bu8string(_view)?\b")
PATH_TEXT_ADVICE = ("a path becomes text through platform::path_to_utf8 and text a path through "
                    "platform::path_from_utf8 (platform/path_text.hpp)")
# Where file operations may be made: the platform layer, and each program's
# main() for the one factory it hands down.
FILE_OPS_MAKING = re.compile(r"\b(confined_file_ops|system_file_ops)\s*\(")
FILE_OPS_ADVICE = ("file operations come from the factory the program's main() makes and hands down "
                   "(platform::FileOpsFactory); take it, or FileOps, as a parameter")
# What is not code: comments, and string and character literals (raw ones
# included); a character literal is never preceded by a digit, which would
# make it a digit separator.
NOT_CODE = re.compile(
    r'R"(?P<delimiter>[^()\\\s]{0,16})\((?:.|\n)*?\)(?P=delimiter)"'
    r'|"(?:\\.|[^"\\\n])*"'
    r"|(?<![0-9A-Za-z_])'(?:\\.|[^'\\\n])*'"
    r"|//[^\n]*"
    r"|/\*(?:.|\n)*?\*/")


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


def code_only(text):
    """The text with comments and literals filled with "_", line breaks kept
    (not blanks, which would make string("x") look like string())."""
    return NOT_CODE.sub(lambda match: re.sub(r"[^\n]", "_", match.group(0)), text)


def code_problems(relative, text):
    """What the code outside the platform layer may not do: turn paths into
    text by their own conversions, or make file operations (only a
    program's main() makes the system's factory)."""
    if relative.parts[0] == "platform":
        return []
    code = code_only(text)
    problems = []

    def line_of(match):
        return code.count("\n", 0, match.start()) + 1

    for match in PATH_TEXT_CONVERSION.finditer(code):
        found = re.sub(r"\s+", "", match.group(0))
        problems.append(f"src/{relative}:{line_of(match)}: {found}: {PATH_TEXT_ADVICE}")
    for match in FILE_OPS_MAKING.finditer(code):
        if match.group(1) == "system_file_ops" and relative.name == "main.cpp":
            continue
        problems.append(f"src/{relative}:{line_of(match)}: {match.group(1)}(): {FILE_OPS_ADVICE}")
    return problems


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
        problems.extend(code_problems(relative, text))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) or conversion(s) break the layering (see cmake/layers.cmake and "
              "src/platform/path_text.hpp)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
