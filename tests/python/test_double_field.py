"""ruvidez.field(precision="double") against an independent numpy float64
implementation of the map (double_map.py).

The fast map uses only +, -, *, / and sqrt, each correctly rounded in both,
so the two agree bit for bit at every count. The standard map goes through
acos, atan2, sin, cos and x^8, where SLEEF (within 1 ulp) and the C library
numpy calls (below 1 ulp) may round differently by an ulp or two; one step
then differs by a few ulp of the iterate, and every further step amplifies
that by the map's stretching, so the bound is checked where it is still a
few ulp: after one step within 16 units of 2^-52 of the norm, after two
within 512, measured on 100000 points. Further on the two orbits part where
the fractal is sensitive, as any two correct double evaluations do.
"""
import numpy as np
import pytest

import double_map
from conftest import assert_plain_array

EPS = np.finfo(np.float64).eps


def sample_points():
    rng = np.random.default_rng(2025)
    points = rng.uniform(-1.3, 1.3, size=(100000, 3))
    # The origin (a NaN orbit), the polar axis, points at the bailout radius
    # (the test is strict: they are stepped once more) and just inside and outside it.
    edges = [[0, 0, 0], [0, 0.5, 0], [0, -0.7, 0], [1e-300, 0, 0], [0, 10, 0], [6, 8, 0], [0, 0, -10],
             [0, 10 - 2e-15, 0], [0, 10 + 2e-15, 0], [-6, 0, 8]]
    return np.concatenate([np.array(edges, np.float64), points])


def test_fast_map_is_numpy_bit_for_bit_at_every_count(ruvidez):
    points = sample_points()
    for niter in (0, 1, 2, 8, 64):
        for level, bailout in ((2.0, 10.0), (0.3, 1.5)):
            got = ruvidez.field(points, niter=niter, level=level, bailout=bailout, fast_power=True,
                                precision="double")
            assert_plain_array(got, np.float64, (len(points),))
            want = double_map.field(points, niter, level, bailout, fast_power=True)
            assert np.array_equal(got.view(np.uint64), want.view(np.uint64)), (niter, level, bailout)


def test_standard_map_is_numpy_within_a_few_ulp_of_the_norm(ruvidez):
    points = sample_points()
    for niter, bound in ((0, 0), (1, 16), (2, 512)):
        got = ruvidez.field(points, niter=niter, precision="double")
        want = double_map.field(points, niter)
        assert np.array_equal(np.isnan(got), np.isnan(want)), niter
        ok = ~np.isnan(want)
        # In units of 2^-52 of the norm |value + level|: the value itself may cancel to near 0.
        err = np.abs(got[ok] - want[ok]) / (np.abs(want[ok]) + 2.0) / EPS
        assert err.max() <= bound, (niter, err.max())
    # The origin's orbit is NaN and the points at the bailout radius stepped once.
    got = ruvidez.field(points[:10], niter=3, precision="double")
    assert np.isnan(got[0])
    assert np.all(got[4:7] > 100), got[4:7]
    assert got[7] > 100 and got[8] == pytest.approx(8.0, abs=1e-14)


def test_double_field_is_not_the_float_field_widened(ruvidez):
    # At one step the float field is off by float rounding (about 1e-7 of the
    # norm), the double field by double rounding: a double path that rounded
    # through float anywhere would fail the bound.
    points = sample_points()[10:2010]
    want = double_map.field(points, 1)
    single = ruvidez.field(points, niter=1).astype(np.float64)
    double = ruvidez.field(points, niter=1, precision="double")
    assert np.median(np.abs(single - want)) > 1e-9
    assert np.max(np.abs(double - want) / (np.abs(want) + 2.0)) < 16 * EPS


def test_double_field_takes_float32_points_and_checks_its_arguments(ruvidez):
    points = sample_points()[:500]
    narrow = points.astype(np.float32)
    assert np.array_equal(ruvidez.field(narrow, niter=8, precision="double").view(np.uint64),
                          ruvidez.field(narrow.astype(np.float64), niter=8, precision="double").view(np.uint64))
    strided = np.asfortranarray(points)
    assert np.array_equal(ruvidez.field(strided, niter=8, precision="double").view(np.uint64),
                          ruvidez.field(points, niter=8, precision="double").view(np.uint64))
    assert ruvidez.field(np.zeros((0, 3)), precision="double").shape == (0,)
    for fast in (False, True):
        plain = ruvidez.field(points, niter=64, fast_power=fast, accelerated=False, precision="double")
        assert np.array_equal(ruvidez.field(points, niter=64, fast_power=fast, precision="double").view(np.uint64),
                              plain.view(np.uint64))
    # The level and bailout are doubles: a level that float32 would round moves the value.
    level, bailout = 2.0 + 1e-12, 10.0 - 1e-12
    got = ruvidez.field(points, niter=4, level=level, bailout=bailout, fast_power=True, precision="double")
    want = double_map.field(points, 4, level, bailout, fast_power=True)
    assert np.array_equal(got.view(np.uint64), want.view(np.uint64))
    rounded = double_map.field(points, 4, float(np.float32(level)), float(np.float32(bailout)), fast_power=True)
    assert not np.array_equal(got.view(np.uint64), rounded.view(np.uint64))
    with pytest.raises(ValueError, match="precision"):
        ruvidez.field(points, precision="half")
    with pytest.raises(TypeError):
        ruvidez.field(points.astype(np.int64), precision="double")
    with pytest.raises(ValueError):
        ruvidez.field(points[:, :2], precision="double")
    with pytest.raises(ValueError):
        ruvidez.field(points, niter=-1, precision="double")
    with pytest.raises(ValueError):
        ruvidez.field(points, bailout=float("inf"), precision="double")


def test_double_field_has_the_same_bits_on_one_thread_and_on_the_sets_without_lanes(ruvidez):
    # The AVX-512 double lanes spread over every worker, against one worker
    # and against the kernel path of the SSE2 set (no double lanes there;
    # the portable set is its family and gives the same bits).
    import hashlib
    import os
    import subprocess
    import sys

    points = sample_points()[:30000]
    script = ("import sys, hashlib, numpy as np, ruvidez\n"
              "p = np.frombuffer(sys.stdin.buffer.read(), np.float64).reshape(-1, 3)\n"
              "print(hashlib.sha256(b''.join(ruvidez.field(p, niter=64, fast_power=f, precision='double').tobytes()"
              " for f in (False, True))).hexdigest())\n")

    def digest(env):
        r = subprocess.run([sys.executable, "-c", script], input=points.tobytes(), capture_output=True,
                           env={**os.environ, **env}, check=True)
        return r.stdout.decode().strip()

    here = hashlib.sha256(b"".join(ruvidez.field(points, niter=64, fast_power=f, precision="double").tobytes()
                                   for f in (False, True))).hexdigest()
    assert digest({"RUVIDEZ_HOST_THREADS": "1"}) == here
    assert digest({"RUVIDEZ_HOST_ISA": "sse2"}) == digest({"RUVIDEZ_HOST_ISA": "portable"})
