"""ruvidez_mesh's files as the tools people reach for read them: trimesh
with its default processing, VTK's STL reader, meshio and admesh, on a table
of grids (the sphere through lattice points at 24 cells a side and off them
at 23, the fractal at 64^3, a box that cuts the surface, the fast map); the
format chosen by the extension, OBJ and binary glTF, PLY's header comments
and normals; and the same table on meshes simplified with --simplify, slab
by slab."""
import re
import subprocess

import numpy as np
import pytest

from conftest import run_mesh_tool, value_after

BOX = dict(lower=(-1.1, -0.7, -1.3), upper=(0.9, 1.3, 0.5))
GRIDS = {
    "sphere through lattice points": ["--n", "24", "--niter", "0", "--level", "1"],
    "sphere off lattice points": ["--n", "23", "--niter", "0", "--level", "1"],
    "fractal 64 niter 8": ["--n", "64", "--niter", "8"],
    "fractal 64 niter 32": ["--n", "64", "--niter", "32"],
    "box cutting the surface": ["--nx", "37", "--ny", "23", "--nz", "41", "--niter", "16",
                                "--lower", "%g,%g,%g" % BOX["lower"], "--upper", "%g,%g,%g" % BOX["upper"]],
    "fast map": ["--n", "48", "--niter", "32", "--fast-power"],
}
# Simplified meshes: slabs thinner than the grid, so that the files show the slabs' joins too.
SIMPLIFIED = {
    "sphere through lattice points at 0.1": GRIDS["sphere through lattice points"] + ["--simplify", "0.1", "--slab", "5"],
    "fractal 64 niter 32 at 0.5": GRIDS["fractal 64 niter 32"] + ["--simplify", "0.5", "--slab", "16"],
    "fractal 64 niter 32 at 0.02": GRIDS["fractal 64 niter 32"] + ["--simplify", "0.02", "--slab", "16"],
    "box cutting the surface at 0.2": GRIDS["box cutting the surface"] + ["--simplify", "0.2", "--slab", "8"],
    "fast map at 0.1": GRIDS["fast map"] + ["--simplify", "0.1"],
}
OPEN = {"box cutting the surface", "box cutting the surface at 0.2"}
ALL = {**GRIDS, **SIMPLIFIED}


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """grid name -> (PLY path, STL path, printed vertex count, triangle count, area)."""
    import ruvidez

    # This fixture outranks the per-test device check, so it looks for itself.
    if not ruvidez.device_present():
        pytest.skip("no GPU device present (%s backend)" % ruvidez.backend)
    folder = tmp_path_factory.mktemp("readers")
    files = {}
    for name, args in ALL.items():
        stem = str(folder / re.sub(r"\W+", "_", name))
        figures = []
        for ext in (".ply", ".stl"):
            status, out, err = run_mesh_tool(*args, "--out", stem + ext)
            if status == 2 and "this build has none" in err:
                break  # built without the simplifier: the simplified rows skip
            assert status == 0, err
            figures.append((value_after(out, "vertices"), value_after(out, "triangles"), value_after(out, "area")))
        else:
            assert figures[0] == figures[1], "PLY and binary STL hold one mesh"
            files[name] = (stem + ".ply", stem + ".stl") + figures[0]
    return files


def files_of(written, name):
    if name not in written:
        pytest.skip("built without the mesh simplifier (OpenMesh)")
    return written[name]


def on_box_face(points, lower, upper):
    lo, hi = np.array(lower, np.float32), np.array(upper, np.float32)
    return np.any((np.abs(points - lo) < 1e-6) | (np.abs(points - hi) < 1e-6), axis=1)


@pytest.mark.parametrize("name", list(ALL))
def test_trimesh_default_processing_finds_the_mesh_watertight_and_consistently_wound(written, name):
    trimesh = pytest.importorskip("trimesh")
    ply, stl, nv, nf, _ = files_of(written, name)
    for path in (ply, stl):
        mesh = trimesh.load(path)
        # Its weld of nearby positions finds no two vertices to merge, its cleanup no face to drop.
        assert (len(mesh.vertices), len(mesh.faces)) == (nv, nf), path
        assert mesh.is_winding_consistent, path
        if name in OPEN:
            edges, use = np.unique(mesh.edges_sorted, axis=0, return_counts=True)
            assert use.max() == 2, "every edge has at most two faces"
            assert np.all(on_box_face(mesh.vertices[edges[use == 1]].reshape(-1, 3), **BOX)), "open only at the box"
        else:
            assert mesh.is_watertight, path
            assert mesh.volume > 0, "outward faces"


