#!/usr/bin/python3
"""hdfutil refs on every real sample file, read back without HDF4.

    check_samples.py HDFUTIL SAMPLE_DIR WORK_DIR

For each sample with a truth file: `hdfutil refs` writes its manifest,
pyhdf_arrays.py (another process) dumps what pyhdf reads, and this process,
which never imports pyhdf, reads every array the manifest declares through
fsspec + zarr and compares it with pyhdf's array bit for bit and with the
truth file's digest. Every dataset of these files is expected readable,
and every one but the coordinate variables never written is an array.
xarray opens MOD04 and avhrr through their manifests alone, and its
default decoding of their calibrated datasets gives the library's physical
values (`hdfutil dump --physical`), and of every array masks the values
`hdfutil stats --physical` masks. Exit 77 (skipped) without the samples.
"""
import glob
import hashlib
import json
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import read_refs  # noqa: E402

PHYSICAL = {
    "MOD04_L2.A2015021.0020.051.NRT.hdf": "Optical_Depth_Land_And_Ocean",
    "avhrr.hdf": "Data-Set-2",
}


def opened_by_xarray(manifest):
    """xarray opens the manifest as a Dataset with its default decoding
    and loads every variable."""
    import warnings

    import fsspec
    import xarray as xr

    with warnings.catch_warnings():
        # Several missing values for one variable (a valid range of a
        # one-byte type) are decoded all the same; xarray says so.
        warnings.simplefilter("ignore", xr.SerializationWarning)
        ds = xr.open_dataset(fsspec.filesystem("reference", fo=manifest).get_mapper(""), engine="zarr",
                             consolidated=False)
        ds.load()
    return "xarray opens %d variables" % len(ds.variables)


def main():
    tool, samples, work = (os.path.abspath(a) for a in sys.argv[1:4])
    samples = os.environ.get("HDF_UTILS_SAMPLES", samples)
    truths = sorted(glob.glob(os.path.join(samples, "*.truth.json")))
    if not truths:
        print("check_samples: sample files not found in %s; skipping" % samples)
        return 77
    os.makedirs(work, exist_ok=True)
    os.chdir(work)  # the manifests' urls are relative to where they are
    here = os.path.dirname(os.path.abspath(__file__))
    failures = 0
    for truth_path in truths:
        hdf = truth_path[: -len(".truth.json")]
        name = os.path.basename(hdf)
        manifest = os.path.join(work, name + ".json")
        arrays = os.path.join(work, name + ".npz")
        subprocess.run([tool, "refs", hdf, "-o", work + "/"], check=True)
        subprocess.run(["/usr/bin/python3", os.path.join(here, "pyhdf_arrays.py"), hdf, arrays], check=True)
        truth = json.load(open(truth_path))
        try:
            compared, unsupported = read_refs.compare(manifest, arrays, {})
            if unsupported:
                raise read_refs.Mismatch("%s: unsupported %s" % (name, unsupported))
            # A coordinate variable never written (a dimension given no
            # scale) is no array.
            arrays_wanted = [d for d in truth["datasets"] if not (d["is_coord_var"] and d["empty"])]
            if len(compared) != len(arrays_wanted):
                raise read_refs.Mismatch("%s: %d arrays for %d datasets" % (name, len(compared), len(arrays_wanted)))
            group = read_refs.open_group(manifest)
            names = [d["name"] for d in truth["datasets"]]
            for key in compared:
                index = read_refs.dataset_index(key, dict(group[key].attrs), names)
                data = group[key][...]
                digest = hashlib.sha256(np.ascontiguousarray(data, dtype=data.dtype.newbyteorder("<")).tobytes())
                want = truth["datasets"][index]["data"]["sha256_c_order_little_endian"]
                if digest.hexdigest() != want:
                    raise read_refs.Mismatch("%s: array %r differs from the truth's digest" % (name, key))
            line = "%s: %d of %d datasets read through the manifest" % (name, len(compared), truth["n_datasets"])
            line += "; " + opened_by_xarray(manifest)
            masks = read_refs.masks_like_stats(manifest, tool, hdf, names)
            line += "; xarray masks what stats --physical masks in %d arrays (%d values)" % (
                len(masks), sum(m["masked"] for m in masks))
            if name in PHYSICAL:
                key = PHYSICAL[name]
                dump = os.path.join(work, name + ".physical.json")
                with open(dump, "w") as f:
                    subprocess.run([tool, "dump", "--physical", "--json", hdf, key], stdout=f, check=True)
                p = read_refs.physical(manifest, key, dump)
                line += "; xarray's %s: %d values as the physical ones (%s, largest difference %g), %d masked" % (
                    key, p["values"], p["dtype"], p["max_difference"], p["masked"])
            print(line)
        except read_refs.Mismatch as e:
            print("check_samples: %s" % e, file=sys.stderr)
            failures += 1
    loaded = read_refs.hdf4_loaded()
    if loaded:
        print("check_samples: HDF4 was loaded into the reading process: %s" % ", ".join(loaded), file=sys.stderr)
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
