"""The level set of the power-8 fractal: its area, its mesh and the function itself.

A grid is ``n`` cells along every axis (or ``n = (nx, ny, nz)``) over the box
``[lower, upper]``; the surface is where the last iterate's norm of the power-8
map equals ``level``, after at most ``niter`` steps that stop once the norm
exceeds ``bailout``. ``niter = 0`` gives the sphere of radius ``level`` about
the origin.

Conventions, next to ``skimage.measure.marching_cubes``: vertices are in world
coordinates (the box's), not in index units; every cell is cut into
tetrahedra over 15 samples (its 8 corners, 6 face centres and its centre), so
the mesh is finer than marching cubes' on the same ``n`` and their areas at
the same ``n`` are not comparable.

The passes can be interrupted: Ctrl-C (SIGINT) stops ``area``, ``mesh`` and
``survey`` within a plane of cells and raises ``KeyboardInterrupt``. With
``progress=True`` they show a bar on standard error (tqdm's when tqdm is
installed, otherwise one plain line); a callable ``progress(done, total)``
hears the cells done of the call's total instead. Without ``progress``
nothing is printed.
"""
import numbers
import os
import sys
import time
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt

from . import _core

from typing import Literal

__all__ = ["area", "mesh", "field", "survey", "write_ply", "device_present", "backend", "__version__"]

__version__: str = _core.__version__

#: "host" (the CPU engine) or "cuda", the backend the package was built for.
backend: str = _core.backend

Number = Union[int, float, np.integer, np.floating]
Integer = Union[int, np.integer]
GridSize = Union[Integer, Tuple[Integer, Integer, Integer], Sequence[Integer]]
Point = Union[Tuple[Number, Number, Number], Sequence[Number]]
Progress = Union[None, bool, Callable[[int, int], object]]
FloatArray = npt.NDArray[np.float32]
IntArray = npt.NDArray[np.int32]
SurveyRow = Dict[str, Union[int, float]]
Report = Callable[[int, int], object]
T = TypeVar("T")

LOWER: Tuple[float, float, float] = (-1.2, -1.2, -1.2)
UPPER: Tuple[float, float, float] = (1.2, 1.2, 1.2)


class _StderrLine:
    """A progress line on standard error, redrawn at most five times a second."""

    def __init__(self, label: str) -> None:
        self.label = label
        self.shown = -1.0
        self.drawn = False

    def __call__(self, done: int, total: int) -> None:
        now = time.monotonic()
        if done < total and now - self.shown < 0.2:
            return
        self.shown = now
        percent = 100.0 * done / total if total > 0 else 100.0
        sys.stderr.write("\r%s: %5.1f%% of %d cells" % (self.label, percent, total))
        sys.stderr.flush()
        self.drawn = True

    def close(self) -> None:
        if self.drawn:
            sys.stderr.write("\n")
            sys.stderr.flush()


class _TqdmBar:
    """tqdm's bar, fed the cells done so far."""

    def __init__(self, label: str, tqdm: Callable[..., object]) -> None:
        self.tqdm = tqdm
        self.label = label
        self.bar: Any = None

    def __call__(self, done: int, total: int) -> None:
        if self.bar is None:
            self.bar = self.tqdm(total=total, desc=self.label, unit="cell", unit_scale=True, leave=False)
        self.bar.update(done - self.bar.n)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def _bar(label: str) -> Union[_StderrLine, _TqdmBar]:
    try:
        from tqdm.auto import tqdm  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        return _StderrLine(label)
    return _TqdmBar(label, tqdm)


def _run(label: str, progress: Progress, call: Callable[[Optional[Report]], T]) -> T:
    """Runs call(report) with the callable that progress asks for."""
    if progress is None or progress is False:
        return call(None)
    if progress is True:
        bar = _bar(label)
        try:
            return call(bar)
        finally:
            bar.close()
    if not callable(progress):
        raise TypeError("progress must be None, True, False or a callable (done, total)")
    return call(progress)


def _in_double(precision: str) -> bool:
    """Whether precision names double; ValueError for anything but 'float' or 'double'."""
    if precision not in ("float", "double"):
        raise ValueError(f"precision must be 'float' or 'double', not {precision!r}")
    return precision == "double"


