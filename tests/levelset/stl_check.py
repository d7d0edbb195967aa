#!/usr/bin/python3
"""Checks STL files written by ruvidez with readers we did not write.

  stl_check.py readback ASCII_STL RAW_F32 AREA
      VTK's vtkSTLReader reads the ASCII file: as many facets as the raw
      triangle buffer (RAW_F32: the bag's floats, native float32) holds, every
      vertex equal to the stored float within the printed precision (six
      significant digits), and the area summed from the file equal to AREA
      (the area pass's result) within a relative 2e-5.
  stl_check.py same BINARY_STL ASCII_STL
      meshio reads both files and they hold the same facets (vertices within
      the ASCII file's precision); the binary layout is checked byte by byte
      with numpy: 80-byte header not starting with "solid", uint32 count,
      50 bytes a facet, and the stored normals are the right-hand-rule normals.
  stl_check.py closed STL
      After welding vertices closer than 1e-5, every edge is shared by exactly
      two facets, once in each direction, and every facet faces away from
      the origin (the meshed body is star-shaped about it, e.g. a sphere).

Prints one line and exits 0 when the check holds, 1 with the reason otherwise.
"""
import sys

import numpy as np

# Six significant digits ("%1.6g"): an error of at most half a unit in the
# sixth digit, i.e. 5e-6 relative; a little room for the float's own rounding.
PRINTED_RTOL = 5.1e-6
PRINTED_ATOL = 1e-30
AREA_RTOL = 2e-5
WELD_TOL = 1e-5


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def vtk_triangles(path):
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy

    reader = vtk.vtkSTLReader()
    reader.SetFileName(path)
    # Merging would drop facets with two equal vertices, which the mesher writes
    # (a cut that lands on a zero value); every facet must come back.
    reader.MergingOff()
    reader.Update()
    poly = reader.GetOutput()
    points = vtk_to_numpy(poly.GetPoints().GetData()).astype(np.float64) if poly.GetNumberOfPoints() else np.zeros((0, 3))
    polys = vtk_to_numpy(poly.GetPolys().GetData()) if poly.GetNumberOfPolys() else np.zeros(0, dtype=np.int64)
    cells = polys.reshape(-1, 4)
    if len(cells) and not np.all(cells[:, 0] == 3):
        fail("%s: VTK read a facet that is not a triangle" % path)
    return points[cells[:, 1:]] if len(cells) else np.zeros((0, 3, 3))


def meshio_triangles(path):
    import meshio

    mesh = meshio.read(path, file_format="stl")
    tris = [c.data for c in mesh.cells if c.type == "triangle"]
    if not tris:
        return np.zeros((0, 3, 3))
    return mesh.points[np.concatenate(tris)].astype(np.float64)


def areas(tris):
    return 0.5 * np.linalg.norm(np.cross(tris[:, 1] - tris[:, 0], tris[:, 2] - tris[:, 0]), axis=1)


