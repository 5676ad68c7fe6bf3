#!/usr/bin/python3
"""Bytes read through an hdfutil refs manifest for one slab of a large
contiguous dataset.

    refs_bytes.py --make FILE        write float32 "data" [16384, 4096] (256 MiB)
                                     with pyhdf, value = row * 4096 + column
    refs_bytes.py --read MANIFEST    read 1 MiB slabs through fsspec + zarr,
                                     HDF4 never loaded, and print JSON

Bytes are counted in the file system under the reference filesystem, so
every range fsspec fetches is seen. Two slabs of 64 rows: one inside a
chunk, one across a chunk boundary. Goal: at most two chunks' bytes each.
"""
import json
import os
import sys

import numpy as np

ROWS, COLS = 16384, 4096
SLAB_ROWS = 64  # 64 x 4096 float32 = 1 MiB


def make(path):
    from pyhdf.SD import SD, SDC

    f = SD(path, SDC.WRITE | SDC.CREATE | SDC.TRUNC)
    sds = f.create("data", SDC.FLOAT32, (ROWS, COLS))
    step = 1024
    for r in range(0, ROWS, step):
        block = (np.arange(r, r + step, dtype=np.float64)[:, None] * COLS + np.arange(COLS)).astype(np.float32)
        sds[r:r + step, :] = block
    sds.endaccess()
    f.end()


def read(manifest):
    import fsspec
    import zarr
    from fsspec.implementations.local import LocalFileSystem

    class Counting(LocalFileSystem):
        cachable = False

        def __init__(self, **kw):
            super().__init__(**kw)
            self.bytes = 0
            self.ranges = 0

        def cat_file(self, path, start=None, end=None, **kw):
            data = super().cat_file(path, start=start, end=end, **kw)
            self.bytes += len(data)
            self.ranges += 1
            return data

    os.chdir(os.path.dirname(os.path.abspath(manifest)))
    counting = Counting()
    ref = fsspec.filesystem("reference", fo=manifest, fs=counting)
    arr = zarr.open_group(ref.get_mapper(""), mode="r")["data"]
    chunk_rows = arr.chunks[0]
    chunk_bytes = chunk_rows * COLS * 4
    out = {"dataset_bytes": ROWS * COLS * 4, "chunks": list(arr.chunks), "chunk_bytes": chunk_bytes,
           "slab_bytes": SLAB_ROWS * COLS * 4, "slabs": []}
    inside = 5 * chunk_rows + chunk_rows // 4
    across = 6 * chunk_rows - SLAB_ROWS // 2
    for name, first in (("inside a chunk", inside), ("across a chunk boundary", across)):
        counting.bytes = counting.ranges = 0
        got = arr[first:first + SLAB_ROWS, :]
        want = (np.arange(first, first + SLAB_ROWS, dtype=np.float64)[:, None] * COLS + np.arange(COLS)).astype(np.float32)
        out["slabs"].append({"slab": name, "rows": [first, first + SLAB_ROWS], "bytes_read": counting.bytes,
                             "ranges": counting.ranges, "chunks_read": counting.bytes / chunk_bytes,
                             "values_right": bool(np.array_equal(got, want))})
    if any(m == "pyhdf" or m.startswith("pyhdf.") for m in sys.modules):
        raise SystemExit("refs_bytes: pyhdf was loaded into the reading process")
    print(json.dumps(out, indent=1))


if __name__ == "__main__":
    if sys.argv[1] == "--make":
        make(sys.argv[2])
    else:
        read(sys.argv[2])