def area(
    n: GridSize = 64,
    *,
    niter: Integer = 64,
    level: Number = 2.0,
    bailout: Number = 10.0,
    lower: Point = LOWER,
    upper: Point = UPPER,
    fast_power: bool = False,
    progress: Progress = None,
    precision: Literal["float", "double"] = "float",
) -> float:
    """The area pass: the summed area of the mesh's triangles, the float32 number
    that ``ruvidez_mesh --area-only`` prints, as a Python float.

    fast_power=True uses the transcendental-free power map (several times
    faster, areas differ by rounding).

    precision="double" runs the whole pass in double precision instead, as
    ``ruvidez_survey --precision double`` does: the double field at double
    sample points, cut points and triangle areas in double, their exact sum
    rounded once (the survey's area of that grid, bit for bit).
    """
    in_double = _in_double(precision)
    core_area = _core.area_double if in_double else _core.area
    return _run(
        "ruvidez.area",
        progress,
        lambda report: core_area(n, niter, level, bailout, lower, upper, bool(fast_power), report, True),
    )


@overload
def mesh(
    n: GridSize = ...,
    *,
    niter: Integer = ...,
    level: Number = ...,
    bailout: Number = ...,
    lower: Point = ...,
    upper: Point = ...,
    fast_power: bool = ...,
    soup: Literal[False] = ...,
    normals: Literal[False] = ...,
    simplify: Optional[float] = ...,
    progress: Progress = ...,
) -> Tuple[FloatArray, IntArray]: ...


@overload
def mesh(
    n: GridSize = ...,
    *,
    niter: Integer = ...,
    level: Number = ...,
    bailout: Number = ...,
    lower: Point = ...,
    upper: Point = ...,
    fast_power: bool = ...,
    soup: Literal[False] = ...,
    normals: Literal[True],
    simplify: Optional[float] = ...,
    progress: Progress = ...,
) -> Tuple[FloatArray, IntArray, FloatArray]: ...


@overload
def mesh(
    n: GridSize = ...,
    *,
    niter: Integer = ...,
    level: Number = ...,
    bailout: Number = ...,
    lower: Point = ...,
    upper: Point = ...,
    fast_power: bool = ...,
    soup: Literal[True],
    normals: Literal[False] = ...,
    progress: Progress = ...,
) -> FloatArray: ...


def mesh(
    n: GridSize = 64,
    *,
    niter: Integer = 64,
    level: Number = 2.0,
    bailout: Number = 10.0,
    lower: Point = LOWER,
    upper: Point = UPPER,
    fast_power: bool = False,
    soup: bool = False,
    normals: bool = False,
    simplify: Optional[float] = None,
    progress: Progress = None,
) -> Union[Tuple[FloatArray, IntArray], Tuple[FloatArray, IntArray, FloatArray], FloatArray]:
    """The mesh as (vertices, faces): float32 (V, 3) in world coordinates and
    int32 (F, 3), every vertex shared by the faces around it and each face's
    normal (right-hand rule) pointing outwards, towards larger function
    values. The mesh is closed wherever the surface stays inside the box,
    with no zero-area face and no two vertices at one position.

    normals=True returns (vertices, faces, normals): float32 (V, 3) unit
    vectors, at each vertex the sum of its faces' normals weighted by their
    areas, pointing outwards (a vertex whose faces have no area gets 0).

    soup=True returns instead the mesh pass's triangle buffer as float32
    (F, 3, 3), exactly as the mesh pass writes it (the ASCII STL's triangles;
    the mesh keeps its cuts off the lattice points, and counts samples at the
    level as above it).

    simplify=RATIO (0 < RATIO <= 1) returns the mesh simplified to about
    RATIO times its faces (OpenMesh's decimater, slab by slab of at most 64
    planes of cells or about a million faces as the pass makes the mesh, the
    slab borders kept): still closed,
    oriented and manifold, with no zero-area face, every vertex one of the
    full mesh's; as ``ruvidez_mesh --simplify``.

    Unlike ``skimage.measure.marching_cubes``: world coordinates, not index
    units; and 15 samples a cell (corners, face centres, centre), so the area
    is not comparable with marching cubes' at the same n.
    """
    if soup and normals:
        raise ValueError("normals=True gives an indexed mesh's normals; a soup (soup=True) has none")
    ratio = 0.0
    if simplify is not None:
        if soup:
            raise ValueError("simplify gives a simplified indexed mesh; a soup (soup=True) is the mesh pass's own")
        if isinstance(simplify, bool) or not isinstance(simplify, numbers.Real) or not 0.0 < float(simplify) <= 1.0:
            raise ValueError(f"simplify must be a ratio above 0 and at most 1, not {simplify!r}")
        ratio = float(simplify)
    result = _run(
        "ruvidez.mesh",
        progress,
        lambda report: _core.mesh(
            n, niter, level, bailout, lower, upper, bool(fast_power), bool(soup), ratio, report, True
        ),
    )
    if soup:
        triangles: FloatArray = result
        return triangles
    vertices: FloatArray = result[0]
    faces: IntArray = result[1]
    if not normals:
        return vertices, faces
    return vertices, faces, vertex_normals(vertices, faces)