def readback(stl_path, raw_path, area):
    raw = np.fromfile(raw_path, dtype=np.float32)
    expected = raw[: (raw.size // 9) * 9].reshape(-1, 3, 3).astype(np.float64)
    got = vtk_triangles(stl_path)
    if got.shape != expected.shape:
        fail("VTK read %d facets, the bag holds %d" % (len(got), len(expected)))
    bad = ~np.isclose(got, expected, rtol=PRINTED_RTOL, atol=PRINTED_ATOL)
    if bad.any():
        i = np.argwhere(bad)[0]
        fail("facet %d vertex %d: file %r, bag %r" % (i[0], i[1], got[i[0], i[1]], expected[i[0], i[1]]))
    total = areas(got).sum()
    if not np.isclose(total, area, rtol=AREA_RTOL, atol=0.0):
        fail("area from the file %.9g, area pass %.9g (relative %.3g)" % (total, area, abs(total - area) / area))
    print("ok: %d facets, area %.9g vs %.9g (relative %.2g)" % (len(got), total, area, abs(total - area) / max(area, 1e-300)))


def binary_layout(path):
    data = open(path, "rb").read()
    if len(data) < 84:
        fail("binary file of %d bytes has no header and count" % len(data))
    if data[:5].lower() == b"solid":
        fail("binary header begins with 'solid'")
    count = int(np.frombuffer(data, dtype="<u4", count=1, offset=80)[0])
    if len(data) != 84 + 50 * count:
        fail("binary file of %d bytes for %d facets (expected %d)" % (len(data), count, 84 + 50 * count))
    record = np.dtype([("normal", "<f4", 3), ("v", "<f4", (3, 3)), ("attr", "<u2")])
    facets = np.frombuffer(data, dtype=record, count=count, offset=84)
    if np.any(facets["attr"] != 0):
        fail("a facet's attribute word is not 0")
    return facets


def right_hand_normals(tris):
    n = np.cross(tris[:, 1] - tris[:, 0], tris[:, 2] - tris[:, 0])
    length = np.linalg.norm(n, axis=1)
    out = np.zeros_like(n)
    ok = length > 0
    out[ok] = n[ok] / length[ok, None]
    return out


def same(binary_path, ascii_path):
    facets = binary_layout(binary_path)
    stored = facets["v"].astype(np.float64)
    from_binary = meshio_triangles(binary_path)
    from_ascii = meshio_triangles(ascii_path)
    if not (len(facets) == len(from_binary) == len(from_ascii)):
        fail("facets: %d in the binary header, %d read from it, %d read from the ASCII file"
             % (len(facets), len(from_binary), len(from_ascii)))
    if not np.array_equal(from_binary, stored):
        fail("meshio's binary vertices differ from the stored float32 values")
    if not np.allclose(from_ascii, from_binary, rtol=PRINTED_RTOL, atol=PRINTED_ATOL):
        fail("the ASCII and binary files hold different vertices")
    check_normals(facets["normal"].astype(np.float64), stored)
    print("ok: %d facets in both files" % len(facets))


def check_normals(normals, tris):
    """Stored normals are unit or zero, and the right-hand-rule normal within what float32 can tell.

    The writer forms the normal in float32, so each facet is held to a bound
    of the float32 rounding of its edges over the sine of its angle: tight for
    a well-shaped facet, no constraint for a sliver whose float32 cross
    product has no correct digit left (those must still be unit or zero).
    """
    length = np.linalg.norm(normals, axis=1)
    if not np.all((np.abs(length - 1) < 1e-5) | (length == 0)):
        fail("a stored normal is neither unit length nor zero")
    e1 = tris[:, 1] - tris[:, 0]
    e2 = tris[:, 2] - tris[:, 0]
    l1 = np.linalg.norm(e1, axis=1)
    l2 = np.linalg.norm(e2, axis=1)
    sine = np.linalg.norm(np.cross(e1, e2), axis=1) / np.maximum(l1 * l2, 1e-300)
    scale = np.abs(tris).max(axis=(1, 2))
    # Rounding a coordinate to float32 moves an edge by up to 6e-8 * scale.
    bound = 6e-8 * scale / np.maximum(np.minimum(l1, l2) * sine, 1e-300)
    if np.mean(bound < 1e-3) < 0.5:
        fail("too few well-shaped facets (%d of %d) to check the normals" % (np.sum(bound < 1e-3), len(tris)))
    deviation = np.abs(normals - right_hand_normals(tris)).max(axis=1)
    wrong = deviation > 1e-6 + 2 * bound
    if wrong.any():
        i = int(np.argmax(wrong))
        fail("facet %d: stored normal %r, right-hand rule %r" % (i, normals[i], right_hand_normals(tris)[i]))


def weld(points):
    """Index of a representative for every point: points within WELD_TOL share one."""
    # Most copies of a vertex are exact; merge those first, then the near ones.
    unique, inverse = np.unique(points, axis=0, return_inverse=True)
    rep = np.arange(len(unique))
    xs = unique[:, 0]  # np.unique sorts, so x ascends
    for k in range(len(unique)):
        if rep[k] != k:
            continue
        m = k + 1
        while m < len(unique) and xs[m] - xs[k] <= WELD_TOL:
            if rep[m] == m and np.all(np.abs(unique[m] - unique[k]) <= WELD_TOL):
                rep[m] = k
            m += 1
    return rep[inverse.reshape(-1)]


def closed(path):
    tris = vtk_triangles(path)
    if len(tris) == 0:
        fail("no facets")
    if np.any(areas(tris) == 0):
        fail("the fixture has degenerate facets; choose a grid without samples on the surface")
    ids = weld(tris.reshape(-1, 3)).reshape(-1, 3)
    edges = {}
    for f in ids:
        for a, b in ((f[0], f[1]), (f[1], f[2]), (f[2], f[0])):
            edges[(a, b)] = edges.get((a, b), 0) + 1
    for (a, b), n in edges.items():
        if n != 1 or edges.get((b, a), 0) != 1:
            fail("edge %d-%d is used %d times this way and %d times the other way" % (a, b, n, edges.get((b, a), 0)))
    outward = np.einsum("ij,ij->i", right_hand_normals(tris), tris.mean(axis=1))
    if np.any(outward <= 0):
        fail("%d facets face the origin" % int(np.sum(outward <= 0)))
    print("ok: %d facets, %d edges each shared by two facets, all facing outward" % (len(tris), len(edges) // 2))


def main(argv):
    if len(argv) == 5 and argv[1] == "readback":
        readback(argv[2], argv[3], float(argv[4]))
    elif len(argv) == 4 and argv[1] == "same":
        same(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "closed":
        closed(argv[2])
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv)