def vtk_stl_edges(path):
    """The binary STL read by VTK: (cells, boundary edges' points, non-manifold edge count)."""
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy

    reader = vtk.vtkSTLReader()
    reader.SetFileName(path)
    reader.Update()
    found = []
    for boundary in (True, False):
        edges = vtk.vtkFeatureEdges()
        edges.SetInputConnection(reader.GetOutputPort())
        edges.FeatureEdgesOff()
        edges.ManifoldEdgesOff()
        edges.SetBoundaryEdges(boundary)
        edges.SetNonManifoldEdges(not boundary)
        edges.Update()
        found.append(edges.GetOutput())
    points = found[0].GetPoints()
    boundary_points = vtk_to_numpy(points.GetData()) if points is not None else np.zeros((0, 3))
    return reader.GetOutput().GetNumberOfCells(), boundary_points, found[1].GetNumberOfCells()


@pytest.mark.parametrize("name", list(ALL))
def test_vtk_keeps_every_facet_of_the_binary_stl_and_finds_no_open_edge(written, name):
    _, stl, _, nf, _ = files_of(written, name)
    cells, boundary, nonmanifold = vtk_stl_edges(stl)
    assert cells == nf, "VTK dropped degenerate facets"
    assert nonmanifold == 0
    if name in OPEN:
        assert len(boundary) > 0 and np.all(on_box_face(boundary, **BOX))
    else:
        assert len(boundary) == 0, "open edges"


@pytest.mark.parametrize("name", list(ALL))
def test_meshio_counts_are_exact(written, name):
    import meshio

    ply, stl, nv, nf, _ = files_of(written, name)
    for path in (ply, stl):
        mesh = meshio.read(path)
        faces = sum(len(c.data) for c in mesh.cells if c.type == "triangle")
        assert (len(mesh.points), faces) == (nv, nf), path


@pytest.mark.parametrize("name", [n for n in ALL if n not in OPEN])
def test_admesh_exact_finds_the_parts_and_removes_nothing(written, name):
    _, stl, _, nf, _ = files_of(written, name)
    report = subprocess.run(["admesh", "--exact", "--normal-directions", stl], capture_output=True, text=True)
    assert report.returncode == 0, report.stderr
    figure = lambda label: int(re.search(label + r"\s*:\s*(\d+)", report.stdout).group(1))
    if name.startswith("sphere"):
        assert figure("Number of parts") == 1
    else:
        # The fractal's surface has hundreds of pieces; admesh finds as many as trimesh's edge-connected faces.
        trimesh = pytest.importorskip("trimesh")
        assert figure("Number of parts") == trimesh.load(stl).body_count
    assert figure("Degenerate facets") == 0 and figure("Facets removed") == 0
    assert figure("Facets reversed") == 0 and figure("Total disconnected facets") == 0
    assert re.search(r"Number of facets\s*:\s*%d\s+%d" % (nf, nf), report.stdout)


def option_value(args, option, default):
    return args[args.index(option) + 1] if option in args else default


# Rows whose slabs reach the target by themselves, so that no pass over the joined mesh frees their borders.
BORDERS_KEPT = {"fractal 64 niter 32 at 0.5"}


@pytest.mark.parametrize("name", list(SIMPLIFIED))
def test_simplified_meshes_keep_about_the_ratio_of_faces_and_the_slab_borders_as_they_were(written, name):
    import meshio

    ply, _, _, nf, _ = files_of(written, name)
    args = SIMPLIFIED[name]
    full_name = name.rsplit(" at ", 1)[0]
    full_ply, _, _, full_nf, _ = written[full_name]
    ratio = float(option_value(args, "--simplify", None))
    assert 0.95 * ratio * full_nf <= nf <= 1.5 * ratio * full_nf, (nf, full_nf)
    full = meshio.read(full_ply).points.astype(np.float32)
    kept = meshio.read(ply).points.astype(np.float32)
    rows = lambda p: {tuple(r) for r in p.view(np.uint32)}
    assert rows(kept) <= rows(full), "every vertex is one of the full mesh's, bit for bit"
    if name not in BORDERS_KEPT:
        return
    # A slab border is the lattice plane z = lower + k*hz (float arithmetic, as the grid computes it) at every
    # multiple k of the slab's planes: the full mesh's vertices in it are all kept.
    nz = int(option_value(args, "--nz", option_value(args, "--n", None)))
    slab = int(option_value(args, "--slab", "64"))
    lower, upper = (np.float32(float(option_value(args, o, d).split(",")[2])) for o, d in
                    (("--lower", "0,0,-1.2"), ("--upper", "0,0,1.2")))
    hz = np.float32((upper - lower) / np.float32(nz))
    borders = [np.float32(lower + np.float32(np.float32(k) * hz)) for k in range(slab, nz, slab)]
    on_border = np.isin(full[:, 2], borders)
    if slab < nz:
        assert on_border.sum() > 0
    assert rows(full[on_border]) <= rows(kept), "a vertex on a slab border moved or went"


