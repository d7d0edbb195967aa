#!/usr/bin/python3
"""ruvidez_mesh --simplify against the full mesh, and meshoptimizer's simplifier beside it.

    tools/bench/bench_simplify.py [--build DIR] [--n 256] [--niter 32] [--ratios 0.5,0.1,0.02]
                                  [--samples 2000000] [--dir DIR] [--venv DIR] [--results FILE]

For the grid of N^3 cells (the experiment's box, niter K, the default map):
1. the full mesh: `ruvidez_mesh --format ply`, its faces, area and times;
2. for each ratio, `ruvidez_mesh --simplify RATIO` (OpenMesh's decimater,
   slab by slab, 64 planes a slab), and meshoptimizer 0.18's
   meshopt_simplify (Debian's libmeshoptimizer-dev, through the small
   ruvidez_meshopt_simplify program, on the whole full mesh, border locked,
   no error bound);
3. for every simplified mesh: faces, the relative change of the area, open
   and non-manifold edges (an edge with more than two faces, or two faces
   the same way), and the symmetric Hausdorff distance to the full mesh.

The Hausdorff distance is open3d's (pip package open3d-cpu, installed into
the virtual environment --venv by this script; its wheel needs the system's
libusb-1.0-0): RaycastingScene.compute_distance, the exact distance from a
point to the nearest triangle, from every vertex of one mesh and SAMPLES
points drawn uniformly by area on its faces (fixed seed) to the other
mesh, both ways; the larger of the two maxima is the figure, printed also in
cells (the grid's step). So it is a lower bound of the true Hausdorff
distance that the dense samples make tight.

Times are the wall and processor seconds of the whole tool run (the pass
included) and, for meshoptimizer, the processor seconds of the one call, with
each run's peak resident memory (VmHWM, from GNU time, /usr/bin/time); they depend on the
machine's load, which is printed with them.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
DEFAULT_BUILD = os.path.join(ROOT, "build")
VENV_MARK = "RUVIDEZ_BENCH_SIMPLIFY_VENV"


def in_venv(venv):
    """Re-runs this script under a virtual environment that has open3d and numpy."""
    python = os.path.join(venv, "bin", "python")
    if os.environ.get(VENV_MARK) == "1":
        return
    if not os.path.exists(python):
        subprocess.check_call([sys.executable, "-m", "venv", venv])
    probe = subprocess.run([python, "-c", "import open3d, numpy"], capture_output=True, text=True)
    if probe.returncode != 0:
        subprocess.check_call([python, "-m", "pip", "install", "-q", "open3d-cpu", "numpy"])
        probe = subprocess.run([python, "-c", "import open3d, numpy"], capture_output=True, text=True)
        if probe.returncode != 0:
            sys.exit("bench_simplify: open3d does not load (%s); its wheel needs libusb-1.0-0 (apt-get)"
                     % probe.stderr.strip().splitlines()[-1])
    os.environ[VENV_MARK] = "1"
    os.execv(python, [python] + sys.argv)


def run_tool(program, args):
    """(wall seconds, processor seconds, peak resident MB, stdout) of one run of program. GNU time runs it and
    reports its VmHWM: a child forked from this (large) Python process would count the parent's pages too."""
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", program] + args, capture_output=True, text=True)
    wall = time.monotonic() - start
    if r.returncode != 0:
        sys.exit("bench_simplify: %s %s failed: %s" % (program, " ".join(args), r.stderr.strip()))
    kb, user, system = r.stderr.strip().splitlines()[-1].split()
    return wall, float(user) + float(system), int(kb) / 1024.0, r.stdout


