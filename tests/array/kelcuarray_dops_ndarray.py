#!/usr/bin/python3
"""Reads a file of n-d arrays (rank int32, rank int32 dimensions, then the
elements, native byte order, back to back) with numpy and prints one line per
array:

    rank=R dims=D1,D2,... count=C min=... max=... mean=... std=... frac1=...

frac1 is the fraction of elements with |x| < 1. The element type of each
array is given on the command line (float32 or int32, the last one repeats);
the final line is "trailing=B", the bytes left after the last array.

usage: kelcuarray_dops_ndarray.py FILE TYPE [TYPE ...]
"""
import os
import sys

import numpy as np


def main():
    path, types = sys.argv[1], sys.argv[2:]
    size = os.path.getsize(path)
    offset, k = 0, 0
    while offset + 4 <= size:
        rank = int(np.fromfile(path, dtype="<i4", count=1, offset=offset)[0])
        offset += 4
        dims = np.fromfile(path, dtype="<i4", count=max(rank, 0), offset=offset) if rank > 0 else np.array([], "<i4")
        offset += 4 * len(dims)
        count = int(np.prod(np.clip(dims.astype(np.int64), 0, None))) if rank > 0 else 0
        dtype = {"float32": "<f4", "int32": "<i4"}[types[min(k, len(types) - 1)]]
        data = np.fromfile(path, dtype=dtype, count=count, offset=offset) if count > 0 else np.array([], dtype)
        offset += 4 * len(data)
        line = "rank=%d dims=%s count=%d" % (rank, ",".join(str(int(d)) for d in dims), len(data))
        if len(data) > 0:
            x = data.astype(np.float64)
            line += " min=%.9g max=%.9g mean=%.9g std=%.9g frac1=%.9g" % (
                x.min(), x.max(), x.mean(), x.std(), np.mean(np.abs(x) < 1.0))
        print(line)
        k += 1
    print("trailing=%d" % (size - offset))


if __name__ == "__main__":
    main()
