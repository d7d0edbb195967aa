#!/usr/bin/python3
"""Host engine benchmark: the same grid and function measured side by side.

    tools/bench/bench_host_engine.py [--n 256] [--niter 64] [--build DIR] [--base DIR]
                                     [--no-kernels] [--table] [--repeat R]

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
samples taken from their mirror images, samples the fill took from the count)
beside their processor time; then the ratios of processor time that say where
we stand: mesh pass over area pass, area pass over numpy + scikit-image and
over numpy + VTK per job (each job computes its own field), and over the base
build. With --repeat R every measurement runs R times, interleaved, and the
medians are printed with the range of processor time (the kernels as written
run once).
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


def median(values):
    v = sorted(values)
    return 0.5 * (v[(len(v) - 1) // 2] + v[len(v) // 2])


def merged(rounds):
    """One row of a job from its rounds: median wall and core, the core's range, the rest from the first round."""
    row = dict(rounds[0])
    for key in ("wall", "core"):
        if key in row:
            row[key] = median([float(r[key]) for r in rounds])
    row["core_min"] = min(float(r["core"]) for r in rounds)
    row["core_max"] = max(float(r["core"]) for r in rounds)
    row["rounds"] = len(rounds)
    return row


def core_text(row):
    if row["rounds"] == 1:
        return "%.2f" % row["core"]
    return "%.2f (%.2f-%.2f)" % (row["core"], row["core_min"], row["core_max"])


def run_tables(builds, repeat):
    """run_table of each build, interleaved, repeat times: per build ([merged row dicts], merged total dict)."""
    runs = [[run_table(build) for build in builds] for _ in range(repeat)]
    merged_runs = []
    for b in range(len(builds)):
        mine = [r[b] for r in runs]
        rows = [merged([run[0][i] for run in mine]) for i in range(len(mine[0][0]))]
        merged_runs.append((rows, merged([run[1] for run in mine])))
    return merged_runs


def print_table(ours, base):
    """Side by side per row: processor seconds of both builds and our engine's counters."""
    print()
    print("the Hausdorff table's area passes (processor seconds per row; counters of this build)")
    head = "%5s %4s %10s %10s %6s %5s %12s %14s %14s %12s %10s %12s"
    print(head % ("niter", "N", "base s", "ours s", "ratio", "same", "samples", "steps made", "steps skipped",
                  "escapes", "cycles", "mirrored"))
    base_rows = {(r["niter"], r["n"]): r for r in (base[0] if base else [])}
    line = "%5s %4s %10.2f %10.2f %6.2f %5s %12s %14s %14s %12s %10s %12s"
    for r in ours[0]:
        b = base_rows.get((r["niter"], r["n"]))
        bc = b["core"] if b else float("nan")
        same = "-"
        if b:
            # Our area to 9 digits, the base's possibly only to the table's 6.
            same = "yes" if "%.6g" % float(r["area"]) == "%.6g" % float(b["area"]) else "NO"
        print(line % (r["niter"], r["n"], bc, r["core"], r["core"] / bc, same, r["points"], r["steps"], r["skipped"],
                      r["escapes"], r["cycles"], r["mirrored"]))
    t = ours[1]
    bt = base[1] if base else None
    btc = bt["core"] if bt else float("nan")
    print(line % ("total", "", btc, t["core"], t["core"] / btc, "", t["points"], t["steps"], t["skipped"],
                  t["escapes"], t["cycles"], t["mirrored"]))
    if t["rounds"] > 1:
        print("processor seconds: medians of %d runs; the whole table: ours %s, base %s" %
              (t["rounds"], core_text(t), core_text(bt) if bt else "-"))
    if bt and bt.get("process"):
        print("(the base total is its whole ruvidez process; its rows are the table's msec column)")
    return t["core"] / btc


def numpy_jobs(n, niter):
    """One round of numpy + scikit-image and numpy + VTK: each job computes the field and meshes it."""
    (f, steps, h), fw, fc = timed(lambda: field(n, niter))

    from skimage import measure

    def skimage_area():
        verts, faces, _, _ = measure.marching_cubes(f, level=0.0, spacing=(h, h, h))
        return measure.mesh_surface_area(verts, faces), len(faces)

    (sk_area, sk_tris), sw, sc = timed(skimage_area)

    import vtk
    from vtk.util import numpy_support

    def vtk_area():
        img = vtk.vtkImageData()
        img.SetDimensions(n + 1, n + 1, n + 1)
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

    def job(wall, core, area, tris):
        return {"wall": wall, "core": core, "steps": steps, "area": area, "triangles": tris}

    return {"numpy_field": job(fw, fc, float("nan"), ""), "numpy_skimage": job(fw + sw, fc + sc, sk_area, sk_tris),
            "numpy_vtk": job(fw + vw, fc + vc, vtk_a, vtk_tris)}


