"""The Python module against the mesh tool, numpy and the sphere's geometry."""
import csv
import math
import subprocess
import threading

import numpy as np
import pytest

from conftest import (assert_closed, assert_plain_array, ply_arrays, program, run_mesh_tool, signed_volume,
                      triangle_areas, value_after)

SPHERE = dict(n=(18, 21, 19), niter=0, level=1.0, lower=(-1.3, -1.25, -1.2), upper=(1.2, 1.3, 1.25))


@pytest.mark.parametrize(
    "grid, flags",
    [
        (dict(n=48, niter=8), ["--n", "48", "--niter", "8"]),
        (
            dict(n=(37, 23, 41), niter=16, lower=(-1.1, -0.7, -1.3), upper=(0.9, 1.3, 0.5)),
            ["--nx", "37", "--ny", "23", "--nz", "41", "--niter", "16", "--lower", "-1.1,-0.7,-1.3",
             "--upper", "0.9,1.3,0.5"],
        ),
        (dict(n=40, niter=32, fast_power=True), ["--n", "40", "--niter", "32", "--fast-power"]),
    ],
)
def test_area_is_the_mesh_tools_area_only_float(ruvidez, grid, flags):
    status, out, err = run_mesh_tool(*flags, "--area-only")
    assert status == 0, err
    # Nine significant digits give the float back exactly.
    assert np.float32(ruvidez.area(**grid)) == np.float32(value_after(out, "area"))


def test_mesh_faces_index_its_vertices_and_add_up_to_the_area_pass(ruvidez):
    grid = dict(n=40, niter=8)
    vertices, faces = ruvidez.mesh(**grid)
    assert_plain_array(vertices, np.float32, (len(vertices), 3))
    assert_plain_array(faces, np.int32, (len(faces), 3))
    assert faces.min() == 0 and faces.max() == len(vertices) - 1
    assert len(np.unique(faces)) == len(vertices), "every vertex is used"
    area = triangle_areas(vertices, faces).sum()
    assert area == pytest.approx(ruvidez.area(**grid), rel=1e-5)


def test_indexed_mesh_and_soup_hold_the_same_triangles_up_to_cuts_kept_off_lattice_points(ruvidez):
    grid = dict(n=(17, 11, 23), niter=16, lower=(-1.1, -0.7, -1.3), upper=(0.9, 1.3, 0.5))
    vertices, faces = ruvidez.mesh(**grid)
    soup = ruvidez.mesh(**grid, soup=True)
    assert_plain_array(soup, np.float32, (len(faces), 3, 3))
    # Each axis's coordinates sorted on their own: small moves of the corners
    # move these lists by no more than the moves.
    axes = lambda t: np.sort(t.reshape(-1, 3), axis=0)
    moved = np.abs(axes(vertices[faces]).astype(np.float64) - axes(soup)).max()
    cell = np.linalg.norm((np.array(grid["upper"]) - grid["lower"]) / grid["n"])
    assert 0 < moved <= 2 * cell * 2.0**-19 + 1e-6


def test_sphere_mesh_is_closed_with_outward_faces(ruvidez):
    vertices, faces = ruvidez.mesh(**SPHERE)
    assert_closed(faces)
    edges = 3 * len(faces) // 2
    assert len(vertices) - edges + len(faces) == 2, "Euler characteristic of a sphere"
    assert signed_volume(vertices, faces) == pytest.approx(4 * math.pi / 3, rel=0.02)
    # Each face's normal points away from the centre.
    v = vertices.astype(np.float64)
    a, b, c = v[faces[:, 0]], v[faces[:, 1]], v[faces[:, 2]]
    normals = np.cross(b - a, c - a)
    assert np.all(np.einsum("ij,ij->i", normals, (a + b + c) / 3) > 0)


def test_field_is_the_library_function_bit_for_bit(ruvidez):
    rng = np.random.default_rng(2024)
    points = rng.uniform(-1.3, 1.3, size=(5000, 3)).astype(np.float32)
    points[:3] = [[0, 0, 0], [1e-30, 0, 0], [0, 1, 0]]
    for fast in (False, True):
        for niter in (1, 8, 64):
            got = ruvidez.field(points, niter=niter, fast_power=fast)
            reference = ruvidez.field(points, niter=niter, fast_power=fast, accelerated=False)
            assert_plain_array(got, np.float32, (len(points),))
            assert_plain_array(reference, np.float32, (len(points),))
            assert np.array_equal(got.view(np.uint32), reference.view(np.uint32)), (fast, niter)
    # With no step the function is |p| - level, rounded as the library forms it.
    x, y, z = points.T
    expected = np.sqrt((x * x + y * y) + z * z) - np.float32(0.75)
    assert np.array_equal(ruvidez.field(points, niter=0, level=0.75).view(np.uint32), expected.view(np.uint32))
    # Any layout of the same points gives the same values.
    strided = np.asfortranarray(points)
    same = ruvidez.field(strided, niter=8).view(np.uint32) == ruvidez.field(points, niter=8).view(np.uint32)
    assert same.all()
    assert ruvidez.field(np.zeros((0, 3), np.float32)).shape == (0,)
    # float64 points are rounded to float32 first.
    wide = points.astype(np.float64) * (1 + 1e-12)
    assert np.array_equal(ruvidez.field(wide, niter=8).view(np.uint32), ruvidez.field(points, niter=8).view(np.uint32))


