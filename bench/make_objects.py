#!/usr/bin/python3
"""Writes an HDF4 file of N objects for the ls benchmark: N/2 small SD
datasets (int16 [4], written, sharing one named dimension as a product's
datasets share its few dimensions) and N/2 Vdata (one int32 field, 2
records).

    make_objects.py N OUT"""
import sys

import numpy as np
from pyhdf.HDF import HDF, HC
from pyhdf.SD import SD, SDC
from pyhdf.VS import VS  # noqa: F401 (the VS interface of HDF.vstart)


def main():
    n, out = int(sys.argv[1]), sys.argv[2]
    half = n // 2
    sd = SD(out, SDC.WRITE | SDC.CREATE | SDC.TRUNC)
    values = np.arange(4, dtype=np.int16)
    for i in range(half):
        s = sd.create("ds%05d" % i, SDC.INT16, (4,))
        s.dim(0).setname("n")
        s[:] = values
        s.endaccess()
    sd.end()
    f = HDF(out, HC.WRITE)
    vs = f.vstart()
    for i in range(n - half):
        v = vs.create("vd%05d" % i, (("n", HC.INT32, 1),))
        v.write([[i], [i + 1]])
        v.detach()
    vs.end()
    f.close()


main()
