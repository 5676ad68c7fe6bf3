// What the commands that show physical values share: the --physical and
// --rule options, the calibration they choose, and its text and JSON forms.
#include <cctype>
#include <cmath>
#include <cstdlib>

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/calibration.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/types.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "messages.h"
#include "status.h"
#include "physical.h"
#include "text.h"

namespace hdfutil {

void physical_options::bind(CLI::App &sub)
{
    CLI::Option *on = sub.add_flag("--physical", physical,
                                   "values calibrated by the dataset's rule, fill, missing and out-of-range values "
                                   "masked (the default with HDFUTIL_PHYSICAL=1)");
    // The check admits four names only, which calibration_of() relies on when it dereferences
    // rule_from_name() without a test.
    CLI::Option *forced = sub.add_option("--rule", rule, "force the rule: slope, hdf4, cf or none (implies --physical)")
                              ->check(CLI::IsMember({"slope", "hdf4", "cf", "none"}));
    // CLI11 rejects --stored beside --physical or --rule, so on a parsed command line `stored` in
    // on() only has the environment's default to override.
    sub.add_flag("--stored", stored, "the stored values, whatever HDFUTIL_PHYSICAL says")->excludes(on)->excludes(forced);
}

namespace {

// HDFUTIL_PHYSICAL: unset or empty, 0, no, false or off keep stored values
// the default; 1, yes, true or on make it physical ones.
bool physical_by_default()
{
    const char *env = std::getenv("HDFUTIL_PHYSICAL");
    std::string v = env ? env : "";
    // Lower case first, so "YES" and "On" match below. The cast to unsigned char is needed because
    // tolower is undefined for a negative char.
    for (char &c : v)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v.empty() || v == "0" || v == "no" || v == "false" || v == "off")
        return false;
    if (v == "1" || v == "yes" || v == "true" || v == "on")
        return true;
    // env is not null here: an unset variable gave an empty v, which has already returned.
    throw usage_error("HDFUTIL_PHYSICAL=" + std::string(env) +
                      ": give 1 for physical values by default, or 0 for stored ones");
}

} // namespace

physical_options physical_options::for_dataset(const hu::dataset &d) const
{
    physical_options o = *this;
    // The order matters: physical_by_default() runs only when no option has decided, so a bad
    // HDFUTIL_PHYSICAL raises its usage error only where the default counts. The dataset's type is
    // asked for last, only once that default is on.
    o.by_default = !stored && !physical && rule.empty() && physical_by_default() &&
                   hu::detail::base_type(d.info().number_type) != DFNT_CHAR8;
    return o;
}

hu::calibration calibration_to_apply(const hu::dataset &d, hu::rule r)
{
    hu::calibration cal = d.calibration(r);
    if (!cal.warning.empty())
        warn(cal.warning);
    return cal;
}

// Without --physical the values are the stored ones, still masked: the
// rule none.
hu::calibration physical_options::calibration_of(const hu::dataset &d) const
{
    if (!on())
        return calibration_to_apply(d, hu::rule::none);
    // An empty rule leaves the choice to the dataset. With --rule none on() is true, yet the
    // result is the same rule none as without any option.
    return calibration_to_apply(d, rule.empty() ? hu::rule::automatic : *hu::rule_from_name(rule));
}

std::string number_text(double v)
{
    // NaN stands for a masked value. An infinity is not NaN, so it is written as a number here,
    // while number_json() makes it null.
    return std::isnan(v) ? "_" : value_text(DFNT_FLOAT64, &v, 0);
}

// JSON has no form for NaN or the infinities, so all of them become null.
json number_json(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json calibration_json(const hu::calibration &cal)
{
    auto optional = [](const std::optional<double> &v) { return v ? json(*v) : json(nullptr); };
    // Every key is present whatever the rule: a mask that is not set, or a calibrated type of 0,
    // is null rather than left out.
    return {{"rule", hu::rule_name(cal.applied)},
            {"scale", cal.scale},
            {"offset", cal.offset},
            {"stored_type", hu::type_name(cal.number_type)},
            {"calibrated_type", cal.calibrated_nt != 0 ? json(hu::type_name(cal.calibrated_nt)) : json(nullptr)},
            {"fill", optional(cal.fill)},
            {"missing", optional(cal.missing)},
            {"valid_min", optional(cal.valid_min)},
            {"valid_max", optional(cal.valid_max)}};
}

namespace {

// The stored type of the attribute `name` of `d`; float64 when there is no
// dataset to ask or no such attribute.
int32 attribute_type(const hu::dataset *d, const char *name)
{
    if (d == nullptr)
        return DFNT_FLOAT64;
    const std::optional<hu::attribute> a = d->find_attribute(name);
    return a ? a->number_type : DFNT_FLOAT64;
}

} // namespace

std::string calibration_line(const hu::calibration &cal, const hu::dataset *d)
{
    std::string line = "rule " + hu::rule_name(cal.applied);
    // Under rule none the scale and offset are left out, but the masks below are still listed,
    // since they apply to stored values too.
    if (cal.applied != hu::rule::none) {
        // The slope rule takes its number types from the slope and intercept attributes; any other
        // rule takes them from scale_factor and add_offset. The type decides how the double is
        // printed, not its value.
        const bool slope = cal.applied == hu::rule::slope;
        const int32 scale_type = attribute_type(d, slope ? HDFU_ATTR_SLOPE : HDFU_ATTR_SCALE_FACTOR);
        const int32 offset_type = attribute_type(d, slope ? HDFU_ATTR_INTERCEPT : HDFU_ATTR_ADD_OFFSET);
        line += " scale " + typed_value_text(cal.scale, scale_type) + " offset " +
                typed_value_text(cal.offset, offset_type);
    }
    // The masks are tested on stored values: each as a value of the stored type.
    auto add = [&](const char *name, const std::optional<double> &v) {
        // An unset mask adds nothing, so a calibration of rule none with just a fill gives "rule
        // none fill" and that value.
        if (v)
            line += std::string(" ") + name + " " + typed_value_text(*v, cal.number_type);
    };
    add("fill", cal.fill);
    add("missing", cal.missing);
    add("valid_min", cal.valid_min);
    add("valid_max", cal.valid_max);
    return line;
}

json calibration_or_problem_json(const hu::dataset &d)
{
    try {
        // calibration() is called directly, not through calibration_to_apply(), so describing a
        // dataset prints no warning to standard error.
        return calibration_json(d.calibration());
    } catch (const hu::error &e) {
        // Only an unusable calibration becomes part of the description; any other error still ends
        // the call.
        if (e.why() != hu::error::reason::bad_calibration)
            throw;
        // The message is escaped because nlohmann's dump() throws by default on a string that is
        // not valid UTF-8.
        return {{"error", utf8_escaped(e.what())}};
    }
}

std::string calibration_or_problem_line(const hu::dataset &d)
{
    try {
        // Passing the dataset lets the scale and offset be printed in their attributes' own types
        // instead of float64.
        return calibration_line(d.calibration(), &d);
    } catch (const hu::error &e) {
        if (e.why() != hu::error::reason::bad_calibration)
            throw;
        return std::string("calibration unusable: ") + e.what();
    }
}

} // namespace hdfutil
