"""ruvidez_mesh's PLY files read by VTK and meshio, its STL welded by admesh,
and pictures drawn by scripts/render."""
import os
import re
import subprocess

import numpy as np
import pytest

from conftest import assert_closed, run_mesh_tool, triangle_areas, value_after

SPHERE = ["--nx", "18", "--ny", "21", "--nz", "19", "--niter", "0", "--level", "1",
          "--lower", "-1.3,-1.25,-1.2", "--upper", "1.2,1.3,1.25"]
FRACTAL = ["--n", "64", "--niter", "8"]
RENDER = os.path.join(os.environ.get("RUVIDEZ_SOURCE_DIR", "."), "scripts", "render")


def vtk_ply(path):
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy

    reader = vtk.vtkPLYReader()
    reader.SetFileName(path)
    reader.Update()
    poly = reader.GetOutput()
    points = vtk_to_numpy(poly.GetPoints().GetData())
    cells = vtk_to_numpy(poly.GetPolys().GetData()).reshape(-1, 4)
    assert np.all(cells[:, 0] == 3)
    return points, cells[:, 1:]


def meshio_ply(path):
    import meshio

    mesh = meshio.read(path)
    faces = np.concatenate([c.data for c in mesh.cells if c.type == "triangle"])
    return mesh.points, faces


def stl_facet_count(path):
    with open(path, "rb") as f:
        f.seek(80)
        return int.from_bytes(f.read(4), "little")


def test_ply_reads_back_in_vtk_and_meshio_with_the_stl_triangles(tmp_path):
    ply, stl = str(tmp_path / "f.ply"), str(tmp_path / "f.stl")
    status, out, err = run_mesh_tool(*FRACTAL, "--format", "ply", "--out", ply)
    assert status == 0, err
    status, stl_out, err = run_mesh_tool(*FRACTAL, "--format", "binary", "--out", stl)
    assert status == 0, err
    vp, vf = vtk_ply(ply)
    mp, mf = meshio_ply(ply)
    assert np.array_equal(vp, mp) and np.array_equal(vf, mf), "VTK and meshio read the same mesh"
    assert vp.dtype == np.float32 and len(vp) == value_after(out, "vertices")
    assert len(vf) == stl_facet_count(stl) == value_after(out, "triangles")
    area = triangle_areas(mp, mf).sum()
    assert area == pytest.approx(value_after(stl_out, "area"), rel=1e-6)
    # 12 bytes a vertex, 13 a face, after the header: about a third of binary STL.
    assert os.path.getsize(ply) < 0.4 * os.path.getsize(stl)


def test_ply_sphere_is_closed_with_exact_integer_indices(tmp_path):
    ply = str(tmp_path / "s.ply")
    status, out, err = run_mesh_tool(*SPHERE, "--format", "ply", "--out", ply)
    assert status == 0, err
    points, faces = meshio_ply(ply)
    assert_closed(faces)
    assert len(np.unique(faces)) == len(points)


def test_binary_stl_sphere_is_one_part_under_exact_welding(tmp_path):
    stl = str(tmp_path / "s.stl")
    status, out, err = run_mesh_tool(*SPHERE, "--format", "binary", "--out", stl)
    assert status == 0, err
    report = subprocess.run(["admesh", "--exact", "--normal-directions", stl], capture_output=True, text=True)
    assert report.returncode == 0, report.stderr
    parts = re.search(r"Number of parts\s*:\s*(\d+)", report.stdout)
    disconnected = re.search(r"Total disconnected facets\s*:\s*(\d+)", report.stdout)
    reversed_ = re.search(r"Facets reversed\s*:\s*(\d+)", report.stdout)
    assert parts and parts.group(1) == "1", report.stdout
    assert disconnected and disconnected.group(1) == "0", report.stdout
    assert reversed_ and reversed_.group(1) == "0", report.stdout


def png_pixels(path):
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy

    reader = vtk.vtkPNGReader()
    reader.SetFileName(path)
    reader.Update()
    image = reader.GetOutput()
    w, h, _ = image.GetDimensions()
    pixels = vtk_to_numpy(image.GetPointData().GetScalars()).reshape(h, w, -1)[:, :, :3]
    return w, h, pixels.astype(np.int32)


