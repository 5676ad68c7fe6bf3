#!/usr/bin/python3
"""Each sample file converted by hdfutil convert and by gdalmdimtranslate:
the groups and variables written, what was not converted (the output's
hdf4_not_converted), and the sizes against the input's. Prints a Markdown
table for bench/RESULTS.md.

    convert_samples.py HDFUTIL SAMPLES WORKDIR
"""
import os
import subprocess
import sys

import netCDF4


def counts(path):
    groups = variables = 0
    with netCDF4.Dataset(path) as root:
        stack = [root]
        while stack:
            g = stack.pop()
            variables += len(g.variables)
            groups += len(g.groups)
            stack.extend(g.groups.values())
        missing = getattr(root, "hdf4_not_converted", "")
    return groups, variables, missing


def main():
    tool, samples, work = sys.argv[1:4]
    print("| Sample | Status | Groups, variables | Not converted | Input | convert | GDAL | convert / input |")
    print("|---|---|---|---|---|---|---|---|")
    for name in sorted(os.listdir(samples)):
        if not name.lower().endswith(".hdf"):
            continue
        path = os.path.join(samples, name)
        out, gdal = os.path.join(work, name + ".nc"), os.path.join(work, name + ".gdal.nc")
        status = subprocess.run([tool, "convert", path, "-o", out], capture_output=True).returncode
        g = subprocess.run(["gdalmdimtranslate", "-q", path, gdal], capture_output=True).returncode
        groups, variables, missing = counts(out)
        size = os.path.getsize(path)
        gdal_size = f"{os.path.getsize(gdal) / 1e6:.2f} MB" if g == 0 else "fails"
        print(f"| {name} | {status} | {groups}, {variables} | {missing.replace(chr(10), '; ') or 'none'} "
              f"| {size / 1e6:.2f} MB | {os.path.getsize(out) / 1e6:.2f} MB | {gdal_size} "
              f"| {os.path.getsize(out) / size:.2f}x |")


if __name__ == "__main__":
    main()
