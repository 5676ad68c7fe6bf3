/*
 * hdf_utils_eos: swaths, grids and points of HDF-EOS2 files, and the
 * latitude and longitude of every value of their fields.
 *
 * The optional component of hdf_utils built on the HDF-EOS2 library (and
 * GCTP), with PROJ for grid positions: link libhdf_utils_eos (CMake target
 * hdf_utils::hdf_utils_eos). Every routine takes a file name and opens and
 * closes the file itself; nothing is kept between calls. Like the rest of
 * HDF4, the routines that read a file are not safe to call from several
 * threads at once; hdfu_eos_grid_crs reads none and may be.
 */
#ifndef HDF_UTILS_EOS_H
#define HDF_UTILS_EOS_H

#include <hdf_utils.h>

#ifdef __cplusplus
extern "C" {
#endif

/* No swath, grid or field of the name asked for. */
#define HDFU_EOS_NOT_FOUND (-5)
/* The field has no geolocation that can be computed: `why` says what is
 * missing or wrong (no Latitude/Longitude, a dimension map of increment 0,
 * an offset outside the data, a projection PROJ has no mapping for). */
#define HDFU_EOS_NO_GEOLOCATION (-6)

/* ---- Structure ----------------------------------------------------------
 * hdfu_eos_describe lists everything of a file in one structure that the
 * caller frees with hdfu_eos_free; every text and array in it lives until
 * then. Whatever HDF-EOS2 cannot read of one swath, grid, point, field or
 * map is named in that object's `problem` (NULL when there is none), and
 * the rest is still listed. */

typedef struct hdfu_eos_dimension {
    const char *name;
    int32 size;                 /* 0 for an unlimited dimension */
} hdfu_eos_dimension;

/* Data index d lies at geolocation index (d - offset) / increment. */
typedef struct hdfu_eos_dimension_map {
    const char *geo, *data;     /* dimension names */
    int32 offset, increment;
    const char *problem;
} hdfu_eos_dimension_map;

/* Geolocation index i lies at data index index[i]. */
typedef struct hdfu_eos_index_map {
    const char *geo, *data;
    int32 count;                /* entries of index: the size of geo */
    const int32 *index;
    const char *problem;
} hdfu_eos_index_map;

typedef struct hdfu_eos_field {
    const char *name;
    int32 rank;                 /* swath and grid fields; 1 for a point field */
    const char *const *dims;    /* rank dimension names (none for a point field) */
    const int32 *sizes;         /* rank sizes; a point field: its order */
    int32 number_type;
    int32 has_fill;             /* 1: `fill` is the field's fill value */
    double fill;
    const char *problem;
} hdfu_eos_field;

typedef struct hdfu_eos_swath {
    const char *name;
    int32 ndims;
    const hdfu_eos_dimension *dims;
    int32 nmaps;
    const hdfu_eos_dimension_map *maps;
    int32 nindex_maps;
    const hdfu_eos_index_map *index_maps;
    int32 ngeo_fields;
    const hdfu_eos_field *geo_fields;
    int32 ndata_fields;
    const hdfu_eos_field *data_fields;
    const char *problem;
} hdfu_eos_swath;

typedef struct hdfu_eos_grid {
    const char *name;
    int32 x_size, y_size;
    /* Corners as HDF-EOS2 keeps them: metres for a projection, packed
     * degrees-minutes-seconds (DDDMMMSSS.SS) for GCTP_GEO. */
    double upper_left[2], lower_right[2];
    int32 projection;           /* GCTP code, e.g. 16 */
    const char *projection_name; /* e.g. "GCTP_SNSOID"; NULL for a code HDF-EOS2 does not know */
    int32 zone, sphere;
    double parameters[13];      /* GCTP's projection parameters */
    int32 origin;               /* 0 upper left, 1 upper right, 2 lower left, 3 lower right */
    int32 pixel_registration;   /* 0 centre, 1 corner */
    int32 ndims;
    const hdfu_eos_dimension *dims;
    int32 nfields;
    const hdfu_eos_field *fields;
    const char *problem;
} hdfu_eos_grid;

typedef struct hdfu_eos_level {
    const char *name;
    int32 records;
    int32 nfields;
    const hdfu_eos_field *fields;
    const char *problem;
} hdfu_eos_level;

typedef struct hdfu_eos_point {
    const char *name;
    int32 nlevels;
    const hdfu_eos_level *levels;
    const char *problem;
} hdfu_eos_point;

typedef struct hdfu_eos_file {
    int32 nswaths;
    const hdfu_eos_swath *swaths;
    int32 ngrids;
    const hdfu_eos_grid *grids;
    int32 npoints;
    const hdfu_eos_point *points;
    void *storage;              /* the library's: what the pointers above point into */
} hdfu_eos_file;

/* 0 with the description in *out; HDF_BAD_REQUEST for a null argument, or
 * HDF_CALL_FAILED when the file cannot be opened, both with the reason in
 * `why` (cut to why_size bytes, terminated). A file without swaths, grids
 * or points is described as empty. */
HDF_UTILS_API int hdfu_eos_describe(const char *path, hdfu_eos_file **out, char *why, size_t why_size);
HDF_UTILS_API void hdfu_eos_free(hdfu_eos_file *file);
/* "GCTP_GEO", "GCTP_UTM", ... for the codes HDF-EOS2 knows; NULL otherwise. */
HDF_UTILS_API const char *hdfu_eos_projection_name(int32 code);

/* ---- Coordinate reference system ------------------------------------------
 * hdfu_eos_grid_crs gives the coordinate reference system of a grid's GCTP
 * projection (code, zone, sphere code and the 13 parameters as
 * hdfu_eos_grid holds them) in the caller's hands with hdfu_eos_crs_free:
 * a PROJ string, its WKT2 (2019), and the CF grid-mapping attributes
 * (grid_mapping_name and its parameters, the earth as earth_radius or
 * semi_major_axis and inverse_flattening; where CF names no grid mapping
 * for the projection, crs_wkt alone). The earth is GCTP's: the sphere
 * code's spheroid, or for a negative code parameters 0 and 1; projections
 * GCTP computes on a sphere only (sinusoidal, Lambert azimuthal equal
 * area, equirectangular, Goode homolosine) take its sphere of 6370997 m,
 * or parameter 0 under a negative sphere code. */

typedef struct hdfu_eos_cf_attribute {
    const char *name;           /* e.g. "grid_mapping_name", "false_easting" */
    int32 count;                /* values in numbers; 0: the attribute is text */
    const double *numbers;
    const char *text;           /* when count is 0, else NULL */
} hdfu_eos_cf_attribute;

typedef struct hdfu_eos_crs {
    const char *proj;           /* "+proj=sinu +lon_0=0 ... +type=crs" */
    const char *wkt;            /* WKT2 (2019), one line */
    int32 ncf;
    const hdfu_eos_cf_attribute *cf;
    void *storage;              /* the library's */
} hdfu_eos_crs;

/* 0 with the result in *out; HDF_BAD_REQUEST for a null argument or a
 * projection PROJ has no mapping for ("GCTP_ISINUS has no PROJ mapping"),
 * or HDF_CALL_FAILED when PROJ refuses the definition, with the reason in
 * `why`. */
HDF_UTILS_API int hdfu_eos_grid_crs(int32 projection, int32 zone, int32 sphere, const double *parameters,
                                    hdfu_eos_crs **out, char *why, size_t why_size);
HDF_UTILS_API void hdfu_eos_crs_free(hdfu_eos_crs *crs);

/* ---- Geolocation ----------------------------------------------------------
 * The latitude and longitude, in degrees, of every value of a slab of a
 * field: `rank` starts and counts, the field's own rank. `lat` and `lon`
 * each take the product of the counts, in the slab's row-major order;
 * dimensions of the field that no geolocation dimension maps to repeat the
 * same positions.
 *
 * A swath field is located through its swath's Latitude and Longitude:
 * data index d of a mapped dimension lies at geolocation index
 * (d - offset) / increment (an index map gives its tie points itself), and
 * positions between tie points are interpolated on the sphere (as unit
 * vectors), so they stay right across the antimeridian and near the poles,
 * and extrapolated beyond the first and last tie points. At a tie point
 * the stored latitude and longitude come back unchanged; between them
 * longitudes lie in (-180, 180]. A position next to a tie point whose
 * latitude or longitude is out of range (a fill value) is NaN.
 * A grid field is located pixel by pixel through PROJ in the grid's
 * projection, on the earth hdfu_eos_grid_crs gives: a pixel lies at its
 * centre or its corner as the grid's pixel registration says (the corner
 * the grid's origin names), counted from the upper left; a pixel PROJ
 * cannot convert is NaN, and a projection PROJ has no mapping for is
 * HDFU_EOS_NO_GEOLOCATION.
 *
 * `object` names the swath or grid, or is NULL for the first that holds
 * `field`. 0 on success; HDF_BAD_REQUEST for a null argument or a slab
 * beyond the field, HDFU_EOS_NOT_FOUND, HDFU_EOS_NO_GEOLOCATION, or
 * HDF_CALL_FAILED when HDF-EOS2 fails, each with the reason in `why`. */
HDF_UTILS_API int hdfu_eos_geolocate(const char *path, const char *object, const char *field, int32 rank,
                                     const int32 *start, const int32 *count, double *lat, double *lon,
                                     char *why, size_t why_size);

/* ---- Swaths scanned in strips of rows -------------------------------------
 * A scanning radiometer (MODIS) sees a strip of rows at once, one scan;
 * consecutive strips overlap towards the swath edges. hdfu_eos_geolocate
 * interpolates across those strips as if the rows were one smooth grid.
 * hdfu_eos_geolocate_scans does the same with `scan_rows`
 * HDFU_EOS_NO_SCANS; with HDFU_EOS_SCANS_FROM_FILE, or a positive number of
 * the field's rows a scan, it interpolates among the tie rows of each
 * scan only and extrapolates to the scan's first and last rows, never
 * across a scan boundary. Between tie columns the positions then follow
 * the scan geometry (pixels evenly spaced in scan angle, the rows of a
 * scan fanning out at its edges) wherever the swath has a Sensor_Zenith
 * (or SensorZenith) field at the geolocation's resolution; without one,
 * positions are blended linearly within the scan.
 *
 * HDFU_EOS_SCANS_FROM_FILE takes the scans from the swath's or the file's
 * Number_of_Instrument_Scans attribute: rows a scan = rows / scans, for
 * the field and for its tie points alike. It applies only where that
 * fits: the rows split evenly, the along-track dimension map (offset
 * below its increment) puts each scan's tie rows inside the scan, and a
 * scan holds at least two tie rows; elsewhere, as without the attribute,
 * positions are those of hdfu_eos_geolocate. A positive `scan_rows` that
 * does not fit so is refused with HDFU_EOS_NO_GEOLOCATION and why; for a
 * grid field, with HDF_BAD_REQUEST. Fields whose rows are the tie rows
 * (no dimension map along the track) are located as always. */
#define HDFU_EOS_SCANS_FROM_FILE (-1)
#define HDFU_EOS_NO_SCANS 0
HDF_UTILS_API int hdfu_eos_geolocate_scans(const char *path, const char *object, const char *field, int32 rank,
                                           const int32 *start, const int32 *count, int32 scan_rows, double *lat,
                                           double *lon, char *why, size_t why_size);

#ifdef __cplusplus
}
#endif

#endif /* HDF_UTILS_EOS_H */
