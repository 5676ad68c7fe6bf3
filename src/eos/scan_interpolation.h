// Swaths whose rows come in scans (MODIS and its kin): how many scans the
// file says there are, and the terms that make the interpolation between
// a scan's tie points follow the instrument's scan geometry.
//
// A whisk-broom scanner sweeps a few detectors across the track at once,
// so one scan is a strip of rows; consecutive strips overlap towards the
// swath edges, where each strip's footprint grows (the "bow-tie"). A
// position is therefore interpolated among the tie rows of its own scan
// only, and extrapolated to the scan's first and last rows; blending tie
// rows of two scans would pull rows of one into the overlap with the next.
//
// Between tie columns the pixels are evenly spaced in scan angle, not on
// the ground: the ground distance per pixel grows with the scan angle. The
// expansion term bends the across-scan fraction by s (1 - s) to follow
// that; the alignment term, by t (1 - t) along the scan's rows, follows
// the rows off the middle of the detector array reaching further out than
// the middle row. Both come from the view of a sphere from an orbit at a
// given height, at the scan angles the sensor zenith gives.
//
// The terms bend only the fractions; the blend itself stays one of the tie
// points' unit vectors, turned back into latitude and longitude. Polar
// orbits put MODIS scans over the poles and across the antimeridian every
// orbit, where a blend of latitudes and longitudes would cut across the
// globe (179.9 and -179.9 averaging to 0) or pull rows off the pole; the
// chord between unit vectors is the short way round, whatever the angles.
#ifndef HDF_UTILS_EOS_SCAN_INTERPOLATION_H
#define HDF_UTILS_EOS_SCAN_INTERPOLATION_H

#include <string>
#include <vector>

#include "eos_internal.h"

namespace hdfu::eos {

// Both return 0, or a status with the reason in `why`.
//
// The scans the swath or else the file says its rows make
// (Number_of_Instrument_Scans) in *scans; 0 when neither holds a positive
// whole number. HDF_CALL_FAILED when one is there and cannot be read.
int instrument_scans(const char *path, int32 swath, int32 *scans, char *why, std::size_t why_size);

// The sensor zenith angle, in degrees, of tie rows [row, row + rows) and
// every tie column in *out, from a field of the geolocation's dimensions
// named Sensor_Zenith or SensorZenith, its scale_factor and add_offset
// applied and its fill values NaN; empty when the swath has no such
// field. HDF_CALL_FAILED when the field cannot be read, and
// HDFU_EOS_NO_GEOLOCATION when it holds what is no zenith angle.
int sensor_zenith(const char *path, int32 swath, const std::string &swath_name,
                  const std::vector<std::string> &geo_dims, int32 row, int32 rows, int32 cols, inquiry_room &room,
                  std::vector<double> *out, char *why, std::size_t why_size);

// The second-order terms of every cell of a block of tie points: rows x
// cols ties, pairs of rows within one scan of `per_scan` tie rows (the
// block starts at a scan's first tie row). Cell (i, j) lies between tie
// rows i, i + 1 and tie columns j, j + 1; a cell whose zenith or position
// is unusable, or that spans two scans, has terms 0 (plain bilinear).
struct scan_terms {
    int32 cols = 0; // tie columns; cells per row are cols - 1
    std::vector<double> expansion, alignment;
    // Each tie point's scan angle, and each row's half the angle between
    // its tie row and the next as the satellite sees it (0: no terms).
    std::vector<double> scan_angle, half;

    double expansion_of(int32 row, int32 col) const { return expansion[cell(row, col)]; }
    double alignment_of(int32 row, int32 col) const { return alignment[cell(row, col)]; }
    // For s beyond the cell (before the first tie column or after the
    // last), where the terms' polynomial would drift: the bent fraction of
    // fraction s across cell (row, col), base + w align at along-track
    // weight w = t (1 - t), worked out from the geometry itself.
    void beyond(int32 row, int32 col, double s, double *base, double *align) const;

private:
    std::size_t cell(int32 row, int32 col) const
    {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(cols - 1) + static_cast<std::size_t>(col);
    }
};

scan_terms scan_geometry(const std::vector<double> &zenith, const std::vector<double> &lat,
                         const std::vector<double> &lon, int32 rows, int32 cols, int32 per_scan);

} // namespace hdfu::eos

#endif