def test_field_at_points_that_differ_gives_values_that_differ(ruvidez):
    # A result array with a wrong stride would repeat the first value.
    points = np.array([[0, 0, 0], [3, 0, 0], [0, 4, 0], [0, 0, 5]], dtype=np.float32)
    got = ruvidez.field(points, niter=0, level=1.0)
    assert_plain_array(got, np.float32, (4,))
    assert got.tolist() == [-1.0, 2.0, 3.0, 4.0]


@pytest.mark.parametrize("fast", [False, True])
def test_mesh_arrays_are_the_mesh_tools_ply_bit_for_bit(ruvidez, tmp_path, fast):
    path = str(tmp_path / "m.ply")
    flags = ["--nx", "21", "--ny", "17", "--nz", "19", "--niter", "8"] + (["--fast-power"] if fast else [])
    status, _, err = run_mesh_tool(*flags, "--format", "ply", "--out", path)
    assert status == 0, err
    tool_vertices, tool_faces = ply_arrays(path)
    vertices, faces = ruvidez.mesh((21, 17, 19), niter=8, fast_power=fast)
    assert_plain_array(vertices, np.float32, tool_vertices.shape)
    assert_plain_array(faces, np.int32, tool_faces.shape)
    assert np.array_equal(vertices.view(np.uint32), tool_vertices.view(np.uint32))
    assert np.array_equal(faces, tool_faces)


def test_field_steps_points_of_norm_exactly_the_bailout_on_both_paths(ruvidez):
    # The bailout test is strict: these points are stepped once more, so their
    # value is not their own norm minus the level.
    for points, bailout in (([[0, 10, 0], [6, 8, 0], [0, 0, 10]], 10.0), ([[1, 0, 0], [0, -1, 0]], 1.0)):
        p = np.array(points, np.float32)
        for fast in (False, True):
            got = ruvidez.field(p, niter=3, bailout=bailout, fast_power=fast)
            plain = ruvidez.field(p, niter=3, bailout=bailout, fast_power=fast, accelerated=False)
            assert np.array_equal(got.view(np.uint32), plain.view(np.uint32)), (points, fast)
            assert np.all(got != np.float32(bailout) - np.float32(2.0)), (points, fast, got)


def test_write_ply_gives_back_the_arrays_through_meshio(ruvidez, tmp_path):
    import meshio

    vertices, faces = ruvidez.mesh(n=24, niter=8)
    path = str(tmp_path / "m.ply")
    ruvidez.write_ply(path, vertices, faces)
    back = meshio.read(path)
    assert np.array_equal(back.points, vertices)
    assert np.array_equal(back.cells_dict["triangle"], faces)
    with pytest.raises(OSError):
        ruvidez.write_ply(str(tmp_path / "missing" / "m.ply"), vertices, faces)
    with pytest.raises(ValueError, match="vertex numbers"):
        ruvidez.write_ply(path, vertices, faces + len(vertices))
    with pytest.raises(TypeError, match="int32"):
        ruvidez.write_ply(path, vertices, faces.astype(np.int64))