def vertex_normals(vertices: FloatArray, faces: IntArray) -> FloatArray:
    """Unit normals at the vertices: each the sum of its faces' cross products
    (twice their areas times their unit normals), in double precision, then
    rounded to float32. A vertex whose faces have no area gets 0."""
    v = np.asarray(vertices, dtype=np.float64)
    f = np.asarray(faces, dtype=np.intp)
    a, b, c = v[f[:, 0]], v[f[:, 1]], v[f[:, 2]]
    weighted = np.cross(b - a, c - a)
    sums = np.zeros_like(v)
    for corner in range(3):
        np.add.at(sums, f[:, corner], weighted)
    length = np.linalg.norm(sums, axis=1, keepdims=True)
    unit = np.divide(sums, length, out=np.zeros_like(sums), where=length > 0)
    return np.ascontiguousarray(unit, dtype=np.float32)


@overload
def field(
    points: npt.ArrayLike,
    *,
    niter: Integer = ...,
    level: Number = ...,
    bailout: Number = ...,
    fast_power: bool = ...,
    accelerated: bool = ...,
    precision: Literal["float"] = ...,
) -> FloatArray: ...


@overload
def field(
    points: npt.ArrayLike,
    *,
    niter: Integer = ...,
    level: Number = ...,
    bailout: Number = ...,
    fast_power: bool = ...,
    accelerated: bool = ...,
    precision: Literal["double"],
) -> "npt.NDArray[np.float64]": ...


def field(
    points: npt.ArrayLike,
    *,
    niter: Integer = 64,
    level: Number = 2.0,
    bailout: Number = 10.0,
    fast_power: bool = False,
    accelerated: bool = True,
    precision: str = "float",
) -> Union[FloatArray, "npt.NDArray[np.float64]"]:
    """The level-set function (|last iterate| - level) at an (M, 3) numpy array
    of points, as float32 (M,): the values the mesher's cells get at those
    points. Points of another floating dtype (float64) are rounded to float32
    first. accelerated=False evaluates it point by point as the kernels are
    written, the reference the default must equal bit for bit.

    precision="double" evaluates the same map in double precision instead:
    float64 points in (float32 ones are widened), float64 values out, with
    level and bailout taken as doubles; accelerated=False there too computes
    point by point as the kernel is written, the same bits.
    """
    if _in_double(precision):
        return _core.field_double(points, niter, level, bailout, bool(fast_power), bool(accelerated))
    return _core.field(points, niter, level, bailout, bool(fast_power), bool(accelerated))


def survey(
    n: Union[Integer, Sequence[Integer]] = (32, 64, 128, 256, 512),
    *,
    niter: Union[Integer, Sequence[Integer]] = (32, 64, 128, 256),
    level: Number = 2.0,
    bailout: Number = 10.0,
    lower: Point = LOWER,
    upper: Point = UPPER,
    fast_power: bool = False,
    chunk_planes: Integer = 0,
    progress: Progress = None,
    precision: Literal["float", "double"] = "float",
) -> List[SurveyRow]:
    """The rows of ``ruvidez_survey``: the area on every grid of n x n x n cells
    (n one int or several) at every iteration count of niter, as a list of
    dicts with the keys niter, n, area, scaled_area (the area in cell faces),
    triangles and cells, by niter in the order given and n increasing. Each
    area is the exact sum of the float area of every triangle, rounded once
    to a double: the same bits as the survey's, for any thread count and
    chunk size. A grid is computed chunk by chunk (chunk_planes planes of
    cells each; 0 chooses about 2^25 cells) in memory that grows with n^2,
    once for all its counts.

    precision="double" computes the rows as ``ruvidez_survey --precision
    double`` does (the double field, cut points and triangle areas in double,
    an exact sum of the double areas), the same bits as its rows.
    """
    in_double = _in_double(precision)
    return _run(
        "ruvidez.survey",
        progress,
        lambda report: _core.survey(
            niter, n, level, bailout, lower, upper, bool(fast_power), chunk_planes, in_double, report, True
        ),
    )


def write_ply(path: Union[str, "os.PathLike[str]"], vertices: FloatArray, faces: IntArray) -> None:
    """Writes (vertices, faces) as mesh() returns them to path as binary
    little-endian PLY (the format of ``ruvidez_mesh --format ply``), directly,
    without a temporary file. Raises OSError when the file cannot be written."""
    _core.write_ply(os.fspath(path), vertices, faces)


def device_present() -> bool:
    """True when the library's kernels can run: always on the host backend, on
    the cuda backend when a GPU is present."""
    return bool(_core.device_present())
