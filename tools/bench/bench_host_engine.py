#!/usr/bin/python3
"""Host engine benchmark: the same grid and function measured side by side.

    tools/bench/bench_host_engine.py [--n 256] [--niter 64] [--build DIR] [--base DIR]
                                     [--no-kernels] [--table]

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
(a slightly different function). With --base, the area and mesh passes of
another build (the build before a change) are measured in the same run.
Prints one table: wall seconds, the ratio of each wall time to our area
pass, processor seconds, point-iterations (power-map steps) and
point-iterations per second per core (steps / processor seconds), and the
area each method finds; then the engine's counters for our passes (samples
evaluated, steps skipped by the cycle skip, escapes, periodic orbits,
samples taken from their mirror images, samples the fill took from the count).
With --table it also runs the area pass on the Hausdorff table's 20 grids
(ruvidez_bench --table) and, with --base, the base build's table (its
ruvidez_bench --table, or build/bin/ruvidez whose msec column is processor
time when its bench has no --table), and prints processor seconds per row
side by side with the counters. Our mesher samples 15 points a cell (5 distinct),
marching cubes one, so the methods do not evaluate the same number of
points; the last columns show both. The origin is a grid point for even N,
where the function is NaN; numpy's field gets -1 there (inside) so that the
meshers accept it.

A benchmark, not a test: it asserts nothing and its figures depend on the
machine and on what else runs on it (the load average is printed).
"""
import argparse
import os
import resource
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


def parse_bench(text):
    rows, table, setup, same = {}, [], "", None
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
            if words[1] == "table_row":
                table.append(kv)
            else:
                rows[words[1]] = kv
    return rows, table, setup, same


def run_ruvidez(build, n, niter, kernels, fast=False):
    cmd = [os.path.join(build, "bin", "ruvidez_bench"), "--n", str(n), "--niter", str(niter)]
    if kernels:
        cmd.append("--kernels")
    if fast:
        cmd.append("--fast-power")
    text = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    rows, _, setup, same = parse_bench(text)
    return rows, setup, same


def run_table(build):
    """The Hausdorff table's area passes: ([row dicts], total dict or None)."""
    bench = os.path.join(build, "bin", "ruvidez_bench")
    done = subprocess.run([bench, "--table"], capture_output=True, text=True)
    if done.returncode == 0:
        rows, table, _, _ = parse_bench(done.stdout)
        return table, rows.get("table_total")
    # A build whose bench has no --table: its Hausdorff program, whose msec column is processor time.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    text = subprocess.run([os.path.join(build, "bin", "ruvidez")], check=True, capture_output=True,
                          text=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    table = []
    for line in text.splitlines():
        f = line.split(",")
        if len(f) == 5:
            table.append({"niter": f[0], "n": f[1], "core": str(float(f[2]) / 1000.0), "area": f[3]})
    core = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return table, {"core": str(core), "process": "yes"}


def print_table(ours, base):
    """Side by side per row: processor seconds of both builds and our engine's counters."""
    print()
    print("the Hausdorff table's area passes (processor seconds per row; counters of this build)")
    print("%5s %4s %10s %10s %6s %5s %14s %14s %10s %12s" %
          ("niter", "N", "base s", "ours s", "ratio", "same", "point-iter", "skipped", "cycles", "mirrored"))
    base_rows = {(r["niter"], r["n"]): r for r in (base[0] if base else [])}
    for r in ours[0]:
        b = base_rows.get((r["niter"], r["n"]))
        bc = float(b["core"]) if b else float("nan")
        oc = float(r["core"])
        same = "-"
        if b:
            # Our area to 9 digits, the base's possibly only to the table's 6.
            same = "yes" if "%.6g" % float(r["area"]) == "%.6g" % float(b["area"]) else "NO"
        print("%5s %4s %10.2f %10.2f %6.2f %5s %14s %14s %10s %12s" %
              (r["niter"], r["n"], bc, oc, oc / bc if b else float("nan"), same, r["steps"], r["skipped"],
               r["cycles"], r["mirrored"]))
    t = ours[1]
    bt = base[1] if base else None
    btc = float(bt["core"]) if bt else float("nan")
    print("%5s %4s %10.2f %10.2f %6.2f %5s %14s %14s %10s %12s" %
          ("total", "", btc, float(t["core"]), float(t["core"]) / btc if bt else float("nan"), "", t["steps"],
           t["skipped"], t["cycles"], t["mirrored"]))
    if bt and bt.get("process"):
        print("(the base total is its whole ruvidez process; its rows are the table's msec column)")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--n", type=int, default=256)
    ap.add_argument("--niter", type=int, default=64)
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    ap.add_argument("--base", help="a build before the change, measured in the same run")
    ap.add_argument("--no-kernels", action="store_true", help="skip the kernels as written (slow)")
    ap.add_argument("--table", action="store_true", help="also the Hausdorff table's 20 area passes")
    args = ap.parse_args()

    load = os.getloadavg()[0]
    rows, setup, same = run_ruvidez(args.build, args.n, args.niter, not args.no_kernels)
    base_rows = run_ruvidez(args.base, args.n, args.niter, False)[0] if args.base else {}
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
    for key, name in (("engine_area", "base build: area pass"), ("engine_mesh", "base build: mesh pass")):
        if key in base_rows:
            r = base_rows[key]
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
    if "engine_mesh" in rows:
        print("mesh pass / area pass, processor time: %.2f (base build: %s)" %
              (float(rows["engine_mesh"]["core"]) / float(rows["engine_area"]["core"]),
               "%.2f" % (float(base_rows["engine_mesh"]["core"]) / float(base_rows["engine_area"]["core"]))
               if "engine_mesh" in base_rows else "-"))

    print()
    print("engine counters of our passes")
    print("%-38s %12s %14s %14s %12s %10s %12s %12s" %
          ("pass", "samples", "steps made", "steps skipped", "escapes", "cycles", "mirrored", "reused"))
    for key, name in (("engine_area", "ruvidez area pass"), ("engine_mesh", "ruvidez mesh pass")):
        r = rows.get(key, {})
        if "points" in r:
            print("%-38s %12s %14s %14s %12s %10s %12s %12s" %
                  (name, r["points"], r["steps"], r["skipped"], r["escapes"], r["cycles"], r["mirrored"],
                   r["reused"]))
    print("samples: evaluated by the lanes; mirrored: taken from the mirror image (-x, y, z); reused: taken by the "
          "fill from the count; a sample is one of the grid's distinct points.")

    if args.table:
        ours = run_table(args.build)
        base = run_table(args.base) if args.base else None
        print_table(ours, base)
    return 0


if __name__ == "__main__":
    sys.exit(main())