def test_calls_from_several_threads_take_turns_and_agree(ruvidez):
    results = []
    threads = [threading.Thread(target=lambda: results.append(ruvidez.area(n=32, niter=8))) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 4 and len(set(results)) == 1


def run_survey_tool(tmp_path, *args):
    """Runs ruvidez_survey with a CSV; returns its rows as (niter, n) -> (area text, triangles, cut cells)."""
    path = tmp_path / "rows.csv"
    subprocess.run([program("ruvidez_survey"), *args, "--csv", str(path)], check=True, capture_output=True)
    with open(path) as f:
        return {
            (int(r["niter"]), int(r["n"])): (r["area"], int(r["triangles"]), int(r["cut_cells"]), r["precision"])
            for r in csv.DictReader(f)
        }


@pytest.mark.parametrize("precision", ["float", "double"])
def test_survey_rows_are_the_survey_programs_bits_for_any_chunk_size(ruvidez, tmp_path, precision):
    tool = run_survey_tool(tmp_path, "--niter", "8,16,0", "--n", "12,24", "--level", "1.5", "--chunk-planes", "5",
                           "--precision", precision)
    for planes in (0, 1, 7):
        rows = ruvidez.survey(niter=(8, 16, 0), n=(24, 12), level=1.5, chunk_planes=planes, precision=precision)
        # by niter as given, n increasing
        assert [(r["niter"], r["n"]) for r in rows] == [(8, 12), (8, 24), (16, 12), (16, 24), (0, 12), (0, 24)]
        for r in rows:
            area, triangles, cut_cells, named = tool[(r["niter"], r["n"])]
            assert "%.17g" % r["area"] == area and r["triangles"] == triangles
            assert r["cut_cells"] == cut_cells and named == precision
            h = np.float32(2.4) / np.float32(r["n"])
            assert r["scaled_area"] == (r["area"] / float(h)) / float(h)
            assert r["cells"] == r["n"] ** 3
    row = ruvidez.survey(niter=8, n=32, precision=precision)[0]
    if precision == "float":
        # the exact sum against the area pass's float sum of the same triangles
        assert row["area"] == pytest.approx(ruvidez.area(n=32, niter=8), rel=1e-5)
    else:
        # the double area pass is the double survey's row, bit for bit, and near the float one
        assert row["area"] == ruvidez.area(n=32, niter=8, precision="double")
        assert row["area"] == pytest.approx(ruvidez.area(n=32, niter=8), rel=0.02)
        assert row["area"] != ruvidez.survey(niter=8, n=32)[0]["area"]


@pytest.mark.parametrize("precision", ["float", "double"])
@pytest.mark.parametrize(
    "grid",
    [
        dict(n=24, niter=8, level=1.5, lower=(-1.1, -0.7, -1.3), upper=(0.9, 1.3, 0.5)),
        dict(n=20, niter=32, level=2.0, lower=(-1.15, -1.2, -0.7), upper=(1.25, 1.1, 1.2)),
        dict(n=19, niter=0, level=1.0, lower=(-1.3, -1.25, -1.2), upper=(1.2, 1.3, 1.25)),
    ],
)
def test_survey_cut_cells_are_the_cells_whose_samples_change_sign(ruvidez, grid, precision):
    # Every tetrahedron of a cell holds its centre, so a cell has a triangle
    # exactly when its 15 samples do not all have one strict sign; numpy forms
    # the samples as the mesher does (corners lower + i*h, centres (a + b) *
    # 0.5: in float32, or for double precision from the float32 box in
    # float64) and the field of that precision gives their values.
    n = grid["n"]
    real = np.float64 if precision == "double" else np.float32
    lo = np.float32(grid["lower"]).astype(real)
    up = np.float32(grid["upper"]).astype(real)
    h = (up - lo) / real(n)
    i = np.arange(n + 1, dtype=real)
    a = [lo[d] + i[:-1] * h[d] for d in range(3)]
    b = [lo[d] + i[1:] * h[d] for d in range(3)]
    m = [(a[d] + b[d]) * real(0.5) for d in range(3)]
    choice = {"a": a, "b": b, "m": m}
    points = "aaa baa bba aba aab bab bbb abb mmm mam mbm amm bmm mma mmb".split()
    values = []
    for p in points:
        z, y, x = np.meshgrid(choice[p[2]][2], choice[p[1]][1], choice[p[0]][0], indexing="ij")
        xyz = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1).astype(real)
        values.append(ruvidez.field(xyz, niter=grid["niter"], level=grid["level"], precision=precision))
    values = np.stack(values, axis=1)
    assert not np.any(np.isnan(values) | (values == 0)), "the sign test needs strict signs"
    cut = ~(np.all(values > 0, axis=1) | np.all(values < 0, axis=1))
    row = ruvidez.survey(**grid, precision=precision)[0]
    assert 0 < row["cut_cells"] < n**3
    assert row["cut_cells"] == int(cut.sum())


def test_survey_of_more_counts_than_one_chunk_pass_reads_gives_each_counts_own_row(ruvidez):
    many = ruvidez.survey(niter=tuple(range(18)), n=6)
    assert [r["area"] for r in many] == [ruvidez.survey(niter=k, n=6)[0]["area"] for k in range(18)]


