#!/usr/bin/python3
"""Where the bytes of each converted sample go: the output against the
input, the stored values (every HDF5 dataset's allocated storage) against
HDF5's own metadata (object headers, chunk indexes, attribute heaps, group
tables), and the largest variables. Prints Markdown for bench/RESULTS.md.

    convert_bytes.py HDFUTIL SAMPLES WORKDIR
"""
import os
import subprocess
import sys

import h5py


def storage(path):
    """(bytes of stored values, [(bytes, variable path)]) of a netCDF-4 file."""
    rows = []

    def visit(name, obj):
        if isinstance(obj, h5py.Dataset):
            rows.append((obj.id.get_storage_size(), name))

    with h5py.File(path, "r") as f:
        f.visititems(visit)
    rows.sort(reverse=True)
    return sum(r[0] for r in rows), rows


def main():
    tool, samples, work = sys.argv[1:4]
    print("| Sample | Input | Output | Output / input | Values | Metadata | Largest variables |")
    print("|---|---|---|---|---|---|---|")
    for name in sorted(os.listdir(samples)):
        if not name.lower().endswith(".hdf"):
            continue
        path = os.path.join(samples, name)
        out = os.path.join(work, name + ".nc")
        subprocess.run([tool, "convert", path, "-o", out], capture_output=True, check=False)
        size, total = os.path.getsize(path), os.path.getsize(out)
        values, rows = storage(out)
        largest = "; ".join(f"{v} {b / 1e3:.0f} kB" for b, v in rows[:2])
        print(f"| {name} | {size / 1e6:.2f} MB | {total / 1e6:.2f} MB | {total / size:.2f}x "
              f"| {values / 1e6:.2f} MB | {(total - values) / 1e6:.2f} MB | {largest} |")


if __name__ == "__main__":
    main()