def read_ply(path):
    """The binary little-endian PLY ruvidez_mesh writes: (vertices float32 (V, 3), faces int64 (F, 3))."""
    import numpy as np

    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode().splitlines()
    nv = nf = 0
    props = 0
    for line in header:
        words = line.split()
        if words[:2] == ["element", "vertex"]:
            nv = int(words[2])
        elif words[:2] == ["element", "face"]:
            nf = int(words[2])
        elif words[:1] == ["property"] and nf == 0 and words[1] == "float":
            props += 1
    if props != 3:
        sys.exit("bench_simplify: %s has %d vertex properties, expected x y z" % (path, props))
    vertices = np.frombuffer(data, np.float32, 3 * nv, end).reshape(nv, 3).copy()  # aligned, writable
    records = np.frombuffer(data, np.dtype([("n", "u1"), ("v", "<i4", 3)]), nf, end + 12 * nv)
    if nf and not np.all(records["n"] == 3):
        sys.exit("bench_simplify: %s has a face that is not a triangle" % path)
    return vertices, records["v"].astype(np.int64)


def area(vertices, faces):
    import numpy as np

    v = vertices.astype(np.float64)
    a, b, c = v[faces[:, 0]], v[faces[:, 1]], v[faces[:, 2]]
    return 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1)