@pytest.mark.parametrize(
    "call, error, says",
    [
        (lambda r: r.area(n=0), ValueError, "cell count"),
        (lambda r: r.area(n=(8, -1, 8)), ValueError, "cell count"),
        (lambda r: r.area(n=(8, 8)), TypeError, "three ints"),
        (lambda r: r.area(n=8.5), TypeError, "int"),
        (lambda r: r.area(niter=-1), ValueError, "niter"),
        (lambda r: r.area(level=float("nan")), ValueError, "finite"),
        (lambda r: r.mesh(bailout=float("inf")), ValueError, "finite"),
        (lambda r: r.mesh(lower=(0, 0, float("nan"))), ValueError, "finite"),
        (lambda r: r.mesh(lower=(1, 0, 0), upper=(0, 1, 1)), ValueError, "below the upper corner"),
        (lambda r: r.mesh(upper=(1, 1)), TypeError, "three numbers"),
        (lambda r: r.mesh(n=(70000, 70000, 1)), ValueError, "too large"),
        (lambda r: r.field(np.zeros((4, 3), np.int32)), TypeError, "floating dtype"),
        (lambda r: r.field(np.zeros((4, 3), np.complex64)), TypeError, "floating dtype"),
        (lambda r: r.area(n=2**63), ValueError, "2147483647"),
        (lambda r: r.area(n=np.uint64(2**63)), ValueError, "2147483647"),
        (lambda r: r.area(n=True), TypeError, "int"),
        (lambda r: r.area(n=np.float64(8.0)), TypeError, "int"),
        (lambda r: r.area(niter=2**40), ValueError, "2147483647"),
        (lambda r: r.survey(n=8, chunk_planes=2**40), ValueError, "2147483647"),
        (lambda r: r.survey(n=2**70), ValueError, "46340"),
        (lambda r: r.area(level="2"), TypeError, "number"),
        (lambda r: r.area(progress=3), TypeError, "progress"),
        (lambda r: r.mesh(soup=True, normals=True), ValueError, "normals"),
        (lambda r: r.field([[0.0, 0.0, 0.0]]), TypeError, "numpy array"),
        (lambda r: r.field(np.zeros((4, 2), np.float32)), ValueError, "shape"),
        (lambda r: r.field(np.zeros(3, np.float32)), ValueError, "shape"),
        (lambda r: r.field(np.zeros((1, 3), np.float32), niter=1.5), TypeError, "niter"),
        (lambda r: r.survey(n=0), ValueError, "n values"),
        (lambda r: r.survey(n=50000), ValueError, "n values"),
        (lambda r: r.survey(n=(8, 8)), ValueError, "twice"),
        (lambda r: r.survey(n=()), ValueError, "at least one"),
        (lambda r: r.survey(niter=(8, "16")), TypeError, "niter"),
        (lambda r: r.survey(niter=-1), ValueError, "niter"),
        (lambda r: r.survey(n=8, chunk_planes=-1), ValueError, "chunk_planes"),
        (lambda r: r.survey(n=8, precision="half"), ValueError, "precision"),
        (lambda r: r.area(n=8, precision="single"), ValueError, "precision"),
        (lambda r: r.area(n=8, niter=4, bailout=1000.0, precision="double"), ValueError, "at most 200"),
        (lambda r: r.survey(n=8, lower=(-3e38,) * 3, upper=(3e38,) * 3), ValueError, "too large"),
        (lambda r: r.survey(n=8, upper=(-2, 1, 1)), ValueError, "below the upper corner"),
        (lambda r: r.area(n=8, niter=4, bailout=1000.0), ValueError, "at most 200"),
        (lambda r: r.mesh(n=8, niter=4, bailout=1000.0), ValueError, "at most 200"),
        (lambda r: r.field(np.zeros((1, 3), np.float32), bailout=1000.0), ValueError, "at most 200"),
        (lambda r: r.survey(n=8, niter=4, bailout=1000.0), ValueError, "at most 200"),
        (lambda r: r.area(n=8, niter=2, lower=(-3e38,) * 3, upper=(3e38,) * 3), ValueError, "too large"),
        (lambda r: r.area(n=8, niter=2, lower=(-1e9,) * 3), ValueError, "2\\^29"),
    ],
)
def test_bad_arguments_raise_with_a_clear_message(ruvidez, call, error, says):
    with pytest.raises(error, match=says):
        call(ruvidez)


def test_numpy_scalars_and_a_positional_n_are_taken_as_ints_and_floats(ruvidez):
    plain = ruvidez.area(n=16, niter=8, level=2.0, bailout=10.0, lower=(-1.2, -1.2, -1.2))
    lower = (np.float32(-1.2), np.float64(-1.2), -1.2)
    assert ruvidez.area(np.int64(16), niter=np.int32(8), level=np.float32(2.0), bailout=np.float64(10), lower=lower) \
        == plain
    assert ruvidez.area(16, niter=8) == plain
    assert ruvidez.area((np.int16(16),) * 3, niter=np.uint8(8)) == plain
    v, f = ruvidez.mesh(np.int64(12), niter=np.int64(4))
    assert np.array_equal(v, ruvidez.mesh(12, niter=4)[0])
    rows = ruvidez.survey(np.array([8, 12]), niter=np.array([4]), chunk_planes=np.int64(3))
    assert [r["n"] for r in rows] == [8, 12] and all(type(r["n"]) is int for r in rows)
