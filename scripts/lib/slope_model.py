"""The model of how a dimension estimate's local slopes approach their limit, for hausdorff_report.

The local slopes s of log S against log N (or of a box count) still change
with the grid. The model assumed here is s(N) = D_inf - c*N^(-omega): the
slopes approach D_inf as a power of the grid. It is an assumption, not a
measurement, so every line the report prints from it says so, and the fit
names where it fails: too few slopes for three parameters, increments
between slopes that do not shrink (the model's approach is monotone and
slowing), and omega at the edge of its range or no larger than its error.
"""
import math

MODEL_MIN_SLOPES = 4  # three parameters and one degree of freedom
OMEGA_RANGE = (0.01, 10.0)


def fit_approach(slopes):
    """The model s(N) = D_inf - c*N^(-omega) fitted to local slopes [(N1, N2, s, bound)], each at
    sqrt(N1*N2): a dict with D_inf, c, omega, their standard errors, the largest residual, and
    `fails`, the reasons the model does not hold (empty when it does), and `caveats`, what weakens
    it where it holds; or None with too few slopes.

    For each omega on a fine logarithmic grid the fit is linear in D_inf and c; the omega of the
    least residual is kept, and the errors come from the covariance s^2 (J^T J)^-1 of all three."""
    import numpy

    if len(slopes) < MODEL_MIN_SLOPES:
        return None
    x = numpy.array([math.sqrt(n1 * n2) for n1, n2, _, _ in slopes], dtype=float)
    y = numpy.array([s for _, _, s, _ in slopes], dtype=float)
    best = None

    def search(omegas, best):
        for omega in omegas:
            design = numpy.column_stack([numpy.ones_like(x), -(x ** -omega)])
            coef, _, _, _ = numpy.linalg.lstsq(design, y, rcond=None)
            rss = float(numpy.sum((design @ coef - y) ** 2))
            if best is None or rss < best[0]:
                best = (rss, float(omega), float(coef[0]), float(coef[1]))
        return best

    best = search(numpy.geomspace(OMEGA_RANGE[0], OMEGA_RANGE[1], 2001), best)
    # Then finer about the best, within its neighbours of the coarse grid.
    step = (OMEGA_RANGE[1] / OMEGA_RANGE[0]) ** (1.0 / 2000)
    low, high = max(OMEGA_RANGE[0], best[1] / step), min(OMEGA_RANGE[1], best[1] * step)
    best = search(numpy.geomspace(low, high, 401), best)
    rss, omega, d_inf, c = best
    residuals = y - (d_inf - c * x ** -omega)
    dof = len(slopes) - 3
    jacobian = numpy.column_stack([numpy.ones_like(x), -(x ** -omega), c * numpy.log(x) * x ** -omega])
    fails = []
    errors = (math.nan, math.nan, math.nan)
    try:
        covariance = numpy.linalg.inv(jacobian.T @ jacobian) * (rss / dof)
        errors = tuple(math.sqrt(max(0.0, float(covariance[k, k]))) for k in range(3))
    except numpy.linalg.LinAlgError:
        fails.append("the fit's covariance is singular: its errors are unknown")
    increments = numpy.diff(y)
    if numpy.any(numpy.abs(increments[1:]) >= numpy.abs(increments[:-1])):
        fails.append(
            "the increments between slopes (%s) do not shrink, as the model's approach needs"
            % ", ".join("%+.4f" % d for d in increments)
        )
    if not OMEGA_RANGE[0] * 1.01 < omega < OMEGA_RANGE[1] / 1.01:
        fails.append("omega is unconstrained: its best value lies at the edge of %g..%g" % OMEGA_RANGE)
    elif not errors[2] < omega:
        fails.append("omega is unconstrained: its error (%.2g) is as large as itself" % errors[2])
    caveats = []
    largest = float(numpy.max(numpy.abs(residuals)))
    bound = max(b for _, _, _, b in slopes)
    if largest > bound + 1e-12:  # beyond the fit's own rounding
        caveats.append(
            "its residuals (up to %.1e) exceed the slopes' bounds (%.1e): it does not describe them"
            " to their precision" % (largest, bound)
        )
    if dof == 1:
        caveats.append("one degree of freedom: its errors rest on a single residual")
    return dict(d_inf=d_inf, c=c, omega=omega, errors=errors, residual=largest, fails=fails, caveats=caveats)


def model_lines(name, slopes):
    """The report's lines on the model fitted to one estimator's local slopes."""
    fit = fit_approach(slopes)
    if fit is None:
        return [
            "  model s(N) = D_inf - c*N^(-omega) (%s): not fitted, %d local slopes are too few for three"
            " parameters and a degree of freedom (needs %d)" % (name, len(slopes), MODEL_MIN_SLOPES)
        ]
    e = fit["errors"]
    lines = [
        "  model s(N) = D_inf - c*N^(-omega) (%s), an assumption fitted to the local slopes, not a measurement:"
        % name,
        "    D_inf %.4f +- %.4f, c %.4g +- %.2g, omega %.3f +- %.3f (standard errors of the fit)"
        % (fit["d_inf"], e[0], fit["c"], e[1], fit["omega"], e[2]),
    ]
    lines.extend("    where it fails: %s" % why for why in fit["fails"])
    lines.extend("    caveat: %s" % why for why in fit["caveats"])
    return lines
