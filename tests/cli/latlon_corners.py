#!/usr/bin/python3
"""The four corners of a swath's Latitude and Longitude datasets, read with
pyhdf alone (Debian's python3 with python3-hdf4):

    latlon_corners.py FILE

Prints JSON: {"shape": [rows, cols], "upper_left": [[lat, lon], [lat, lon],
[lat, lon], [lat, lon]], "upper_right": ..., "lower_left": ..., "lower_right":
...}, as stored (float32 widened): each corner's tie point, then its
neighbour along the track (inwards), across it, and diagonally."""
import json
import sys

import numpy as np
from pyhdf.SD import SD


def main():
    sd = SD(sys.argv[1])
    lat = np.asarray(sd.select("Latitude").get(), dtype=np.float64)
    lon = np.asarray(sd.select("Longitude").get(), dtype=np.float64)
    out = {"shape": list(lat.shape)}
    for name, (r, c) in (("upper_left", (0, 0)), ("upper_right", (0, -1)), ("lower_left", (-1, 0)),
                         ("lower_right", (-1, -1))):
        dr, dc = (1 if r == 0 else -1), (1 if c == 0 else -1)
        out[name] = [[float(lat[i, j]), float(lon[i, j])]
                     for i, j in ((r, c), (r + dr, c), (r, c + dc), (r + dr, c + dc))]
    json.dump(out, sys.stdout)


main()
