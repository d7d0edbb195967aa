#!/usr/bin/python3
"""Which folder of the library includes which: the layering at a glance.

    tools/layering/folder_includes.py [TREE]

Reads every .hpp/.cpp/.cu file under the library's folders (util, math,
levelset, array, random, cuda_standin) of TREE (default: this checkout) and
prints one line per pair of folders, "A -> B  (n includes)", for every
#include "B/..." in a file of A, with a detail/ folder counted as its own
node (levelset/detail). Pairs within one folder are left out. A line
marked "CYCLE" has its reverse too between two different subsystems (a
folder and its own detail/ include each other by design).
"""
import collections
import os
import re
import sys

FOLDERS = ("util", "math", "levelset", "array", "random", "cuda_standin")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def node(path):
    parts = path.split("/")
    if parts[0] not in FOLDERS:
        return None
    if "detail" in parts[:-1]:
        return "/".join(parts[: parts.index("detail") + 1])
    return parts[0]


def main():
    tree = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    edges = collections.Counter()
    for top in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(tree, top)):
            for name in files:
                if not name.endswith((".hpp", ".cpp", ".cu")):
                    continue
                full = os.path.join(dirpath, name)
                source = node(os.path.relpath(full, tree))
                with open(full, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if m:
                            target = node(m.group(1))
                            if target and target != source:
                                edges[(source, target)] += 1
    for (a, b), n in sorted(edges.items()):
        cycle = "  CYCLE" if (b, a) in edges and a.split("/")[0] != b.split("/")[0] else ""
        print(f"{a:24s} -> {b:24s} ({n} includes){cycle}")


if __name__ == "__main__":
    main()
