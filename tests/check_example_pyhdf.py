"""Runs the write_product example, then reads its file back with pyhdf, an
HDF4 reader that shares no code with this library, and checks every dataset,
attribute, value, compression and Vgroup entry bit for bit.

usage: python3 check_example_pyhdf.py WRITE_PRODUCT OUTPUT.hdf

Exits non-zero on the first mismatch (after printing every mismatch found).
"""
import os
import struct
import subprocess
import sys

import numpy as np
import pyhdf.V  # noqa: F401  (HDF.vgstart needs it loaded)
from pyhdf.HDF import HDF, HC
from pyhdf.SD import SD, SDC

DFTAG_NDG = 720
ROWS, COLS = 4, 6

problems = []


def check(ok, what):
    if not ok:
        problems.append(what)
        print("MISMATCH: " + what, file=sys.stderr)
    return ok


def f32(x):
    """The float32 bit pattern of a number (pyhdf widens float32 to double exactly)."""
    return struct.pack("<f", x)


def text(s):
    """A text attribute as written: its characters and the terminating NUL."""
    return (s + "\0", SDC.CHAR8, len(s) + 1)


def sst_row(r):
    return [np.float32(280.0) + np.float32(r) + np.float32(0.5) * np.float32(c) for c in range(COLS)]


EXPECTED = {
    "sst": {
        "type": SDC.FLOAT32,
        "dtype": np.float32,
        "record": False,
        "dims": ["scan", "pixel"],
        "compress": [SDC.COMP_DEFLATE, 6],
        "values": np.array([sst_row(r) for r in range(ROWS)], dtype=np.float32),
        "attrs": [
            ("_FillValue", (-999.0, SDC.FLOAT32, 1)),
            ("long_name", text("sea surface temperature")),
            ("units", text("K")),
            ("standard_name", text("sea_surface_temperature")),
            ("valid_range", ([271.0, 310.0], SDC.FLOAT32, 2)),
        ],
    },
    "land_mask": {
        "type": SDC.INT16,
        "dtype": np.int16,
        "record": False,
        "dims": ["scan", "pixel"],
        "compress": [SDC.COMP_DEFLATE, 9],
        "values": np.array([[(r + c) % 2 for c in range(COLS)] for r in range(ROWS)], dtype=np.int16),
        "attrs": [
            ("long_name", text("land/sea mask")),
            ("valid_range", ([0, 1], SDC.INT16, 2)),
        ],
    },
}


def same_value(got, want, hdf_type):
    if hdf_type == SDC.FLOAT32:
        got = got if isinstance(got, list) else [got]
        want = want if isinstance(want, list) else [want]
        return len(got) == len(want) and all(f32(g) == f32(w) for g, w in zip(got, want))
    return got == want


def run_example(binary, path):
    if os.path.exists(path):
        os.remove(path)
    done = subprocess.run([binary, path], capture_output=True, text=True)
    check(done.returncode == 0, "example exit status %d, stderr %r" % (done.returncode, done.stderr))
    check(done.stderr == "", "example wrote to stderr: %r" % done.stderr)
    rows = "".join(" ".join("%.2f" % v for v in sst_row(r)) + "\n" for r in (1, 2))
    want = "%s: sst rows 1-2\n%s" % (path, rows)
    check(done.stdout == want, "example stdout %r, expected %r" % (done.stdout, want))


def check_datasets(path):
    sd = SD(path, SDC.READ)
    refs = {}
    try:
        file_attrs = sd.attributes(full=1)
        check(sorted(file_attrs) == ["CoreMetadata.0"], "file attributes %r" % sorted(file_attrs))
        if "CoreMetadata.0" in file_attrs:
            odl, _, odl_type, odl_count = file_attrs["CoreMetadata.0"]
            check(odl_type == SDC.CHAR8 and odl_count == len(odl) and odl.endswith("END\n\0"),
                  "CoreMetadata.0 type %d, count %d" % (odl_type, odl_count))
            for line in ('VALUE                = "EXAMPLE_SST.A2026354.0000.001.hdf"',
                         'VALUE                = "EXAMPLE_SST"'):
                check(line in odl, "CoreMetadata.0 lacks %r" % line)
        names = sorted(sd.datasets().keys())
        check(names == sorted(EXPECTED), "datasets %r" % names)
        for name, want in EXPECTED.items():
            if name not in names:
                continue
            sds = sd.select(name)
            refs[name] = sds.ref()
            _, rank, shape, hdf_type, nattrs = sds.info()
            check(rank == 2 and list(shape) == [ROWS, COLS], "%s shape %r" % (name, shape))
            check(hdf_type == want["type"], "%s number type %d" % (name, hdf_type))
            check(bool(sds.isrecord()) == want["record"], "%s unlimited: %r" % (name, sds.isrecord()))

            dim_names = [sds.dim(i).info()[0] for i in range(rank)]
            check(dim_names == want["dims"], "%s dimension names %r" % (name, dim_names))
            compress = list(sds.getcompress())
            check(compress == want["compress"], "%s compression %r, expected %r" % (name, compress, want["compress"]))

            values = sds.get()
            check(values.dtype == want["dtype"], "%s dtype %s" % (name, values.dtype))
            check(values.shape == want["values"].shape and values.tobytes() == want["values"].tobytes(),
                  "%s values\n%r\nexpected\n%r" % (name, values, want["values"]))

            attrs = sds.attributes(full=1)
            by_index = sorted(attrs.items(), key=lambda kv: kv[1][1])
            check([n for n, _ in by_index] == [n for n, _ in want["attrs"]],
                  "%s attributes in index order %r" % (name, [n for n, _ in by_index]))
            check(nattrs == len(want["attrs"]), "%s attribute count %d" % (name, nattrs))
            for att_name, (value, att_type, count) in want["attrs"]:
                if att_name not in attrs:
                    continue
                got_value, _, got_type, got_count = attrs[att_name]
                check(got_type == att_type, "%s.%s type %d" % (name, att_name, got_type))
                check(got_count == count, "%s.%s count %d" % (name, att_name, got_count))
                check(same_value(got_value, value, att_type), "%s.%s value %r" % (name, att_name, got_value))
            sds.endaccess()
    finally:
        sd.end()
    return refs


def check_vgroup(path, refs):
    hdf = HDF(path, HC.READ)
    vs = hdf.vgstart()
    plain = []
    try:
        ref = -1
        while True:
            try:
                ref = vs.getid(ref)
            except Exception:
                break
            vg = vs.attach(ref)
            # The library's Vgroup has neither name nor class; HDF4's own
            # dimension Vgroups carry both.
            if vg._name == "" and vg._class == "":
                plain.append(vg.tagrefs())
            vg.detach()
    finally:
        vs.end()
        hdf.close()
    check(len(plain) == 1, "%d Vgroups without name and class" % len(plain))
    if plain and "sst" in refs and "land_mask" in refs:
        want = [(DFTAG_NDG, refs["sst"]), (DFTAG_NDG, refs["land_mask"])]
        check([tuple(e) for e in plain[0]] == want, "Vgroup entries %r, expected %r" % (plain[0], want))


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    binary, path = sys.argv[1], sys.argv[2]
    run_example(binary, path)
    if check(os.path.exists(path), "no output file " + path):
        check_vgroup(path, check_datasets(path))
    if problems:
        print("%d mismatch(es)" % len(problems), file=sys.stderr)
        return 1
    print("example product read back by pyhdf: all datasets, attributes, values and Vgroup entries match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
