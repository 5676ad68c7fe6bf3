#!/usr/bin/env python3
"""pyproj's reading of the grid cases of test_eos.cpp, all in one process.

Reads a JSON list of cases from the file named by the first argument:
  {"definition": PROJ string written by hand for the projection,
   "x": [...], "y": [...]   grid coordinates (metres; degrees for longlat),
   "proj": the PROJ string the library gave, "cf": its CF attributes}
and writes one JSON list: per case {"lon": [...], "lat": [...] (null where
pyproj cannot convert), "proj_apart" and "cf_apart": how far, in degrees,
the library's PROJ string and the CF attributes read back put the same
points (null where they cannot), "cf_read": the CRS pyproj made of the CF
attributes}.
"""
import json
import math
import sys
import warnings

import pyproj

warnings.simplefilter("ignore")


def finite(v):
    return v if math.isfinite(v) else None


def positions(crs, x, y):
    if crs.is_geographic:
        return x, y
    lon, lat = pyproj.Proj(crs)(x, y, inverse=True, errcheck=False)
    return list(lon), list(lat)


def apart(a, b):
    """The largest difference in degrees between two lists of positions."""
    worst = 0.0
    for lon1, lat1, lon2, lat2 in zip(a[0], a[1], b[0], b[1]):
        if not all(map(math.isfinite, (lon1, lat1, lon2, lat2))):
            return None
        worst = max(worst, abs(lat1 - lat2), abs(math.remainder(lon1 - lon2, 360)))
    return worst


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    out = []
    for c in cases:
        wanted = pyproj.CRS(c["definition"] + " +type=crs")
        lon, lat = positions(wanted, c["x"], c["y"])
        # The library's PROJ string and the CF attributes read back are
        # the definition when they put every pixel where it does: CRS.equals
        # would also count the names from_cf gives ("unknown").
        cf = pyproj.CRS.from_cf(c["cf"])
        out.append({"lon": [finite(v) for v in lon], "lat": [finite(v) for v in lat],
                    "proj_apart": apart(positions(pyproj.CRS(c["proj"]), c["x"], c["y"]), (lon, lat)),
                    "cf_apart": apart(positions(cf, c["x"], c["y"]), (lon, lat)),
                    "cf_read": cf.to_proj4()})
    json.dump(out, sys.stdout)


main()
