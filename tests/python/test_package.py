"""The package as a Python user meets it: signatures with real types, the stub
and py.typed, mypy --strict on an example, __version__, normals, trimesh and
PyVista on its meshes, the installed commands, the repaired wheel without
the system's SLEEF, and the example notebook."""
import importlib.metadata
import inspect
import math
import os
import shutil
import subprocess
import sys
import typing

import numpy as np
import pytest

from conftest import assert_plain_array

SOURCE = os.environ.get("RUVIDEZ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SPHERE = dict(n=(18, 21, 19), niter=0, level=1.0, lower=(-1.3, -1.25, -1.2), upper=(1.2, 1.3, 1.25))


def installed(ruvidez):
    """The package's distribution when pip installed it here, else None (a build tree)."""
    try:
        dist = importlib.metadata.distribution("ruvidez")
    except importlib.metadata.PackageNotFoundError:
        return None
    return dist if ruvidez.__file__.startswith(sys.prefix) else None


def test_signatures_carry_real_types_and_n_comes_first(ruvidez):
    for name in ("area", "mesh", "survey", "field", "write_ply"):
        signature = inspect.signature(getattr(ruvidez, name))
        hints = typing.get_type_hints(getattr(ruvidez, name))
        for p in signature.parameters.values():
            assert p.annotation is not inspect.Parameter.empty and p.annotation is not object, (name, p)
            assert p.name in hints
        assert "return" in hints
    for name in ("area", "mesh", "survey"):
        first = list(inspect.signature(getattr(ruvidez, name)).parameters.values())[0]
        assert first.name == "n" and first.kind == inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert typing.get_type_hints(ruvidez.area)["return"] is float
    assert inspect.signature(ruvidez.mesh).parameters["normals"].default is False
    assert isinstance(ruvidez.__version__, str) and ruvidez.__version__.count(".") == 2


def test_the_stub_py_typed_and_version_are_installed(ruvidez):
    folder = os.path.dirname(ruvidez.__file__)
    assert os.path.isfile(os.path.join(folder, "py.typed"))
    assert os.path.isfile(os.path.join(folder, "_core.pyi"))
    dist = installed(ruvidez)
    if dist is None:
        pytest.skip("the package runs from a build tree, not installed")
    assert ruvidez.__version__ == dist.version
    files = {str(f) for f in dist.files}
    assert {"ruvidez/py.typed", "ruvidez/_core.pyi"} <= files


def test_mypy_strict_accepts_the_typed_example(ruvidez, tmp_path):
    pytest.importorskip("mypy")
    example = os.path.join(SOURCE, "examples", "python", "typed_use.py")
    env = dict(os.environ, MYPY_CACHE_DIR=str(tmp_path / "cache"))
    r = subprocess.run([sys.executable, "-m", "mypy", "--strict", example], capture_output=True, text=True, env=env,
                       cwd=str(tmp_path))
    assert r.returncode == 0, r.stdout + r.stderr
    # And a wrong use is refused.
    wrong = tmp_path / "wrong.py"
    wrong.write_text("import ruvidez\nx: str = ruvidez.area(8)\nruvidez.mesh(8, niter='8')\n")
    r = subprocess.run([sys.executable, "-m", "mypy", "--strict", str(wrong)], capture_output=True, text=True,
                       env=env, cwd=str(tmp_path))
    assert r.returncode == 1 and "wrong.py:2" in r.stdout and "wrong.py:3" in r.stdout, r.stdout
    r = subprocess.run([sys.executable, example], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    if installed(ruvidez) is not None:
        # The package's own code holds to the same (the scripts it carries for its
        # commands, under scripts/, are programs of the tree, not its typed API).
        r = subprocess.run([sys.executable, "-m", "mypy", "--strict", "-p", "ruvidez", "--exclude", "/scripts/"],
                           capture_output=True, text=True, env=env, cwd=str(tmp_path))
        assert r.returncode == 0, r.stdout + r.stderr


def test_mesh_normals_are_unit_outward_and_area_weighted(ruvidez):
    vertices, faces, normals = ruvidez.mesh(**SPHERE, normals=True)
    assert_plain_array(normals, np.float32, vertices.shape)
    assert np.allclose(np.linalg.norm(normals.astype(np.float64), axis=1), 1.0, atol=1e-6)
    # On the sphere about the origin the outward normal is the vertex's direction.
    v = vertices.astype(np.float64)
    radial = v / np.linalg.norm(v, axis=1, keepdims=True)
    assert np.all(np.einsum("ij,ij->i", normals, radial) > 0.95)
    # The area weighting, against a loop over the faces.
    expected = np.zeros_like(v)
    for a, b, c in faces[:50]:
        n = np.cross(v[b] - v[a], v[c] - v[a])
        for corner in (a, b, c):
            expected[corner] += n
    touched = np.unique(faces[:50])
    only = ~np.isin(np.arange(len(v)), np.unique(faces[50:]))
    for i in touched[only[touched]]:
        assert np.allclose(normals[i], expected[i] / np.linalg.norm(expected[i]), atol=1e-6)
    # Two calls, with and without normals, give the same mesh.
    v2, f2 = ruvidez.mesh(**SPHERE)
    assert np.array_equal(v2, vertices) and np.array_equal(f2, faces)


# The fractal's mesh has no zero-area face and no two vertices at one
# position, so merging coincident vertices (trimesh's default processing,
# PyVista's clean()) leaves it closed, as it leaves the sphere.
GRIDS = [pytest.param(SPHERE, id="sphere"), pytest.param(dict(n=32, niter=8), id="fractal")]


@pytest.mark.parametrize("grid", GRIDS)
def test_trimesh_takes_the_arrays_as_a_watertight_mesh(ruvidez, grid):
    trimesh = pytest.importorskip("trimesh")
    vertices, faces = ruvidez.mesh(**grid)
    m = trimesh.Trimesh(vertices, faces)
    assert m.is_watertight and m.is_winding_consistent
    assert m.volume > 0, "outward faces"
    if grid is SPHERE:
        assert m.volume == pytest.approx(4 * math.pi / 3, rel=0.02)
        assert m.area == pytest.approx(ruvidez.area(**grid), rel=1e-5)


@pytest.mark.parametrize("grid", GRIDS)
def test_pyvista_takes_the_arrays_as_a_closed_manifold(ruvidez, grid):
    pv = pytest.importorskip("pyvista")
    vertices, faces = ruvidez.mesh(**grid)
    cells = np.hstack([np.full((len(faces), 1), 3, np.int64), faces]).ravel()
    m = pv.PolyData(vertices, cells)
    assert m.n_open_edges == 0 and m.is_manifold and m.n_cells == len(faces)
    cleaned = m.clean()
    assert cleaned.n_open_edges == 0 and cleaned.is_manifold


@pytest.fixture
def commands(ruvidez):
    if installed(ruvidez) is None:
        pytest.skip("the commands come with pip's install, not with a build tree")
    folder = os.path.dirname(sys.executable)
    return lambda name: os.path.join(folder, name)


def test_pip_gives_the_four_commands(ruvidez, commands, tmp_path):
    r = subprocess.run([commands("ruvidez_mesh"), "--n", "16", "--niter", "8", "--area-only"], capture_output=True,
                       text=True)
    assert r.returncode == 0, r.stderr
    area = [float(line.split()[1]) for line in r.stdout.splitlines() if line.startswith("area ")]
    assert np.float32(area) == np.float32(ruvidez.area(16, niter=8))
    table = tmp_path / "t.csv"
    r = subprocess.run([commands("ruvidez_survey"), "--niter", "8", "--n", "8,16", "--csv", str(table)],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert "8,16," in table.read_text()
    # An unknown option is the programs' own one-line refusal, with status 2.
    r = subprocess.run([commands("ruvidez_mesh"), "--no-such-option"], capture_output=True, text=True)
    assert r.returncode == 2 and r.stderr.count("\n") >= 1
    for script in ("ruvidez-report", "ruvidez-render"):
        r = subprocess.run([commands(script), "--help"], capture_output=True, text=True)
        assert r.returncode == 0 and "usage:" in r.stdout.lower(), (script, r.stdout, r.stderr)


def test_the_installed_mesh_command_draws_with_the_installed_renderer(ruvidez, commands, tmp_path):
    """--png from pip's ruvidez_mesh needs no source tree: with the tree's
    scripts hidden (a private mount namespace), the picture is still drawn."""
    pytest.importorskip("vtk")
    if shutil.which("unshare") is None or subprocess.run(
            ["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("no private mount namespace here (unshare -m)")
    tree_scripts = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts")
    empty = tmp_path / "empty"
    empty.mkdir()
    picture = tmp_path / "m.png"
    script = "mount --make-rprivate / && mount --bind '%s' '%s' && '%s' --n 16 --niter 8 --out '%s' --png '%s'" % (
        empty, tree_scripts, commands("ruvidez_mesh"), tmp_path / "m.stl", picture)
    env = {k: v for k, v in os.environ.items() if k != "RUVIDEZ_RENDER"}
    r = subprocess.run(["unshare", "-m", "sh", "-c", script], capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_repaired_wheel_runs_with_the_systems_sleef_hidden(ruvidez, tmp_path):
    libs = os.path.join(os.path.dirname(os.path.dirname(ruvidez.__file__)), "ruvidez.libs")
    if installed(ruvidez) is None or not os.path.isdir(libs):
        pytest.skip("not an install of a wheel repaired with auditwheel")
    if shutil.which("unshare") is None or subprocess.run(
            ["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("no private mount namespace here (unshare -m)")
    system = [os.path.join(d, f) for d in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64",
                                           "/usr/lib") if os.path.isdir(d) for f in os.listdir(d)
              if f.startswith("libsleef")]
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    # In a private mount namespace only: every system SLEEF file reads as empty there.
    hide = "".join("mount --bind '%s' '%s' && " % (empty, f) for f in system)
    probe = ("import ctypes, sys\n"
             "try:\n    ctypes.CDLL('libsleef.so.3')\nexcept OSError:\n    pass\n"
             "else:\n    sys.exit('the system SLEEF is still there')\n"
             "import ruvidez\nprint(ruvidez.area(16, niter=8))\n")
    mesh_tool = os.path.join(os.path.dirname(sys.executable), "ruvidez_mesh")
    script = "mount --make-rprivate / && %s'%s' -c \"$1\" && '%s' --n 16 --niter 8 --area-only" % (
        hide, sys.executable, mesh_tool)
    r = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", probe], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    first = r.stdout.splitlines()[0]
    assert float(first) == ruvidez.area(16, niter=8)
    assert "area " in r.stdout


def test_the_quickstart_notebook_runs(ruvidez, tmp_path):
    nbformat = pytest.importorskip("nbformat")
    nbclient = pytest.importorskip("nbclient")
    pytest.importorskip("ipykernel")
    for needed in ("trimesh", "pyvista", "matplotlib"):
        pytest.importorskip(needed)
    path = os.path.join(SOURCE, "examples", "python", "quickstart.ipynb")
    notebook = nbformat.read(path, as_version=4)
    # Small grids: the notebook reads its sizes from the environment.
    env_cell = nbformat.v4.new_code_cell("import os\nos.environ['RUVIDEZ_QUICKSTART_SMALL'] = '1'")
    notebook.cells.insert(0, env_cell)
    client = nbclient.NotebookClient(notebook, timeout=120, kernel_name="python3",
                                     resources={"metadata": {"path": str(tmp_path)}})
    client.execute()
    outputs = [o for c in notebook.cells if c.cell_type == "code" for o in c.get("outputs", [])]
    assert not [o for o in outputs if o.get("output_type") == "error"]
    assert any("image/png" in o.get("data", {}) for o in outputs), "the notebook draws a picture"


def test_the_docs_examples_run_and_print_what_they_say(ruvidez):
    text = open(os.path.join(SOURCE, "docs", "python.md")).read()
    first = text.split("```python\n", 1)[1].split("```", 1)[0]
    r = subprocess.run([sys.executable, "-c", first], capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout.startswith("area "), r.stderr
    command, said = text.split("$ PYTHONPATH=build/python /usr/bin/python3 -c ", 1)[1].split("\n")[:2]
    assert command == '"import ruvidez; print(ruvidez.area(64, niter=8))"'
    assert repr(ruvidez.area(64, niter=8)) == said
