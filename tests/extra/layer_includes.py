#!/usr/bin/env python3
"""Checks every #include under src/ against the layers table of docs/architecture.md.

    layer_includes.py SOURCE_DIR

Each row of the table names what it holds in its first column (`src/platform/`,
`src/services.hpp`, ...) and what it may use in its last (`text/`, `monitor/event_log.hpp`,
"every row above it", "anything"). A file belongs to the row that names its folder, or its
header (`stop_request.hpp` holds stop_request_posix.cpp too); the programs' row names its files.
A quoted #include is allowed when it is of the file's own row, `error.hpp`, the generated
`build_config.hpp`, or something the row may use. Exit status 1 lists each include the table
doesn't allow and each file that no row holds.
"""

import os
import re
import sys

TABLE_ROW = re.compile(r"^\|(.*)\|(.*)\|(.*)\|\s*$")
CODE = re.compile(r"`([^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
PLATFORM_SUFFIX = re.compile(r"_(posix|windows)$")
ALWAYS_ALLOWED = {"error.hpp", "build_config.hpp"}


def layer_rows(architecture):
    """[(names it holds, names it may use or None for anything)], from the bottom up."""
    rows, in_section = [], False
    with open(architecture, encoding="utf-8") as text:
        for line in text:
            if line.startswith("## "):
                in_section = line.strip() == "## The layers"
                continue
            match = TABLE_ROW.match(line) if in_section else None
            if not match or set(match.group(1).strip()) <= set("-"):
                continue
            layer, holds, uses = (part.strip() for part in match.groups())
            if layer == "Layer":
                continue
            if layer == "programs":
                names = [name for name in CODE.findall(holds) if name.startswith("src/")]
            else:
                names = CODE.findall(layer)
            names = [name.removeprefix("src/") for name in names]
            if uses == "anything":
                allowed = None
            else:
                allowed = [name for name in CODE.findall(uses) if "/" in name or
                           name.endswith(".hpp")]
                if "every row above it" in uses:
                    for below, _ in rows:
                        allowed.extend(below)
            rows.append((names, allowed))
    return rows


def unit_of(path):
    """A header's or a source file's name without its platform suffix or extension."""
    stem, _ = os.path.splitext(path)
    return PLATFORM_SUFFIX.sub("", stem)


def held_by(name, path):
    """Whether a table name (a folder, a header, a program's file) holds the path under src/."""
    if name.endswith("/"):
        return path.startswith(name)
    if name.endswith(".hpp"):
        return unit_of(path) == unit_of(name)
    return path == name


def main():
    source = sys.argv[1]
    rows = layer_rows(os.path.join(source, "docs", "architecture.md"))
    if not rows:
        print("docs/architecture.md has no layers table")
        return 1
    src = os.path.join(source, "src")
    problems = []
    for directory, _, files in os.walk(src):
        for file in sorted(files):
            if not file.endswith((".cpp", ".hpp")):
                continue
            path = os.path.relpath(os.path.join(directory, file), src).replace(os.sep, "/")
            # The most specific row: `printing/drawing/` rather than a row for `printing/`.
            owners = [(max(len(n) for n in names if held_by(n, path)), names, allowed)
                      for names, allowed in rows if any(held_by(n, path) for n in names)]
            if not owners:
                problems.append(f"src/{path}: no row of the layers table holds it")
                continue
            _, names, allowed = max(owners, key=lambda owner: owner[0])
            with open(os.path.join(src, path), encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    included = match.group(1)
                    if (included in ALWAYS_ALLOWED or allowed is None or
                            any(held_by(n, included) for n in names + allowed)):
                        continue
                    problems.append(f"src/{path}:{number}: includes {included}, which its row "
                                    f"({', '.join(names)}) may not use")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