def test_format_follows_the_extension_and_format_overrides_it(tmp_path):
    sphere = GRIDS["sphere off lattice points"]
    sniff = {".ply": b"ply\n", ".obj": b"# ruvidez", ".glb": b"glTF", ".STL": b"ruvidez level set mesh, binary"}
    for ext, start in sniff.items():
        path = str(tmp_path / ("m" + ext))
        status, _, err = run_mesh_tool(*sphere, "--out", path)
        assert status == 0, err
        assert open(path, "rb").read(len(start)) == start, ext
    ascii_path = str(tmp_path / "ascii.stl")
    status, _, err = run_mesh_tool(*sphere, "--format", "ascii", "--out", ascii_path)
    assert status == 0 and open(ascii_path, "rb").read(6) == b"solid ", err
    status, _, err = run_mesh_tool(*sphere, "--format", "ply", "--out", str(tmp_path / "m.data"))
    assert status == 0 and open(tmp_path / "m.data", "rb").read(4) == b"ply\n", err


def test_obj_and_glb_read_back_as_the_ply_mesh_in_trimesh(tmp_path):
    trimesh = pytest.importorskip("trimesh")
    sphere = GRIDS["sphere through lattice points"] + ["--normals"]
    meshes = {}
    for ext in (".ply", ".obj", ".glb"):
        path = str(tmp_path / ("m" + ext))
        status, _, err = run_mesh_tool(*sphere, "--out", path)
        assert status == 0, err
        meshes[ext] = trimesh.load(path, force="mesh", process=False)
    ply = meshes[".ply"]
    for ext in (".obj", ".glb"):
        m = meshes[ext]
        assert np.array_equal(m.faces, ply.faces), ext
        assert np.array_equal(np.asarray(m.vertices, np.float32), np.asarray(ply.vertices, np.float32)), ext
        assert m.is_watertight and m.is_winding_consistent, ext


def test_ply_header_states_the_parameters_and_normals_are_unit_and_outward(tmp_path):
    import meshio

    path = str(tmp_path / "s.ply")
    status, _, err = run_mesh_tool("--nx", "20", "--ny", "22", "--nz", "24", "--niter", "0", "--level", "1",
                                   "--bailout", "4", "--fast-power", "--normals", "--out", path)
    assert status == 0, err
    header = open(path, "rb").read(1000).split(b"end_header")[0].decode()
    comments = [line[len("comment "):] for line in header.splitlines() if line.startswith("comment ")]
    for want in ("nx 20 ny 22 nz 24", "niter 0", "level 1", "bailout 4", "map fast"):
        assert want in comments, (want, comments)
    assert any(c.startswith("lower -1.2") for c in comments) and any(c.startswith("upper 1.2") for c in comments)
    assert any(re.fullmatch(r"version ruvidez \d+\.\d+\.\d+", c) for c in comments), comments
    mesh = meshio.read(path)
    normals = np.stack([mesh.point_data[k] for k in ("nx", "ny", "nz")], axis=1).astype(np.float64)
    assert np.allclose(np.linalg.norm(normals, axis=1), 1.0, atol=1e-6)
    radial = mesh.points / np.linalg.norm(mesh.points, axis=1)[:, None]
    assert np.einsum("ij,ij->i", normals, radial).min() > 0.9, "outward, near the sphere's own normal"


def test_files_without_a_known_format_are_refused_in_one_line(tmp_path):
    for out in ("mesh.xyz", "mesh", "-"):
        status, stdout, err = run_mesh_tool("--n", "8", "--out", str(tmp_path / out) if out != "-" else out)
        assert status == 2 and stdout == "" and err.count("\n") == 1 and "cannot tell the format" in err, err
    assert list(tmp_path.iterdir()) == []
