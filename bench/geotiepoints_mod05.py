"""geotiepoints' interpolation of MOD05's 5 km tie points to the 1 km field.

Usage: geotiepoints_mod05.py GRANULE REPS
Reads Latitude, Longitude and Sensor_Zenith once with pyhdf, then times
geotiepoints.modisinterpolator.modis_5km_to_1km over them REPS times (the
interpolation alone: tie points already in memory). Prints one JSON object
with the median and every time in seconds, or {"missing": why} when
geotiepoints or pyhdf cannot be imported.
"""
import json
import statistics
import sys
import time

try:
    import numpy as np
    from pyhdf.SD import SD
    from geotiepoints.modisinterpolator import modis_5km_to_1km
except ImportError as e:
    print(json.dumps({"missing": str(e)}))
    sys.exit(0)

sd = SD(sys.argv[1])
lat = sd.select("Latitude")[:].astype(np.float32)
lon = sd.select("Longitude")[:].astype(np.float32)
zen = sd.select("Sensor_Zenith")
attrs = zen.attributes()
satz = ((zen[:] - attrs.get("add_offset", 0.0)) * attrs["scale_factor"]).astype(np.float32)
modis_5km_to_1km(lon, lat, satz)  # the first call loads what it needs
times = []
for _ in range(max(1, int(sys.argv[2]))):
    t0 = time.perf_counter()
    out_lon, out_lat = modis_5km_to_1km(lon, lat, satz)
    times.append(time.perf_counter() - t0)
assert out_lat.shape == (2030, 1354), out_lat.shape
print(json.dumps({"median_s": statistics.median(times), "times_s": times}))
