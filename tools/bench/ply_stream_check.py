#!/usr/bin/env python3
"""Reads a binary PLY mesh from standard input, as ruvidez_mesh writes it to a
pipe, and checks it while it streams past, holding a few megabytes however
large the mesh is: the header's counts against the bytes that follow, every
face a triangle whose vertex numbers lie in range, every vertex finite and
inside the box the header names.

It exists for meshes too large for the disk or for any reader that loads the
whole file, such as a 2048^3 grid's. Prints one line of counts and sizes, and
exits 1 on the first fault.

    ruvidez_mesh --n 2048 --niter 32 --out - | tools/bench/ply_stream_check.py
"""

import sys

import numpy as np

CHUNK_RECORDS = 1 << 20


def fail(message):
    print(f"ply_stream_check: {message}", file=sys.stderr)
    sys.exit(1)


def read_header(stream):
    lines = []
    while True:
        line = stream.readline()
        if not line:
            fail("the stream ended inside the header")
        lines.append(line.decode("ascii", "replace").rstrip("\n"))
        if lines[-1] == "end_header":
            return lines, sum(len(entry) + 1 for entry in lines)


def header_layout(lines):
    """The vertex and face counts, the vertex record's float fields, and the box."""
    if lines[0] != "ply" or lines[1] != "format binary_little_endian 1.0":
        fail("not a binary little-endian PLY")
    counts, vertex_fields, element = {}, [], None
    corners = {"lower": np.full(3, -np.inf), "upper": np.full(3, np.inf)}
    for line in lines[2:]:
        words = line.split()
        if words[0] == "element":
            element = words[1]
            counts[element] = int(words[2])
        elif words[0] == "property" and element == "vertex":
            if words[1] != "float":
                fail(f"vertex property of type {words[1]}")
            vertex_fields.append(words[2])
        elif words[0] == "property" and element == "face":
            if words[1:] != ["list", "uchar", "int", "vertex_indices"]:
                fail(f"face property {' '.join(words[1:])}")
        elif words[0] == "comment" and len(words) == 5 and words[1] in corners:
            corners[words[1]] = np.array([float(value) for value in words[2:5]])
    box = (corners["lower"].reshape(3, 1), corners["upper"].reshape(3, 1))
    return counts.get("vertex", 0), counts.get("face", 0), vertex_fields, box


def records(stream, count, dtype):
    left = count
    while left > 0:
        take = min(left, CHUNK_RECORDS)
        data = stream.read(take * dtype.itemsize)
        if len(data) != take * dtype.itemsize:
            fail(f"the stream ended with {left - len(data) // dtype.itemsize} records missing")
        yield np.frombuffer(data, dtype=dtype)
        left -= take


def main():
    stream = sys.stdin.buffer
    lines, header_bytes = read_header(stream)
    nvertices, nfaces, fields, box = header_layout(lines)
    if fields[:3] != ["x", "y", "z"]:
        fail("vertex record does not start with x y z")
    vertex = np.dtype([(name, "<f4") for name in fields])
    face = np.dtype([("n", "u1"), ("v", "<i4", (3,))])
    for chunk in records(stream, nvertices, vertex):
        xyz = np.stack([chunk["x"], chunk["y"], chunk["z"]])
        if not np.isfinite(xyz).all() or (xyz < box[0]).any() or (xyz > box[1]).any():
            fail("a vertex is not finite or lies outside the box")
    for chunk in records(stream, nfaces, face):
        if (chunk["n"] != 3).any():
            fail("a face is not a triangle")
        if chunk["v"].min() < 0 or chunk["v"].max() >= nvertices:
            fail("a face names a vertex out of range")
    if stream.read(1):
        fail("bytes follow the last face")
    total = header_bytes + nvertices * vertex.itemsize + nfaces * face.itemsize
    print(f"vertices {nvertices} faces {nfaces} bytes {total} (header {header_bytes}): consistent")


if __name__ == "__main__":
    main()
