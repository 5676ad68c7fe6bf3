// Physical values as dump, stats and the descriptions show them: the
// options that ask for them, the calibration applied, and its texts.
#ifndef HDFUTIL_PHYSICAL_H
#define HDFUTIL_PHYSICAL_H

#include <hdf_utils/calibration.hpp>
#include <hdf_utils/dataset.hpp>

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace CLI {
class App;
}

namespace hdfutil {

namespace hu = hdf_utils;
using nlohmann::json;

// --physical, --rule and --stored, as dump and stats take them, and the
// default HDFUTIL_PHYSICAL sets: 1 (or yes, true, on) shows physical
// values without --physical, as xarray and GDAL decode them; --stored
// turns that off for one call.
struct physical_options {
    bool physical = false;
    bool stored = false;
    bool by_default = false; // on by HDFUTIL_PHYSICAL, set by for_dataset
    std::string rule; // empty: the dataset's own
    void bind(CLI::App &sub);
    bool on() const { return !stored && (physical || !rule.empty() || by_default); }
    // The options as they apply to `d`: HDFUTIL_PHYSICAL read (a value it
    // cannot take is a usage error), and a dataset without physical values
    // (char8 text) left stored when only the default asked for them.
    physical_options for_dataset(const hu::dataset &d) const;
    // The calibration the options ask for: the stored values (rule none,
    // still masked) unless physical values were asked for.
    hu::calibration calibration_of(const hu::dataset &d) const;
};
// The calibration under `r` that a command applies to values it reads:
// a range attribute it sets aside is said once on standard error.
hu::calibration calibration_to_apply(const hu::dataset &d, hu::rule r);
// A physical value as text: the shortest that reads back the same, "_"
// for a masked one.
std::string number_text(double v);
// A number for JSON, null when masked or not finite.
json number_json(double v);
// The rule, scale, offset and masks as a JSON object and as one line.
json calibration_json(const hu::calibration &cal);
// The calibration that applies to `d` as JSON, or {"error": why} when its
// attributes are unusable (or it has no physical values, as char8 data).
json calibration_or_problem_json(const hu::dataset &d);
// The same as one line of text: "rule ..." or "calibration unusable: why".
std::string calibration_or_problem_line(const hu::dataset &d);
// Each number as a value of the type it was stored as: the masks of the
// dataset's type, the scale and offset of their attributes' types when `d`
// is given (float64 otherwise).
std::string calibration_line(const hu::calibration &cal, const hu::dataset *d = nullptr);

} // namespace hdfutil

#endif