def assert_drawn(png, width, height):
    w, h, pixels = png_pixels(png)
    assert (w, h) == (width, height)
    # The background is a vertical gradient: compare each pixel with its row's left edge.
    differs = np.abs(pixels - pixels[:, :1, :]).sum(axis=2) > 30
    assert differs.mean() > 0.1, "the picture is nearly blank"


def test_render_draws_a_small_sphere_at_the_asked_size(tmp_path):
    ply, png = str(tmp_path / "s.ply"), str(tmp_path / "s.png")
    assert run_mesh_tool(*SPHERE, "--format", "ply", "--out", ply)[0] == 0
    r = subprocess.run([RENDER, ply, "-o", png, "--size", "160x120"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert_drawn(png, 160, 120)
    assert sorted(os.listdir(tmp_path)) == ["s.ply", "s.png"], "no temporary file is left"


def test_mesh_tool_draws_what_it_meshed_and_says_when_it_cannot(tmp_path):
    stl, png = str(tmp_path / "s.stl"), str(tmp_path / "s.png")
    status, out, err = run_mesh_tool(*SPHERE, "--format", "binary", "--out", stl, "--png", png)
    assert status == 0, err
    assert_drawn(png, 800, 800)
    env = dict(os.environ, RUVIDEZ_RENDER="/bin/false")
    r = subprocess.run([os.path.join(os.environ.get("RUVIDEZ_BIN_DIR", "build/bin"), "ruvidez_mesh"), *SPHERE,
                        "--format", "ply", "--out", str(tmp_path / "t.ply"), "--png", str(tmp_path / "t.png")],
                       capture_output=True, text=True, env=env)
    assert r.returncode == 1 and "no picture" in r.stderr, r.stderr
    assert os.path.exists(tmp_path / "t.ply") and not os.path.exists(tmp_path / "t.png")


@pytest.mark.parametrize(
    "args, says",
    [
        (["--format", "stl", "--out", "x.stl"], "expected ascii, binary, ply, obj or glb"),
        (["--out", "mesh.xyz"], "cannot tell the format of 'mesh.xyz'"),
        (["--out", "-"], "cannot tell the format of '-'"),
        (["--area-only", "--png", "x.png"], "leave out --out and --png"),
    ],
)
def test_mesh_tool_refuses_bad_formats_and_pictures_without_a_mesh(args, says):
    status, out, err = run_mesh_tool(*args)
    assert status == 2 and says in err, err


def test_render_refuses_what_it_cannot_read(tmp_path):
    junk = tmp_path / "junk.stl"
    junk.write_bytes(b"")
    for args, says in [([str(tmp_path / "missing.ply")], "No such file"), ([str(junk)], "no triangles")]:
        r = subprocess.run([RENDER, *args, "-o", str(tmp_path / "p.png")], capture_output=True, text=True)
        assert r.returncode == 2 and says in r.stderr, r.stderr
    assert not os.path.exists(tmp_path / "p.png")


def on_a_terminal(args):
    """Runs ruvidez_mesh with a pseudo-terminal as standard output and error (util-linux script)."""
    command = " ".join([os.path.join(os.environ.get("RUVIDEZ_BIN_DIR", "build/bin"), "ruvidez_mesh"), *args])
    r = subprocess.run(["script", "-qefc", command, "/dev/null"], capture_output=True, text=True,
                       stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout


def test_progress_shows_on_a_terminal_for_large_grids_only():
    large = ["--n", "256", "--niter", "0", "--level", "1", "--area-only"]
    status, screen = on_a_terminal(large)
    assert status == 0
    assert "sweep 1 [" in screen and "cells/s" in screen and "of 16.8M cells" in screen, screen
    # The bar's line is cleared before the result is printed.
    assert re.search(r"\x1b\[K\s*area \d", screen), screen
    status, screen = on_a_terminal(["--n", "200", "--niter", "0", "--level", "1", "--area-only"])
    assert status == 0 and "sweep" not in screen, screen
    status, out, err = run_mesh_tool(*large)
    assert status == 0 and err == "", "nothing but a terminal sees the bar"
