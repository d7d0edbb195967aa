#!/usr/bin/python3
"""Host engine benchmark: the same grid and function measured side by side.

    tools/bench/bench_host_engine.py [--n 256] [--niter 64] [--build DIR] [--no-kernels]

Measures, on the Hausdorff experiment's box [-1.2, 1.2]^3 with level 2 and
bailout 10:
  - ruvidez's area pass and mesh pass (the host engine), and the area pass
    with the kernels as written, on the same worker pool (build/bin/ruvidez_bench);
  - numpy evaluating the same level-set function in float32 on the (N+1)^3
    grid points (points that escape leave the arrays, so each iterates only
    as long as the function does), then scikit-image's marching_cubes and
    mesh_surface_area, and VTK's vtkFlyingEdges3D and vtkMassProperties on
    that field.
The area pass with the opt-in fast power map is listed too, for comparison
(a slightly different function). Prints one table: wall seconds, the ratio of each wall time to our area
pass, processor seconds, point-iterations (power-map steps) and
point-iterations per second per core (steps / processor seconds), and the
area each method finds. Our mesher samples 15 points a cell (5 distinct),
marching cubes one, so the methods do not evaluate the same number of
points; the last columns show both. The origin is a grid point for even N,
where the function is NaN; numpy's field gets -1 there (inside) so that the
meshers accept it.

A benchmark, not a test: it asserts nothing and its figures depend on the
machine and on what else runs on it (the load average is printed).
"""
import argparse
import os
import subprocess
import sys
import time

import numpy as np


def field(n, niter, level=2.0, bailout=10.0):
    """main_function in float32 on the grid points, as mtgetcube places them."""
    f32 = np.float32
    h = (f32(1.2) - f32(-1.2)) / f32(n)
    c = f32(-1.2) + np.arange(n + 1, dtype=f32) * h
    px, py, pz = [a.ravel() for a in np.meshgrid(c, c, c, indexing="ij")]
    x, y, z = px.copy(), py.copy(), pz.copy()
    out = np.empty_like(px)
    idx = np.arange(px.size)
    steps = 0
    with np.errstate(invalid="ignore", divide="ignore", over="ignore"):
        for _ in range(niter):
            r = np.sqrt(x * x + y * y + z * z)
            esc = r > f32(bailout)
            if esc.any():
                out[idx[esc]] = r[esc] - f32(level)
                keep = ~esc
                idx, x, y, z, r = idx[keep], x[keep], y[keep], z[keep], r[keep]
            if idx.size == 0:
                break
            theta = np.arccos(y / r)
            phi = np.arctan2(x, z)
            rho = r ** f32(8)
            rs = rho * np.sin(f32(8) * theta)
            x = rs * np.sin(f32(8) * phi) + px[idx]
            y = rho * np.cos(f32(8) * theta) + py[idx]
            z = rs * np.cos(f32(8) * phi) + pz[idx]
            steps += idx.size
        out[idx] = np.sqrt(x * x + y * y + z * z) - f32(level)
    out = np.where(np.isnan(out), f32(-1), out)
    return out.reshape(n + 1, n + 1, n + 1), steps, float(h)


def timed(body):
    w0, c0 = time.perf_counter(), time.process_time()
    result = body()
    return result, time.perf_counter() - w0, time.process_time() - c0


