#!/usr/bin/python3
"""What hdfutil png should draw of a dataset, computed with pyhdf and numpy
alone (Debian's python3 with python3-hdf4):

    png_expect.py FILE DATASET ROW_DIM COL_DIM INDEXES FACTOR GRID [log]

INDEXES: the index of every other dimension, comma-separated ("-" for none).
Physical values follow the HDF4 rule, scale_factor x (stored - add_offset);
fill value, missing_value and values outside valid_range / valid_min /
valid_max (all tested on the stored values) are masked. Blocks of FACTOR x
FACTOR values become the mean of their valid values; with "log", the log10
of positive means. Writes that grid to GRID as native float64, row by row,
NaN where nothing is drawn, and prints JSON: its size, the number drawn,
their extent and their 2nd and 98th percentiles (numpy's default, linear)."""
import json
import sys

import numpy as np
from pyhdf.SD import SD


def main():
    path, name, row_dim, col_dim, indexes, factor, grid_path = sys.argv[1:8]
    log = len(sys.argv) > 8 and sys.argv[8] == "log"
    row_dim, col_dim, factor = int(row_dim), int(col_dim), int(factor)
    sds = SD(path).select(name)
    attrs = sds.attributes()
    stored = np.asarray(sds.get())
    take = iter([int(i) for i in indexes.split(",")] if indexes != "-" else [])
    key = tuple(slice(None) if d in (row_dim, col_dim) else next(take) for d in range(stored.ndim))
    stored = stored[key].astype(np.float64)

    def one(name):
        v = attrs.get(name)
        if v is None:
            return None
        return float(v[0] if isinstance(v, (list, tuple)) else v)

    mask = np.zeros(stored.shape, dtype=bool)
    for a in ("_FillValue", "missing_value"):
        v = one(a)
        if v is not None:
            mask |= stored == v
    lo = hi = None
    if "valid_range" in attrs:
        lo, hi = (float(x) for x in attrs["valid_range"])
    lo = one("valid_min") if one("valid_min") is not None else lo
    hi = one("valid_max") if one("valid_max") is not None else hi
    if lo is not None:
        mask |= stored < lo
    if hi is not None:
        mask |= stored > hi
    scale = one("scale_factor")
    offset = one("add_offset") or 0.0
    values = scale * (stored - offset) if scale is not None else stored.copy()
    values[mask] = np.nan
    values[~np.isfinite(values)] = np.nan

    rows, cols = values.shape
    out_rows, out_cols = -(-rows // factor), -(-cols // factor)
    padded = np.full((out_rows * factor, out_cols * factor), np.nan)
    padded[:rows, :cols] = values
    blocks = padded.reshape(out_rows, factor, out_cols, factor)
    count = np.sum(~np.isnan(blocks), axis=(1, 3))
    total = np.nansum(blocks, axis=(1, 3))
    with np.errstate(invalid="ignore", divide="ignore"):
        grid = np.where(count > 0, total / np.maximum(count, 1), np.nan)
        if log:
            grid = np.where(grid > 0, np.log10(np.where(grid > 0, grid, 1)), np.nan)
    drawn = grid[~np.isnan(grid)]
    grid.astype(np.float64).tofile(grid_path)
    result = {
        "rows": out_rows,
        "cols": out_cols,
        "valid": int(drawn.size),
    }
    if drawn.size:
        p = np.percentile(drawn, [2, 98])
        result.update(p_low=float(p[0]), p_high=float(p[1]),
                      min=float(drawn.min()), max=float(drawn.max()))
    json.dump(result, sys.stdout)


main()
