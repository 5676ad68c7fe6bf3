#!/usr/bin/python3
"""Every dataset of an HDF4 file as pyhdf reads it, saved for a process
that must not load HDF4 itself.

    pyhdf_arrays.py FILE OUT.npz

OUT.npz holds "i<N>" for dataset N (SD index) and "names", the datasets'
names in index order as one JSON text. A dataset pyhdf cannot read (a
compression this HDF4 cannot decode, an external file it cannot find) is
left out.
"""
import json
import sys

import numpy as np
from pyhdf.SD import SD
from pyhdf.error import HDF4Error


def main():
    path, out = sys.argv[1], sys.argv[2]
    f = SD(path)
    names, arrays = [], {}
    for i in range(f.info()[0]):
        sds = f.select(i)
        names.append(sds.info()[0])
        try:
            arrays["i%d" % i] = np.asarray(sds.get())
        except (HDF4Error, ValueError):
            pass  # pyhdf gives either for a read HDF4 refuses
        sds.endaccess()
    f.end()
    np.savez(out, names=np.array(json.dumps(names)), **arrays)


main()
