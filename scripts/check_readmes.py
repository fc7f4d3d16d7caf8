#!/usr/bin/env python3
"""Checks that each CMake folder's README lists the files CMake builds there.

Every folder with a CMakeLists.txt has a README.md with a "## Files" section. Its list items begin
with the files they describe, in backticks and relative to the folder:

    - `clock.h`, `clock.cpp`: the clock interface and the system clock

The section must name every C++ source of the folder and of its subfolders that have no
CMakeLists.txt of their own (.cpp, .h, .hpp, .c, .cc, .in), and every other file of the folder that
its CMakeLists.txt names (configured or installed files). What it names must exist. Only names are
compared: the descriptions are for readers.

Usage: check_readmes.py [repository root]   (exit code 1 names what is missing or extra)
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".c", ".cc", ".in")
SKIPPED_DIRS = {"build", ".git"}
ITEM = re.compile(r"^\s*[-*] ((?:`[^`]+`(?:,? and |, | / |/| )?)+)")
NAME = re.compile(r"`([^`]+)`")


def cmake_folders(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("."))
        if folder != root and "CMakeLists.txt" in files:
            yield folder


def owned_files(folder):
    """The folder's files, and those of its subfolders without a CMakeLists.txt, relative to it."""
    for sub, dirs, files in os.walk(folder):
        if sub != folder and "CMakeLists.txt" in files:
            dirs[:] = []
            continue
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in files:
            yield os.path.relpath(os.path.join(sub, name), folder)


def required_files(folder):
    with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as cmake:
        named = {token.removeprefix("${CMAKE_CURRENT_SOURCE_DIR}/") for token in re.findall(r"[\w./${}-]+", cmake.read())}
    return {f for f in owned_files(folder) if f.endswith(SOURCE_SUFFIXES) or f in named}


def listed_files(readme):
    """The names the README's "## Files" section lists, or None without that section."""
    names, found, inside = set(), False, False
    for line in readme.splitlines():
        if line.startswith("## "):
            inside = line.strip() == "## Files"
            found = found or inside
        elif inside and (item := ITEM.match(line)):
            names.update(NAME.findall(item.group(1)))
    return names if found else None


def check(root):
    problems = []
    for folder in cmake_folders(root):
        where = os.path.relpath(folder, root)
        readme_path = os.path.join(folder, "README.md")
        if not os.path.exists(readme_path):
            problems.append(f"{where}/README.md: missing (it lists the files CMake builds in {where}/)")
            continue
        with open(readme_path, encoding="utf-8") as readme:
            listed = listed_files(readme.read())
        if listed is None:
            problems.append(f"{where}/README.md: no \"## Files\" section")
            continue
        for name in sorted(required_files(folder) - listed):
            problems.append(f"{where}/README.md: does not list {name}")
        for name in sorted(listed):
            if not os.path.exists(os.path.join(folder, name)):
                problems.append(f"{where}/README.md: lists {name}, which is not in {where}/")
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = check(root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
