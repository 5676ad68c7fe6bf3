// A grid's GCTP projection as PROJ knows it: the one place that maps GCTP
// codes, zones, sphere codes and parameters to PROJ definitions and CF
// grid-mapping attributes, and that converts grid coordinates through
// PROJ. Nothing here touches HDF4 or HDF-EOS2.
#ifndef HDF_UTILS_EOS_PROJECTION_H
#define HDF_UTILS_EOS_PROJECTION_H

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "hdf_utils_eos.h"

namespace hdfu::eos {

// The projection as the grid's structure metadata gives it.
struct gctp_projection {
    int32 code = -1, zone = 0, sphere = 0;
    std::array<double, 13> parameters{};
};

struct cf_attribute {
    std::string name;
    std::vector<double> numbers;
    std::string text; // when numbers is empty
};

// One PROJ definition of a GCTP projection.
struct projection_definition {
    std::string proj;              // a PROJ string of the projection alone (no +type=crs)
    std::vector<cf_attribute> cf;  // the CF grid mapping, or crs_wkt alone where CF names none
    bool geographic = false;       // GCTP_GEO: grid coordinates are degrees already
};

// The definition of `p`; false with the reason, naming the projection,
// when PROJ has no mapping for it (or its parameters cannot be one).
bool define(const gctp_projection &p, projection_definition *out, std::string *why);

// The coordinate reference system of a definition: PROJ's own string of it
// and its WKT2 (2019), and the CF attributes completed by crs_wkt where CF
// names no grid mapping. False with the reason when PROJ refuses it.
bool crs_of(const projection_definition &d, std::string *proj, std::string *wkt, std::vector<cf_attribute> *cf,
            std::string *why);

// The inverse of a definition, in a PROJ context of its own: every caller
// (and so every thread) makes one, and nothing is shared between them.
class inverse_projection {
public:
    inverse_projection();
    ~inverse_projection();
    inverse_projection(const inverse_projection &) = delete;
    inverse_projection &operator=(const inverse_projection &) = delete;

    // False with PROJ's reason when the definition cannot be set up.
    bool open(const projection_definition &d, std::string *why);
    // x and y of n points (metres; degrees for GCTP_GEO) become longitude
    // and latitude in degrees in place; a point PROJ cannot convert gives
    // NaN in both.
    void to_degrees(double *x, double *y, std::size_t n) const;

private:
    struct state;
    std::unique_ptr<state> s_;
};

// A packed degrees-minutes-seconds angle (DDDMMMSSS.SS) in degrees.
double dms_degrees(double packed);

} // namespace hdfu::eos

#endif
