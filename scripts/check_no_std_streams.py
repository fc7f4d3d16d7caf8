#!/usr/bin/env python3
"""Checks that no library folder writes to the standard streams.

Text for the user goes through print_line or the sessions' events, failures through the diagnostic log; the
entries (app/) decide where they go. The one place that may name a standard stream is the diagnostic log's
standard-error sink, which an entry switches on. Prints each offending line and exits 1 when there is one.
"""
import pathlib
import re
import sys

LIBRARY_FOLDERS = ["common", "exchange", "engine", "accounts", "history", "lab"]
ALLOWED = {"common/diag_log.cpp"}
WRITES = re.compile(r"std::(cout|cerr|clog)\b|\b(stdout|stderr)\b|\bprintf\s*\(|\bputs\s*\(|STD(OUT|ERR)_FILENO")


def code_of(line: str) -> str:
    return line.split("//", 1)[0]


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    found = []
    for folder in LIBRARY_FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h") or path.relative_to(root).as_posix() in ALLOWED:
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                if WRITES.search(code_of(line)):
                    found.append(f"{path.relative_to(root)}:{number}: {line.strip()}")
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
