"""Distances from positions of a MOD05 1 km field to geotiepoints' own.

Usage: geotiepoints_distances.py GRANULE POSITIONS...
Each POSITIONS file holds the latitudes, then the longitudes, of the whole
Cell_Along_Swath_1km x Cell_Across_Swath_1km field as native doubles.
Prints one JSON object: per file its median, 95th, 99th percentile and
largest distance in metres; or {"missing": why} when geotiepoints or pyhdf
cannot be imported.
"""
import json
import sys

try:
    import numpy as np
    from pyhdf.SD import SD
    from geotiepoints.modisinterpolator import modis_5km_to_1km
except ImportError as e:  # the test skips, saying why
    print(json.dumps({"missing": str(e)}))
    sys.exit(0)

EARTH_M = 6371e3


def unit(lat, lon):
    lat, lon = np.radians(lat), np.radians(lon)
    return np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)])


def main():
    sd = SD(sys.argv[1])
    lat = sd.select("Latitude")[:].astype(np.float32)
    lon = sd.select("Longitude")[:].astype(np.float32)
    zen = sd.select("Sensor_Zenith")
    attrs = zen.attributes()
    satz = ((zen[:] - attrs.get("add_offset", 0.0)) * attrs["scale_factor"]).astype(np.float32)
    ref_lon, ref_lat = modis_5km_to_1km(lon, lat, satz)
    ref = unit(ref_lat.astype(np.float64), ref_lon.astype(np.float64))
    out = {}
    for path in sys.argv[2:]:
        both = np.fromfile(path, dtype=np.float64).reshape(2, *ref_lat.shape)
        chord = np.linalg.norm(unit(both[0], both[1]) - ref, axis=0)
        d = 2 * EARTH_M * np.arcsin(np.clip(chord / 2, 0, 1)).ravel()
        p = np.percentile(d, [50, 95, 99, 100])
        out[path] = {"median": p[0], "p95": p[1], "p99": p[2], "max": p[3]}
    print(json.dumps(out))


main()
