# The extension's own interface; the package (__init__.py) documents it and
# is what users call.
from typing import Any, Callable, Dict, List, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

__version__: str
backend: str

_Report = Optional[Callable[[int, int], object]]

def area(
    n: Any, niter: Any, level: Any, bailout: Any, lower: Any, upper: Any, fast_power: bool, progress: _Report, polls: bool
) -> float: ...
def area_double(
    n: Any, niter: Any, level: Any, bailout: Any, lower: Any, upper: Any, fast_power: bool, progress: _Report, polls: bool
) -> float: ...
def mesh(
    n: Any,
    niter: Any,
    level: Any,
    bailout: Any,
    lower: Any,
    upper: Any,
    fast_power: bool,
    soup: bool,
    simplify: float,
    progress: _Report,
    polls: bool,
) -> Any: ...
def field(
    points: npt.ArrayLike, niter: Any, level: Any, bailout: Any, fast_power: bool, accelerated: bool
) -> npt.NDArray[np.float32]: ...
def field_double(
    points: npt.ArrayLike, niter: Any, level: Any, bailout: Any, fast_power: bool, accelerated: bool
) -> npt.NDArray[np.float64]: ...
def survey(
    niter: Any,
    n: Any,
    level: Any,
    bailout: Any,
    lower: Any,
    upper: Any,
    fast_power: bool,
    chunk_planes: Any,
    in_double: bool,
    progress: _Report,
    polls: bool,
) -> List[Dict[str, Union[int, float]]]: ...
def device_present() -> bool: ...
def write_ply(path: str, vertices: Any, faces: Any) -> None: ...
