#!/usr/bin/python3
"""The layering check: which folder of the library includes which, against
the table of allowed edges in docs/architecture.md.

    tools/layering/folder_includes.py [TREE]

Reads every .hpp/.cpp/.cu/.cuh file under the library's folders (util, math,
levelset, array, random, cuda_standin) of TREE (default: this checkout) and
prints one line per pair of folders, "A -> B  (n includes)", for every
#include "B/..." in a file of A. A folder's detail/ belongs to the folder:
an edge from levelset/detail is an edge from levelset, so a cycle through a
detail/ folder is a cycle. A line is marked FORBIDDEN when the table of
TREE/docs/architecture.md (the rows between the markers
"<!-- allowed folder edges -->" and "<!-- end of allowed folder edges -->",
"| A | B, C |") does not allow it, and CYCLE when it lies on a cycle of
folders, allowed or not. Exit status: 0 when no line is marked, 1 when some
is, 2 when the table cannot be read.
"""
import collections
import os
import re
import sys

FOLDERS = ("util", "math", "levelset", "array", "random", "cuda_standin")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
TABLE_BEGIN = "<!-- allowed folder edges -->"
TABLE_END = "<!-- end of allowed folder edges -->"


def die(message):
    print(f"folder_includes: {message}", file=sys.stderr)
    sys.exit(2)


def folder(path):
    top = path.split("/")[0]
    return top if top in FOLDERS else None


def allowed_edges(tree):
    """{folder: set of folders it may include}, from the table in docs/architecture.md."""
    path = os.path.join(tree, "docs", "architecture.md")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        die(f"cannot read {path}: {e.strerror}")
    if TABLE_BEGIN not in text or TABLE_END not in text:
        die(f"{path} has no table between {TABLE_BEGIN} and {TABLE_END}")
    allowed = {}
    for line in text.split(TABLE_BEGIN, 1)[1].split(TABLE_END, 1)[0].splitlines():
        cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
        if len(cells) != 2 or cells[0] not in FOLDERS:
            continue  # the header, its rule, blank lines
        targets = {t.strip().strip("`") for t in cells[1].split(",")} - {"", "nothing"}
        unknown = targets - set(FOLDERS)
        if unknown:
            die(f"the table names unknown folders: {', '.join(sorted(unknown))}")
        allowed[cells[0]] = targets
    return allowed


def include_edges(tree):
    edges = collections.Counter()
    for top in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(tree, top)):
            for name in files:
                if not name.endswith((".hpp", ".cpp", ".cu", ".cuh")):
                    continue
                with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        target = folder(m.group(1)) if m else None
                        if target and target != top:
                            edges[(top, target)] += 1
    return edges


def on_cycles(edges):
    """The edges that lie on a cycle: a -> b where a is reachable from b."""
    graph = collections.defaultdict(set)
    for a, b in edges:
        graph[a].add(b)

    def reaches(start, goal):
        seen, todo = set(), [start]
        while todo:
            n = todo.pop()
            if n == goal:
                return True
            if n not in seen:
                seen.add(n)
                todo.extend(graph[n])
        return False

    return {(a, b) for a, b in edges if reaches(b, a)}


def main():
    tree = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    allowed = allowed_edges(tree)
    edges = include_edges(tree)
    cycles = on_cycles(edges)
    marked = 0
    for (a, b), n in sorted(edges.items()):
        marks = ""
        if b not in allowed.get(a, set()):
            marks += "  FORBIDDEN"
        if (a, b) in cycles:
            marks += "  CYCLE"
        marked += bool(marks)
        print(f"{a:14s} -> {b:14s} ({n} includes){marks}")
    if marked:
        print(f"folder_includes: {marked} edge(s) break the layering of docs/architecture.md", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
