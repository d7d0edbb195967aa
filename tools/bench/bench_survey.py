#!/usr/bin/python3
"""The survey against the main program, side by side in one run.

    tools/bench/bench_survey.py [--build DIR] [--base DIR] [--threads T] [--niter K] [--n 256,512,1024]
                                [--no-table] [--no-per-cell] [--double N [--repeats R] [--pin CPUS]]

1. The 20 rows of the Hausdorff experiment: build/bin/ruvidez and
   build/bin/ruvidez_survey (its default plan is the same 20 rows), one after
   the other with the same thread count (RUVIDEZ_HOST_THREADS=T). Prints, per
   row, the processor seconds of ruvidez's area pass (its msec column) and of
   the survey's row (its CSV), their ratio, and both areas with their
   difference relative to the survey's, (survey - ruvidez) / survey (the
   survey's area is the exact sum rounded once, the table's a
   single-precision running sum); then both programs' total
   processor time as the kernel reports it for the whole process, and the
   ratio.
   With --base DIR (a build from before a change), also DIR's ruvidez and
   ruvidez_survey in the same run: the survey's whole-process processor time
   against DIR's table's, and whether every row's area (17 digits) is the
   same as DIR's survey gives it.
2. Processor time per cell of the survey at one iteration count on a few
   grids (default niter 32 on 256^3, 512^3, 1024^3), and each grid's figure
   against the first (--no-per-cell skips it).
3. With --double N: the survey of N^3 at niter K in double against float
   (ruvidez_survey --niter K --n N --precision float|double), each run its
   own process, R times, interleaved with DIR's where --base is given, all
   under taskset -c CPUS with --pin; prints every run's whole-process
   processor seconds, each build's medians and its double/float ratio.

A benchmark, not a test: it asserts nothing, and its figures depend on what
else the machine runs (the load average is printed before each part).
"""
import argparse
import csv
import os
import subprocess
import sys
import tempfile


def run(command, threads, pin=None):
    """Runs a program (on the processors `pin` names, with taskset -c, where given); returns its standard output and
    its processor seconds (user + system)."""
    env = dict(os.environ, RUVIDEZ_HOST_THREADS=str(threads))
    if pin:
        command = ["taskset", "-c", pin] + command
    process = subprocess.Popen(command, stdout=subprocess.PIPE, env=env)
    out = process.stdout.read().decode()
    _, status, usage = os.wait4(process.pid, 0)
    process.stdout.close()
    if status != 0:
        sys.exit("bench_survey: %s failed with status %d" % (command[0], status))
    return out, usage.ru_utime + usage.ru_stime


def rows(table):
    """{(niter, N): (msec, area)} of a table."""
    found = {}
    for line in table.splitlines():
        fields = line.split(",")
        if len(fields) == 5 and not line.startswith("#"):
            found[(int(fields[0]), int(fields[1]))] = (float(fields[2]), float(fields[3]))
    return found


