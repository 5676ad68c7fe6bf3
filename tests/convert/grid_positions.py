"""Where the CF grid mapping and x/y coordinates of a netCDF file put each
pixel of the named grid variables, as pyproj reads them: one JSON document
{path: {"grid_mapping": name, "lat": [...], "lon": [...]}}, row-major.

Usage: grid_positions.py FILE.nc GROUP/.../VARIABLE ...
"""
import json
import sys

import netCDF4
import numpy as np
import pyproj

out = {}
with netCDF4.Dataset(sys.argv[1]) as root:
    for path in sys.argv[2:]:
        v = root[path]
        mapping = v.getncattr("grid_mapping")
        crs_var = v.group()[mapping]
        crs = pyproj.CRS.from_cf({k: crs_var.getncattr(k) for k in crs_var.ncattrs()})
        ydim, xdim = v.dimensions[-2:]
        x = np.asarray(v.group()[xdim][:]) if xdim in v.group().variables else np.asarray(root[xdim][:])
        y = np.asarray(v.group()[ydim][:]) if ydim in v.group().variables else np.asarray(root[ydim][:])
        xx, yy = np.meshgrid(x, y)
        if crs.is_geographic:
            lon, lat = xx, yy
        else:
            to_geo = pyproj.Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True)
            lon, lat = to_geo.transform(xx, yy)
        out[path] = {"grid_mapping": mapping, "lat": np.ravel(lat).tolist(), "lon": np.ravel(lon).tolist()}
print(json.dumps(out))