def edge_figures(faces):
    """(open edges, non-manifold edges): an edge with one face; an edge with more than two faces or two faces
    running one way along it."""
    import numpy as np

    directed = np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]])
    n = int(directed.max()) + 1 if len(directed) else 1
    keys, use = np.unique(directed[:, 0] * n + directed[:, 1], return_counts=True)
    one_way = keys[use > 1]
    one_way = np.minimum(one_way // n, one_way % n) * n + np.maximum(one_way // n, one_way % n)
    undirected, faces_on = np.unique(np.sort(directed, axis=1) @ np.array([n, 1]), return_counts=True)
    bad = np.union1d(undirected[faces_on > 2], one_way)
    return int(np.count_nonzero(faces_on == 1)), len(bad)


def samples(vertices, faces, count, rng):
    """The vertices the faces use and count points drawn uniformly by area on the faces."""
    import numpy as np

    weights = area(vertices, faces)
    pick = rng.choice(len(faces), size=count, p=weights / weights.sum())
    u, v = rng.random(count), rng.random(count)
    flip = u + v > 1
    u[flip], v[flip] = 1 - u[flip], 1 - v[flip]
    p = vertices.astype(np.float64)
    a, b, c = p[faces[pick, 0]], p[faces[pick, 1]], p[faces[pick, 2]]
    on_faces = a + u[:, None] * (b - a) + v[:, None] * (c - a)
    return np.concatenate([p[np.unique(faces)], on_faces]).astype(np.float32)


def distances_to(vertices, faces, points):
    import numpy as np
    import open3d as o3d

    scene = o3d.t.geometry.RaycastingScene()
    scene.add_triangles(o3d.core.Tensor(np.array(vertices, np.float32)),
                        o3d.core.Tensor(np.array(faces, np.uint32)))
    out = np.empty(len(points), np.float32)
    step = 1 << 22
    for i in range(0, len(points), step):
        out[i:i + step] = scene.compute_distance(o3d.core.Tensor(points[i:i + step])).numpy()
    return out


def hausdorff(full, simplified, count, seed):
    """Symmetric Hausdorff distance between two (vertices, faces) meshes, and the mean distance both ways."""
    import numpy as np

    rng = np.random.default_rng(seed)
    to_simplified = distances_to(*simplified, samples(*full, count, rng))
    to_full = distances_to(*full, samples(*simplified, count, rng))
    mean = (to_simplified.sum(dtype=np.float64) + to_full.sum(dtype=np.float64)) / (len(to_simplified) + len(to_full))
    return max(float(to_simplified.max()), float(to_full.max())), float(mean)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=DEFAULT_BUILD)
    parser.add_argument("--n", type=int, default=256)
    parser.add_argument("--niter", type=int, default=32)
    parser.add_argument("--ratios", default="0.5,0.1,0.02")
    parser.add_argument("--samples", type=int, default=2000000)
    parser.add_argument("--dir", default=None, help="scratch directory for the meshes (default: one in /dev/shm)")
    parser.add_argument("--venv", default=os.path.join(tempfile.gettempdir(), "ruvidez_bench_simplify_venv"))
    parser.add_argument("--results", default=None, help="also write the figures to this file")
    args = parser.parse_args()
    in_venv(args.venv)
    import numpy as np
    import open3d as o3d

    mesh_tool = os.path.join(args.build, "bin", "ruvidez_mesh")
    meshopt = os.path.join(args.build, "bin", "ruvidez_meshopt_simplify")
    scratch = tempfile.TemporaryDirectory(dir=args.dir or ("/dev/shm" if os.path.isdir("/dev/shm") else None))
    grid = ["--n", str(args.n), "--niter", str(args.niter)]
    cell = 2.4 / args.n
    lines = []

    def say(text=""):
        print(text, flush=True)
        lines.append(text)

    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    say("# tools/bench/bench_simplify.py " + " ".join(sys.argv[1:]))
    say("# commit %s, %s, open3d %s, load average %.1f" % (commit, time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                                                          o3d.__version__, os.getloadavg()[0]))
    say("# grid %d^3, niter %d, the default map; Hausdorff: open3d RaycastingScene point-to-triangle distances "
        "from every vertex and %d area-uniform samples, both ways" % (args.n, args.niter, args.samples))

    full_path = os.path.join(scratch.name, "full.ply")
    wall, cpu, peak, _ = run_tool(mesh_tool, grid + ["--format", "ply", "--out", full_path])
    full = read_ply(full_path)
    full_area = area(*full).sum()
    say("full mesh: %d faces, %d vertices, area %.6f, %.1f s wall, %.1f s processor, %.0f MB peak resident" %
        (len(full[1]), len(full[0]), full_area, wall, cpu, peak))
    say()
    say("%-16s %6s %11s %8s %12s %9s %11s %9s %8s %12s %8s" %
        ("simplifier", "ratio", "faces", "share", "area change", "open", "non-manif.", "Hausdorff", "cells",
         "seconds", "peak MB"))

    raw_vertices = os.path.join(scratch.name, "v.f32")
    raw_faces = os.path.join(scratch.name, "f.i32")
    full[0].astype("<f4").tofile(raw_vertices)
    full[1].astype("<i4").tofile(raw_faces)
    for ratio in [float(r) for r in args.ratios.split(",")]:
        rows = []
        path = os.path.join(scratch.name, "s%g.ply" % ratio)
        wall, cpu, peak, _ = run_tool(mesh_tool, grid + ["--simplify", repr(ratio), "--out", path])
        rows.append(("OpenMesh slabs", read_ply(path), "%.1f/%.1f" % (wall, cpu), "%.0f" % peak))
        if os.path.exists(meshopt):
            out = os.path.join(scratch.name, "m%g.i32" % ratio)
            _, _, peak, text = run_tool(meshopt, [raw_vertices, raw_faces, repr(ratio), out])
            faces = np.fromfile(out, "<i4").reshape(-1, 3).astype(np.int64)
            used = np.unique(faces)
            renumber = np.full(len(full[0]), -1, np.int64)
            renumber[used] = np.arange(len(used))
            seconds = [line.split()[1] for line in text.splitlines() if line.startswith("seconds")][0]
            rows.append(("meshoptimizer", (full[0][used], renumber[faces]), seconds, "%.0f" % peak))
        for name, mesh, seconds, peak in rows:
            faces = len(mesh[1])
            open_edges, nonmanifold = edge_figures(mesh[1])
            distance, _ = hausdorff(full, mesh, args.samples, 1)
            say("%-16s %6g %11d %8.4f %+12.4f %9d %11d %9.5f %8.2f %12s %8s" %
                (name, ratio, faces, faces / len(full[1]), area(*mesh).sum() / full_area - 1.0, open_edges,
                 nonmanifold, distance, distance / cell, seconds, peak))
    say()
    say("seconds: ruvidez_mesh wall/processor for the whole run (pass, simplification, file); meshoptimizer: "
        "processor seconds of meshopt_simplify alone on the full mesh in memory; peak MB: the run's VmHWM "
        "(meshoptimizer's program holds the whole mesh, read from raw arrays)")
    if args.results:
        with open(args.results, "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
