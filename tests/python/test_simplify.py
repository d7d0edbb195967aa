"""ruvidez.mesh(simplify=RATIO): a closed, consistently oriented mesh of the
full mesh's own vertices with about RATIO times its faces, the same as
ruvidez_mesh --simplify writes; bad ratios refused."""
import numpy as np
import pytest

from conftest import assert_closed, ply_arrays, run_mesh_tool, triangle_areas


def simplified(**kwargs):
    import ruvidez

    try:
        return ruvidez.mesh(**kwargs)
    except ValueError as e:
        if "this build has none" in str(e):
            pytest.skip("built without the mesh simplifier (OpenMesh)")
        raise


@pytest.mark.parametrize("grid, ratio", [
    (dict(n=24, niter=0, level=1.0), 0.1),
    (dict(n=48, niter=32), 0.5),
    (dict(n=40, niter=32, fast_power=True), 0.05),
])
def test_simplified_mesh_is_closed_and_made_of_the_full_mesh_vertices(grid, ratio):
    import ruvidez

    full_vertices, full_faces = ruvidez.mesh(**grid)
    vertices, faces = simplified(simplify=ratio, **grid)
    assert_closed(faces)
    assert np.all(triangle_areas(vertices, faces) > 0)
    rows = lambda v: {tuple(r) for r in np.ascontiguousarray(v).view(np.uint32)}
    kept = rows(vertices)
    assert len(kept) == len(vertices), "two vertices at one position"
    assert kept <= rows(full_vertices)
    assert ratio * len(full_faces) * 0.95 <= len(faces) <= ratio * len(full_faces) * 1.6


def test_module_and_tool_simplify_to_the_same_mesh(tmp_path):
    vertices, faces = simplified(n=32, niter=8, simplify=0.2)
    path = str(tmp_path / "s.ply")
    status, _, err = run_mesh_tool("--n", "32", "--niter", "8", "--simplify", "0.2", "--out", path)
    assert status == 0, err
    file_vertices, file_faces = ply_arrays(path)[:2]
    assert np.array_equal(file_vertices, vertices) and np.array_equal(file_faces, faces)


@pytest.mark.parametrize("bad", [0, -0.5, 1.5, float("nan"), True, "0.5"])
def test_bad_ratios_are_refused(bad):
    import ruvidez

    with pytest.raises(ValueError, match="simplify must be a ratio"):
        ruvidez.mesh(8, simplify=bad)
    with pytest.raises(ValueError, match="soup"):
        ruvidez.mesh(8, simplify=0.5, soup=True)
