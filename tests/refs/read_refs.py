#!/usr/bin/python3
"""Reads a reference manifest written by `hdfutil refs` the way a user
without HDF4 does, through fsspec's reference filesystem and zarr (and
xarray for physical values), and compares what it reads with arrays that
pyhdf read in another process. HDF4 is never loaded here: the check fails
if pyhdf or an HDF4 library is found in this process.

    read_refs.py MANIFEST ARRAYS.npz [--expect KEY=VALUES.npy]... [--physical KEY=DUMP.json]...
                 [--report OUT.json]

ARRAYS.npz comes from pyhdf_arrays.py; --expect gives the values of an
array whose dataset pyhdf cannot read (a little-endian type), as written. Relative urls are read from the
manifest's directory. --physical compares xarray's default decoding of
array KEY with `hdfutil dump --physical --json` of that dataset; --masks,
the values xarray masks in every array with those `hdfutil stats
--physical` masks. The report
lists the arrays compared and the datasets the manifest declares
unsupported. Exit status 1 on the first difference.
"""
import argparse
import json
import os
import re
import sys

import fsspec
import numpy as np
import zarr


class Mismatch(Exception):
    pass


def hdf4_loaded():
    """What of HDF4 this process holds: pyhdf modules or HDF4's libraries."""
    found = sorted(m for m in sys.modules if m == "pyhdf" or m.startswith("pyhdf."))
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                lib = os.path.basename(line.split()[-1]) if "/" in line else ""
                if re.match(r"lib(mfhdf|df)(alt)?\.so", lib) or "hdf4" in lib.lower():
                    found.append(lib)
    except OSError:
        pass
    return sorted(set(found))


def open_group(manifest):
    fs = fsspec.filesystem("reference", fo=manifest)
    return zarr.open_group(fs.get_mapper(""), mode="r")


def dataset_index(key, attrs, names):
    """The SD index of the dataset an array key stands for: the first of
    its name, or the index after the last '#' of NAME#N and #N."""
    name = attrs.get("hdf4_name", key)
    if "hdf4_name" not in attrs and key in names:
        return names.index(key)
    m = re.search(r"#(\d+)$", key)
    if not m:
        raise Mismatch("array %r names no dataset (hdf4_name %r)" % (key, name))
    return int(m.group(1))


def same_bits(a, b):
    """Equal shape, kind and item size, and the same bytes once both are in
    native byte order (pyhdf hands values over natively)."""
    if a.shape != b.shape or a.dtype.kind != b.dtype.kind or a.dtype.itemsize != b.dtype.itemsize:
        return False
    native = a.dtype.newbyteorder("=")
    return np.ascontiguousarray(a, dtype=native).tobytes() == np.ascontiguousarray(b, dtype=native).tobytes()


def compare(manifest, arrays_path, expected):
    arrays = np.load(arrays_path)
    names = json.loads(str(arrays["names"]))
    group = open_group(manifest)
    compared = []
    for key in sorted(group.array_keys()):
        arr = group[key]
        index = dataset_index(key, dict(arr.attrs), names)
        if key in expected:
            want = np.load(expected[key])
        elif "i%d" % index in arrays:
            want = arrays["i%d" % index]
        else:
            raise Mismatch("%s: pyhdf could not read dataset #%d (array %r), and no values were given" %
                           (manifest, index, key))
        got = arr[...]
        if not same_bits(got, want):
            raise Mismatch("%s: array %r differs from pyhdf's dataset #%d (%s %s vs %s %s)" %
                           (manifest, key, index, got.dtype, got.shape, want.dtype, want.shape))
        compared.append(key)
    unsupported = dict(group.attrs.get("hdf4_unsupported", {}))
    return compared, unsupported