def run_ruvidez(build, n, niter, kernels, fast=False):
    cmd = [os.path.join(build, "bin", "ruvidez_bench"), "--n", str(n), "--niter", str(niter)]
    if kernels:
        cmd.append("--kernels")
    if fast:
        cmd.append("--fast-power")
    text = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    rows, setup, same = {}, "", None
    for line in text.splitlines():
        words = line.split()
        if len(words) < 2 or words[0] != "bench":
            continue
        if words[1] == "setup":
            setup = " ".join(words[2:])
        elif words[1] == "same_bits":
            same = words[2]
        else:
            kv = dict(zip(words[2::2], words[3::2]))
            rows[words[1]] = kv
    return rows, setup, same


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--n", type=int, default=256)
    ap.add_argument("--niter", type=int, default=64)
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    ap.add_argument("--no-kernels", action="store_true", help="skip the kernels as written (slow)")
    args = ap.parse_args()

    load = os.getloadavg()[0]
    rows, setup, same = run_ruvidez(args.build, args.n, args.niter, not args.no_kernels)
    fast_rows, _, _ = run_ruvidez(args.build, args.n, args.niter, False, fast=True)

    (f, steps, h), fw, fc = timed(lambda: field(args.n, args.niter))

    from skimage import measure

    def skimage_area():
        verts, faces, _, _ = measure.marching_cubes(f, level=0.0, spacing=(h, h, h))
        return measure.mesh_surface_area(verts, faces), len(faces)

    (sk_area, sk_tris), sw, sc = timed(skimage_area)

    import vtk
    from vtk.util import numpy_support

    def vtk_area():
        img = vtk.vtkImageData()
        img.SetDimensions(args.n + 1, args.n + 1, args.n + 1)
        img.SetSpacing(h, h, h)
        img.SetOrigin(-1.2, -1.2, -1.2)
        img.GetPointData().SetScalars(numpy_support.numpy_to_vtk(f.ravel(order="F"), deep=1))
        fe = vtk.vtkFlyingEdges3D()
        fe.SetInputData(img)
        fe.SetValue(0, 0.0)
        fe.ComputeNormalsOff()
        fe.ComputeGradientsOff()
        mp = vtk.vtkMassProperties()
        mp.SetInputConnection(fe.GetOutputPort())
        mp.Update()
        return mp.GetSurfaceArea(), fe.GetOutput().GetNumberOfPolys()

    (vtk_a, vtk_tris), vw, vc = timed(vtk_area)

    ours = float(rows["engine_area"]["wall"])
    table = []

    def add(name, wall, core, st, area, tris=""):
        rate = st / core / 1e6 if core > 0 and st > 0 else float("nan")
        table.append((name, wall, wall / ours, core, st, rate, area, tris))

    for key, name in (("engine_area", "ruvidez area pass"), ("engine_mesh", "ruvidez mesh pass"),
                      ("kernels_area", "ruvidez area pass, kernels as written")):
        if key in rows:
            r = rows[key]
            add(name, float(r["wall"]), float(r["core"]), int(r["steps"]), float(r["area"]), r.get("triangles", ""))
    r = fast_rows["engine_area"]
    add("ruvidez area pass, fast power map *", float(r["wall"]), float(r["core"]), int(r["steps"]), float(r["area"]))
    add("numpy field (N+1)^3 points", fw, fc, steps, float("nan"))
    add("numpy + skimage marching_cubes", fw + sw, fc + sc, steps, sk_area, sk_tris)
    add("numpy + VTK vtkFlyingEdges3D", fw + vw, fc + vc, steps, vtk_a, vtk_tris)

    print("grid %d^3, niter %d, level 2, bailout 10; %s" % (args.n, args.niter, setup))
    print("machine: %d cores, load average %.2f at the start (other work on the machine slows every row)"
          % (os.cpu_count(), load))
    if same is not None:
        print("engine and kernels as written: same area bits: %s" % same)
    print("%-38s %9s %8s %9s %14s %12s %11s %10s" %
          ("method", "wall s", "x ours", "core s", "point-iter", "Mpi/s/core", "area", "triangles"))
    for name, wall, ratio, core, st, rate, area, tris in table:
        print("%-38s %9.3f %8.2f %9.2f %14d %12.2f %11.6g %10s" % (name, wall, ratio, core, st, rate, area, tris))
    print("x ours: wall time over the ruvidez area pass's; point-iter: power-map steps (for the kernels as "
          "written estimated from every 97th cell); Mpi/s/core: million steps per processor second.")
    print("* the opt-in fast power map (ruvidez_mesh --fast-power) computes a slightly different function; "
          "for comparison only.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
