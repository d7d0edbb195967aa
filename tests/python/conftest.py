"""Shared helpers of the Python tests: the built programs and the module.

CTest runs these tests with PYTHONPATH at the build's python/ folder and
RUVIDEZ_BIN_DIR at its bin/ folder (python/CMakeLists.txt).
"""
import os
import subprocess

import numpy as np
import pytest


def program(name):
    return os.path.join(os.environ.get("RUVIDEZ_BIN_DIR", "build/bin"), name)


def run_mesh_tool(*args):
    """Runs ruvidez_mesh; returns (exit status, stdout, stderr)."""
    r = subprocess.run([program("ruvidez_mesh"), *args], capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr


def value_after(text, key):
    for line in text.splitlines():
        if line.startswith(key + " "):
            return float(line.split()[1])
    raise AssertionError("no line '%s ...' in:\n%s" % (key, text))


def triangle_areas(vertices, faces):
    v = vertices.astype(np.float64)
    a, b, c = v[faces[:, 0]], v[faces[:, 1]], v[faces[:, 2]]
    return 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1)


def directed_edges(faces):
    """The faces' edges as (from, to) rows, three a face."""
    f = np.asarray(faces, dtype=np.int64)
    return np.concatenate([f[:, [0, 1]], f[:, [1, 2]], f[:, [2, 0]]])


def assert_closed(faces):
    """Every edge belongs to exactly two faces, once in each direction (exact integer indices)."""
    e = directed_edges(faces)
    assert np.all(e[:, 0] != e[:, 1]), "a face repeats a vertex"
    n = int(e.max()) + 1
    keys = e[:, 0] * n + e[:, 1]
    assert len(np.unique(keys)) == len(keys), "an edge runs the same way in two faces"
    reverse = np.sort(e[:, 1] * n + e[:, 0])
    assert np.array_equal(np.sort(keys), reverse), "an edge has one face only"


def assert_plain_array(a, dtype, shape):
    """A numpy array as the module promises it: exactly this dtype and shape,
    C-contiguous with the strides that layout has (no stride 0), owning or
    viewing memory that is its own."""
    assert isinstance(a, np.ndarray)
    assert a.dtype == np.dtype(dtype), a.dtype
    assert a.shape == tuple(shape), a.shape
    assert a.flags.c_contiguous
    expected = []
    step = a.dtype.itemsize
    for extent in reversed(a.shape):
        expected.insert(0, step)
        step *= extent
    assert a.strides == tuple(expected), a.strides


def ply_arrays(path):
    """The vertices and faces of a binary little-endian PLY as ruvidez writes it
    (float32 x, y, z; a uchar 3 and three int32 a face), read with numpy alone."""
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").splitlines()
    assert header[1] == "format binary_little_endian 1.0", header
    counts = {line.split()[1]: int(line.split()[2]) for line in header if line.startswith("element ")}
    nv, nf = counts["vertex"], counts["face"]
    vertices = np.frombuffer(data, dtype="<f4", count=3 * nv, offset=end).reshape(nv, 3)
    records = np.frombuffer(data, dtype=np.dtype([("k", "u1"), ("v", "<i4", 3)]), count=nf, offset=end + 12 * nv)
    assert np.all(records["k"] == 3)
    assert len(data) == end + 12 * nv + 13 * nf
    return vertices, records["v"]


def signed_volume(vertices, faces):
    v = vertices.astype(np.float64)
    a, b, c = v[faces[:, 0]], v[faces[:, 1]], v[faces[:, 2]]
    return float(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6.0)


@pytest.fixture(scope="session")
def ruvidez():
    import ruvidez as module

    return module


@pytest.fixture(autouse=True)
def needs_a_device():
    """Every test here runs the library's passes, which need a GPU on the cuda backend."""
    import ruvidez as module

    if not module.device_present():
        pytest.skip("no GPU device present (%s backend)" % module.backend)
