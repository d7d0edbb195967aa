"""An independent float64 numpy implementation of the level-set function:
both power maps written from their definitions with numpy's own functions
(arccos, arctan2, sin, cos, power), so that it shares no code with the
library's double field. Every orbit is stepped while its norm is not above
the bailout radius (the test is strict), as the library's orbit loop does.
"""
import numpy as np


def _standard(x, y, z, r):
    theta = np.arccos(y / r)
    phi = np.arctan2(x, z)
    rho = np.power(r, 8)
    rs = rho * np.sin(8 * theta)
    return rs * np.sin(8 * phi), rho * np.cos(8 * theta), rs * np.cos(8 * phi)


def _fast(x, y, z, r):
    xx, zz = x * x, z * z
    rho2 = xx + zz
    # Below the smallest normal double the azimuth is 0, as atan2(0, 0) gives it.
    off_axis = rho2 >= np.finfo(np.float64).tiny
    inv = 1.0 / rho2
    cr = np.where(off_axis, (zz - xx) * inv, 1.0)
    ci = np.where(off_axis, ((2 * z) * x) * inv, 0.0)
    ar, ai = y, np.sqrt(rho2)
    for _ in range(3):
        ar, ai = ar * ar - ai * ai, (2 * ar) * ai
    for _ in range(2):
        cr, ci = cr * cr - ci * ci, (2 * cr) * ci
    defined = r > 0
    return (np.where(defined, ai * ci, np.nan), np.where(defined, ar, np.nan), np.where(defined, ai * cr, np.nan))


def field(points, niter, level=2.0, bailout=10.0, fast_power=False):
    p = np.asarray(points, np.float64)
    px, py, pz = p[:, 0].copy(), p[:, 1].copy(), p[:, 2].copy()
    x, y, z = px.copy(), py.copy(), pz.copy()
    step = _fast if fast_power else _standard
    with np.errstate(all="ignore"):
        r = np.sqrt((x * x + y * y) + z * z)
        for _ in range(niter):
            live = ~(r > bailout)
            if not live.any():
                break
            qx, qy, qz = step(x[live], y[live], z[live], r[live])
            x[live], y[live], z[live] = qx + px[live], qy + py[live], qz + pz[live]
            r[live] = np.sqrt((x[live] * x[live] + y[live] * y[live]) + z[live] * z[live])
    return r - level