def physical(manifest, key, dump_path):
    """xarray's default decoding of `key` against the library's physical
    values: NaN in the same places, and the same values elsewhere. xarray
    masks a one- or two-byte integer into float32 before scaling it, so
    such values are the physical ones to float32's precision (a scale and
    offset that float32 holds exactly give float32 of the physical value);
    wider types come out as float64, to the rounding of CF's
    stored x s + (-s x o) against HDF4's s x (stored - o)."""
    import xarray as xr

    import warnings

    with warnings.catch_warnings():
        # A valid range of a one-byte type is given as several missing
        # values, which xarray decodes all the same and says so.
        warnings.simplefilter("ignore", xr.SerializationWarning)
        ds = xr.open_dataset(fsspec.filesystem("reference", fo=manifest).get_mapper(""), engine="zarr",
                             consolidated=False)
        got = ds[key].values
    dump = json.load(open(dump_path))
    want = np.array(dump["values"], dtype=float)  # null (masked) becomes NaN
    if got.shape != want.shape:
        raise Mismatch("%s: xarray's %r has shape %s, the physical values %s" % (manifest, key, got.shape, want.shape))
    if got.dtype not in (np.float32, np.float64):
        raise Mismatch("%s: xarray decodes %r as %s" % (manifest, key, got.dtype))
    if not np.array_equal(np.isnan(got), np.isnan(want)):
        raise Mismatch("%s: xarray masks %d values of %r, the library %d" %
                       (manifest, int(np.isnan(got).sum()), key, int(np.isnan(want).sum())))
    ok = ~np.isnan(want)
    cal = dump["calibration"]
    # Bound of the rounding: a few units in the last place of the largest
    # term of stored x s + (-s x o).
    span = max(1.0, float(np.abs(want[ok]).max()) if ok.any() else 0.0, abs(cal["scale"] * cal["offset"]))
    eps = np.finfo(got.dtype).eps
    err = float(np.abs(got[ok].astype(float) - want[ok]).max()) if ok.any() else 0.0
    if err > 8 * eps * span:
        raise Mismatch("%s: xarray's %r differs from the physical values by up to %g" % (manifest, key, err))
    exact = bool(np.array_equal(got[ok], want[ok].astype(got.dtype)))
    return {"key": key, "dtype": str(got.dtype), "values": int(ok.sum()), "masked": int((~ok).sum()),
            "max_difference": err, "equal_at_dtype": exact, "dims": list(ds[key].dims)}


def masks_like_stats(manifest, tool, hdf, names):
    """xarray's default decoding of every array against `hdfutil stats
    --physical` of its dataset: as many values masked (NaN), and as many
    valid. Datasets whose calibration the library refuses are left out
    (stats exits 1); so are text arrays. Gives [{key, masked, valid}]."""
    import subprocess
    import warnings

    import xarray as xr

    with warnings.catch_warnings():
        # A list in missing_value: xarray masks every value of it, and says so.
        warnings.simplefilter("ignore", xr.SerializationWarning)
        ds = xr.open_dataset(fsspec.filesystem("reference", fo=manifest).get_mapper(""), engine="zarr",
                             consolidated=False, decode_times=False)
    group = open_group(manifest)
    checked = []
    for key in sorted(group.array_keys()):
        if group[key].dtype.kind == "S":
            continue
        index = dataset_index(key, dict(group[key].attrs), names)
        run = subprocess.run([tool, "stats", "--physical", "--json", hdf, "#%d" % index], capture_output=True, text=True)
        if run.returncode == 1:
            continue
        if run.returncode != 0:
            raise Mismatch("stats of %s #%d: %s" % (hdf, index, run.stderr.strip()))
        stats = json.loads(run.stdout)
        values = ds[key].values
        masked = int(np.isnan(values).sum()) if values.dtype.kind == "f" else 0
        if masked != stats["masked"] or values.size - masked != stats["valid"]:
            raise Mismatch("%s: xarray masks %d of %d values of %r, stats --physical %d of %d" %
                           (manifest, masked, values.size, key, stats["masked"], stats["count"]))
        checked.append({"key": key, "masked": masked, "valid": values.size - masked})
    return checked


def main():
    p = argparse.ArgumentParser()
    p.add_argument("manifest")
    p.add_argument("arrays")
    p.add_argument("--expect", action="append", default=[])
    p.add_argument("--physical", action="append", default=[])
    p.add_argument("--report")
    p.add_argument("--masks", nargs=2, metavar=("HDFUTIL", "FILE"),
                   help="compare xarray's masks of every array with hdfutil stats --physical of FILE")
    a = p.parse_args()
    manifest = os.path.abspath(a.manifest)
    arrays = os.path.abspath(a.arrays)
    expected = {k: os.path.abspath(v) for k, v in (spec.split("=", 1) for spec in a.expect)}
    physical_dumps = [(k, os.path.abspath(v)) for k, v in (spec.split("=", 1) for spec in a.physical)]
    masks_of = [os.path.abspath(x) for x in a.masks] if a.masks else None
    os.chdir(os.path.dirname(manifest))
    try:
        compared, unsupported = compare(manifest, arrays, expected)
        checks = [physical(manifest, key, dump) for key, dump in physical_dumps]
        masks = []
        if masks_of:
            names = json.loads(str(np.load(arrays)["names"]))
            masks = masks_like_stats(manifest, masks_of[0], masks_of[1], names)
    except Mismatch as e:
        print("read_refs: %s" % e, file=sys.stderr)
        return 1
    loaded = hdf4_loaded()
    if loaded:
        print("read_refs: HDF4 was loaded into the reading process: %s" % ", ".join(loaded), file=sys.stderr)
        return 1
    report = {"compared": compared, "unsupported": unsupported, "physical": checks, "masks": masks}
    if a.report:
        with open(a.report, "w") as f:
            json.dump(report, f, indent=1)
    else:
        print(json.dumps(report, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