def grid_round(args, first):
    """One round of every job on the grid, ours and the base's passes first: {job: row}, setup, same bits."""
    rows, setup, same = run_ruvidez(args.build, args.n, args.niter, first and not args.no_kernels)
    jobs = {"ours " + k: v for k, v in rows.items()}
    if args.base:
        jobs.update({"base " + k: v for k, v in run_ruvidez(args.base, args.n, args.niter, False)[0].items()})
    jobs["ours fast_area"] = run_ruvidez(args.build, args.n, args.niter, False, fast=True)[0]["engine_area"]
    jobs.update(numpy_jobs(args.n, args.niter))
    return jobs, setup, same


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--n", type=int, default=256)
    ap.add_argument("--niter", type=int, default=64)
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    ap.add_argument("--base", help="a build before the change, measured in the same run")
    ap.add_argument("--no-kernels", action="store_true", help="skip the kernels as written (slow)")
    ap.add_argument("--table", action="store_true", help="also the Hausdorff table's 20 area passes")
    ap.add_argument("--repeat", type=int, default=1, help="rounds of every measurement (medians are printed)")
    args = ap.parse_args()

    load = os.getloadavg()[0]
    rounds = []
    setup, same = "", None
    for i in range(max(1, args.repeat)):
        jobs, s, sm = grid_round(args, i == 0)
        setup, same = (s, sm) if i == 0 else (setup, same)
        rounds.append(jobs)
    jobs = {key: merged([r[key] for r in rounds if key in r]) for key in rounds[0]}

    ours = jobs["ours engine_area"]["wall"]
    names = (("ours engine_area", "ruvidez area pass"), ("ours engine_mesh", "ruvidez mesh pass"),
             ("ours kernels_area", "ruvidez area pass, kernels as written"),
             ("base engine_area", "base build: area pass"), ("base engine_mesh", "base build: mesh pass"),
             ("ours fast_area", "ruvidez area pass, fast power map *"), ("numpy_field", "numpy field (N+1)^3 points"),
             ("numpy_skimage", "numpy + skimage marching_cubes"), ("numpy_vtk", "numpy + VTK vtkFlyingEdges3D"))

    print("grid %d^3, niter %d, level 2, bailout 10; %s" % (args.n, args.niter, setup))
    print("machine: %d cores, load average %.2f at the start (other work on the machine slows every row)"
          % (os.cpu_count(), load))
    if same is not None:
        print("engine and kernels as written: same area bits: %s" % same)
    print("%-38s %9s %8s %22s %14s %12s %11s %10s" %
          ("method", "wall s", "x ours", "core s", "point-iter", "Mpi/s/core", "area", "triangles"))
    for key, name in names:
        if key not in jobs:
            continue
        r = jobs[key]
        st = int(r["steps"])
        rate = st / r["core"] / 1e6 if r["core"] > 0 and st > 0 else float("nan")
        print("%-38s %9.3f %8.2f %22s %14d %12.2f %11.6g %10s" %
              (name, r["wall"], r["wall"] / ours, core_text(r), st, rate, float(r["area"]), r.get("triangles", "")))
    if args.repeat > 1:
        print("wall and core s: medians of %d rounds (core s with its range); the kernels as written ran once."
              % args.repeat)
    print("x ours: wall time over the ruvidez area pass's; point-iter: power-map steps (for the kernels as "
          "written estimated from every 97th cell); Mpi/s/core: million steps per processor second.")
    print("* the opt-in fast power map (ruvidez_mesh --fast-power) computes a slightly different function; "
          "for comparison only.")

    print()
    print("engine counters of our passes, beside their processor time")
    print("%-38s %22s %12s %14s %14s %12s %10s %12s %12s" %
          ("pass", "core s", "samples", "steps made", "steps skipped", "escapes", "cycles", "mirrored", "reused"))
    for key, name in names[:2]:
        r = jobs.get(key, {})
        if "points" in r:
            print("%-38s %22s %12s %14s %14s %12s %10s %12s %12s" %
                  (name, core_text(r), r["points"], r["steps"], r["skipped"], r["escapes"], r["cycles"], r["mirrored"],
                   r["reused"]))
    print("samples: evaluated by the lanes; mirrored: taken from the mirror image (-x, y, z); reused: taken by the "
          "fill from the count; a sample is one of the grid's distinct points.")

    core = {key: r["core"] for key, r in jobs.items()}
    print()
    print("processor time ratios (medians)")
    print("  mesh pass / area pass:                 %.2f (base build: %s)" %
          (core["ours engine_mesh"] / core["ours engine_area"],
           "%.2f" % (core["base engine_mesh"] / core["base engine_area"]) if args.base else "-"))
    print("  area pass / numpy + skimage, per job:  %.2f" % (core["ours engine_area"] / core["numpy_skimage"]))
    print("  area pass / numpy + VTK, per job:      %.2f" % (core["ours engine_area"] / core["numpy_vtk"]))
    if args.base:
        print("  area pass / base build's area pass:    %.2f" % (core["ours engine_area"] / core["base engine_area"]))
        print("  mesh pass / base build's mesh pass:    %.2f" % (core["ours engine_mesh"] / core["base engine_mesh"]))

    if args.table:
        repeat = max(1, args.repeat)
        tables = run_tables([args.build] + ([args.base] if args.base else []), repeat)
        ratio = print_table(tables[0], tables[1] if args.base else None)
        if args.base:
            print("the whole table / the base build's, processor time: %.2f" % ratio)
    return 0


if __name__ == "__main__":
    sys.exit(main())