def read_csv(path):
    with open(path) as f:
        return {(int(r["niter"]), int(r["n"])): r for r in csv.DictReader(f)}


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "..", "build"))
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--niter", type=int, default=32, help="iteration count of parts 2 and 3")
    parser.add_argument("--n", default="256,512,1024", help="grids of the per-cell part")
    parser.add_argument("--base", help="a build from before a change, measured beside this one")
    parser.add_argument("--no-table", action="store_true", help="skip the 20 rows")
    parser.add_argument("--no-per-cell", action="store_true", help="skip the processor time per cell")
    parser.add_argument("--double", type=int, metavar="N", help="the double survey of N^3 against the float one")
    parser.add_argument("--repeats", type=int, default=3, help="runs of each build and precision in part 3")
    parser.add_argument("--pin", metavar="CPUS", help="taskset -c CPUS for part 3's runs")
    args = parser.parse_args()
    bin_dir = os.path.join(args.build, "bin")
    scratch = tempfile.mkdtemp(prefix="bench_survey.")

    if not args.no_table:
        print("== the 20 rows, %d threads (%s)" % (args.threads, load()))
        table, table_cpu = run([os.path.join(bin_dir, "ruvidez")], args.threads)
        table_csv = os.path.join(scratch, "survey.csv")
        survey, survey_cpu = run([os.path.join(bin_dir, "ruvidez_survey"), "--csv", table_csv], args.threads)
        main_rows = rows(table)
        survey_rows = read_csv(table_csv)
        print("%5s %5s  %12s %12s %6s  %12s %18s %10s" % (
            "niter", "N", "ruvidez cpu", "survey cpu", "ratio", "ruvidez area", "survey area", "difference"))
        for key in sorted(main_rows):
            msec, area = main_rows[key]
            r = survey_rows[key]
            cpu = float(r["processor_seconds"])
            exact = float(r["area"])
            print("%5d %5d  %12.3f %12.3f %6.3f  %12.6g %18.12g %10.2e" % (
                key[0], key[1], msec / 1000, cpu, cpu / (msec / 1000), area, exact, (exact - area) / exact))
        print("whole process, processor seconds: ruvidez %.1f, ruvidez_survey %.1f, ratio %.3f" % (
            table_cpu, survey_cpu, survey_cpu / table_cpu))
        if args.base:
            base_bin = os.path.join(args.base, "bin")
            print("-- the base build %s (%s)" % (args.base, load()))
            _, base_table_cpu = run([os.path.join(base_bin, "ruvidez")], args.threads)
            base_csv = os.path.join(scratch, "base_survey.csv")
            _, base_survey_cpu = run([os.path.join(base_bin, "ruvidez_survey"), "--csv", base_csv], args.threads)
            base_rows = read_csv(base_csv)
            same = [key for key in sorted(base_rows) if base_rows[key]["area"] == survey_rows[key]["area"]]
            print("whole process, processor seconds: base ruvidez %.1f, base ruvidez_survey %.1f" % (
                base_table_cpu, base_survey_cpu))
            print("ruvidez_survey / base ruvidez: %.3f; ruvidez / base ruvidez: %.3f" % (
                survey_cpu / base_table_cpu, table_cpu / base_table_cpu))
            print("survey areas equal to the base survey's, to 17 digits: %d of %d rows" % (len(same), len(base_rows)))
        print()

    if not args.no_per_cell:
        per_cell(args, bin_dir, scratch)
    if args.double:
        double_against_float(args, bin_dir, scratch)


def per_cell(args, bin_dir, scratch):
    grids = [int(n) for n in args.n.split(",")]
    print("== processor time per cell, niter %d, %d threads (%s)" % (args.niter, args.threads, load()))
    per_cell_csv = os.path.join(scratch, "per_cell.csv")
    run([os.path.join(bin_dir, "ruvidez_survey"), "--niter", str(args.niter), "--n", args.n,
         "--csv", per_cell_csv], args.threads)
    measured = read_csv(per_cell_csv)
    first = None
    print("%6s %14s %14s %16s %10s" % ("N", "cells", "cpu seconds", "cpu ns per cell", "vs first"))
    for n in grids:
        r = measured[(args.niter, n)]
        per_cell = float(r["processor_seconds"]) / int(r["cells"]) * 1e9
        first = first or per_cell
        print("%6d %14d %14.2f %16.1f %10.3f" % (n, int(r["cells"]), float(r["processor_seconds"]), per_cell,
                                                 per_cell / first))


def double_against_float(args, bin_dir, scratch):
    builds = [("this", bin_dir)]
    if args.base:
        builds.append(("base", os.path.join(args.base, "bin")))
    print("== double against float, %d^3 niter %d, %d threads%s (%s)" % (
        args.double, args.niter, args.threads, ", taskset -c " + args.pin if args.pin else "", load()))
    seconds = {}
    areas = {}
    print("%6s %6s %8s %12s  %s" % ("run", "build", "precision", "cpu seconds", "load"))
    for repeat in range(args.repeats):
        for name, directory in builds:
            for precision in ("float", "double"):
                out_csv = os.path.join(scratch, "%s_%s.csv" % (name, precision))
                _, cpu = run([os.path.join(directory, "ruvidez_survey"), "--niter", str(args.niter), "--n",
                              str(args.double), "--precision", precision, "--csv", out_csv], args.threads, args.pin)
                seconds.setdefault((name, precision), []).append(cpu)
                areas.setdefault((name, precision), set()).add(read_csv(out_csv)[(args.niter, args.double)]["area"])
                print("%6d %6s %8s %12.2f  %s" % (repeat + 1, name, precision, cpu, load()))
    for name, _ in builds:
        f = sorted(seconds[(name, "float")])[len(seconds[(name, "float")]) // 2]
        d = sorted(seconds[(name, "double")])[len(seconds[(name, "double")]) // 2]
        print("%s build, medians: float %.2f s, double %.2f s, double / float %.3f" % (name, f, d, d / f))
    if args.base:
        for precision in ("float", "double"):
            same = areas[("this", precision)] == areas[("base", precision)] and len(areas[("this", precision)]) == 1
            print("%s area the same as the base build's, to 17 digits: %s" % (precision, "yes" if same else "no"))


if __name__ == "__main__":
    main()
