// Calibration: the rule a dataset's attributes describe and the masks its
// fill value, missing value and valid range make, each attribute checked
// before it is taken.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "hdf_utils.h"
#include "inquiry.h"
#include "types.h"

namespace {

// Indexed by HDFU_RULE_NONE .. HDFU_RULE_CF.
constexpr const char *rule_names[] = {"none", "slope", "hdf4", "cf"};
constexpr int32 rule_count = 4;

// The attributes each rule takes its scale and offset from.
struct rule_attrs {
    const char *scale;
    const char *offset;
};
constexpr rule_attrs attrs_of[] = {
    {nullptr, nullptr},
    {HDFU_ATTR_SLOPE, HDFU_ATTR_INTERCEPT},
    {HDFU_ATTR_SCALE_FACTOR, HDFU_ATTR_ADD_OFFSET},
    {HDFU_ATTR_SCALE_FACTOR, HDFU_ATTR_ADD_OFFSET},
};

const char *type_text(int32 number_type)
{
    const char *name = hdf_typename(hdfu::base_of(number_type));
    return name != nullptr ? name : "unknown";
}

int refuse(hdfu_calibration *cal, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int refuse(hdfu_calibration *cal, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(cal->problem, sizeof cal->problem, fmt, args);
    va_end(args);
    return HDFU_BAD_CALIBRATION;
}

// A mask attribute set aside: the calibration stands, and `problem` says
// what was not applied.
void set_aside(hdfu_calibration *cal, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void set_aside(hdfu_calibration *cal, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(cal->problem, sizeof cal->problem, fmt, args);
    va_end(args);
}

// Why two bounds make no range: reversed, or not numbers.
const char *no_range(double lo, double hi)
{
    return std::isnan(lo) || std::isnan(hi) ? "is not a range" : "is reversed";
}

// A numeric attribute of exactly `want` values, as doubles. 0 with
// `present` false when the owner has no such attribute; FAIL when HDF4
// fails; HDFU_BAD_CALIBRATION for text, another count or a type HDF4
// cannot size.
int read_numbers(int32 owner, const char *name, int32 want, double *values, int32 *number_type,
                 bool *present, hdfu_calibration *cal)
{
    *present = false;
    const int32 index = SDfindattr(owner, name);
    if (index == FAIL)
        return 0;
    char found[HDFU_NAME_SIZE];
    int32 nt = 0;
    int32 count = 0;
    if (SDattrinfo(owner, index, found, &nt, &count) == FAIL)
        return FAIL;
    if (hdfu::base_of(nt) == DFNT_CHAR8)
        return refuse(cal, "%s is text (char8), not a number", name);
    if (count != want)
        return refuse(cal, "%s has %d values where %d %s expected", name, static_cast<int>(count),
                      static_cast<int>(want), want == 1 ? "is" : "are");
    const int32 size = DFKNTsize(nt);
    unsigned char raw[2 * sizeof(double)];
    if (size <= 0 || static_cast<std::size_t>(size) * want > sizeof raw)
        return refuse(cal, "%s has number type %d, which is not a number", name, static_cast<int>(nt));
    if (SDreadattr(owner, index, raw) == FAIL)
        return FAIL;
    hdfu::with_element(nt, [&](auto e) {
        using T = decltype(e);
        for (int32 i = 0; i < want; ++i) {
            T v;
            std::memcpy(&v, raw + i * sizeof(T), sizeof v);
            values[i] = static_cast<double>(v);
        }
    });
    *number_type = nt;
    *present = true;
    return 0;
}

// Whether the file's Conventions attribute names CF ("CF-1.6",
// "COARDS, CF-1.0", ...). An absent or unreadable attribute names nothing.
bool file_follows_cf(int32 sd_id)
{
    const int32 index = SDfindattr(sd_id, HDFU_ATTR_CONVENTIONS);
    char name[HDFU_NAME_SIZE];
    int32 nt = 0;
    int32 count = 0;
    if (index == FAIL || SDattrinfo(sd_id, index, name, &nt, &count) == FAIL ||
        hdfu::base_of(nt) != DFNT_CHAR8 || count <= 0)
        return false;
    char *text = static_cast<char *>(std::calloc(static_cast<std::size_t>(count) + 1, 1));
    if (text == nullptr)
        return false;
    bool cf = SDreadattr(sd_id, index, text) != FAIL &&
              (std::strncmp(text, "CF", 2) == 0 || std::strstr(text, " CF") != nullptr ||
               std::strstr(text, ",CF") != nullptr);
    std::free(text);
    return cf;
}

// The scale and offset of `rule`. A rule applies when either of its
// attributes is there; the other then takes 1 (scale) or 0 (offset).
int read_rule(int32 sds_id, int32 rule, hdfu_calibration *cal, bool *applies)
{
    cal->scale = 1.0;
    cal->offset = 0.0;
    *applies = rule == HDFU_RULE_NONE;
    if (rule == HDFU_RULE_NONE)
        return 0;
    int32 nt = 0;
    bool has_scale = false;
    bool has_offset = false;
    int status = read_numbers(sds_id, attrs_of[rule].scale, 1, &cal->scale, &nt, &has_scale, cal);
    if (status == 0)
        status = read_numbers(sds_id, attrs_of[rule].offset, 1, &cal->offset, &nt, &has_offset, cal);
    *applies = has_scale || has_offset;
    return status;
}

// The fill value, missing_value, and valid_range or valid_min/valid_max.
int read_masks(int32 sds_id, int32 data_type, hdfu_calibration *cal)
{
    bool present = false;
    int32 nt = 0;
    int status = read_numbers(sds_id, HDFU_ATTR_FILL_VALUE, 1, &cal->fill, &nt, &present, cal);
    if (status != 0)
        return status;
    if (present && hdfu::base_of(nt) != hdfu::base_of(data_type))
        return refuse(cal, "%s is %s but the data are %s", HDFU_ATTR_FILL_VALUE, type_text(nt),
                      type_text(data_type));
    cal->has_fill = present;
    if ((status = read_numbers(sds_id, HDFU_ATTR_MISSING_VALUE, 1, &cal->missing, &nt, &present, cal)) != 0)
        return status;
    cal->has_missing = present;
    double range[2] = {0, 0};
    if ((status = read_numbers(sds_id, HDFU_ATTR_VALID_RANGE, 2, range, &nt, &present, cal)) != 0)
        return status;
    // A reversed range is no range: MODIS writes valid_range 0, -1 on its
    // int8 bit-flag fields, which taken as bounds would mask every value.
    // Equal bounds are a range of one value (a flag field's 1, 1).
    if (present) {
        if (!(range[0] <= range[1])) {
            set_aside(cal, "%s %g, %g %s: it masks nothing", HDFU_ATTR_VALID_RANGE, range[0], range[1],
                      no_range(range[0], range[1]));
            return 0;
        }
        cal->valid_min = range[0];
        cal->valid_max = range[1];
        cal->has_valid_min = cal->has_valid_max = 1;
        return 0;
    }
    if ((status = read_numbers(sds_id, HDFU_ATTR_VALID_MIN, 1, &cal->valid_min, &nt, &present, cal)) != 0)
        return status;
    cal->has_valid_min = present;
    if ((status = read_numbers(sds_id, HDFU_ATTR_VALID_MAX, 1, &cal->valid_max, &nt, &present, cal)) != 0)
        return status;
    cal->has_valid_max = present;
    if (cal->has_valid_min && cal->has_valid_max && !(cal->valid_min <= cal->valid_max)) {
        set_aside(cal, "%s %g is above %s %g: they mask nothing", HDFU_ATTR_VALID_MIN, cal->valid_min,
                  HDFU_ATTR_VALID_MAX, cal->valid_max);
        cal->has_valid_min = cal->has_valid_max = 0;
    }
    return 0;
}

int choose_rule(int32 sd_id, int32 sds_id, int32 rule, hdfu_calibration *cal)
{
    bool applies = false;
    int status = 0;
    if (rule != HDFU_RULE_AUTO) {
        if ((status = read_rule(sds_id, rule, cal, &applies)) != 0)
            return status;
        if (!applies)
            return refuse(cal, "rule %s needs the %s or %s attribute, and the dataset has neither",
                          rule_names[rule], attrs_of[rule].scale, attrs_of[rule].offset);
        cal->rule = rule;
        return 0;
    }
    for (int32 r : {HDFU_RULE_SLOPE, HDFU_RULE_HDF4}) {
        if ((status = read_rule(sds_id, r, cal, &applies)) != 0)
            return status;
        if (applies) {
            cal->rule = r == HDFU_RULE_HDF4 && file_follows_cf(sd_id) ? HDFU_RULE_CF : r;
            break;
        }
    }
    if (!applies)
        return read_rule(sds_id, cal->rule = HDFU_RULE_NONE, cal, &applies);
    // A zero scale makes every value the offset (MOD04_L2 really writes
    // scale_factor 0 on some datasets): never silently, only when asked.
    const rule_attrs &names = attrs_of[cal->rule];
    if (cal->scale == 0 || !std::isfinite(cal->scale))
        return refuse(cal, "%s is %g, which would make every value the same (force a rule to read it anyway)",
                      names.scale, cal->scale);
    if (!std::isfinite(cal->offset))
        return refuse(cal, "%s is %g, not a finite number (force a rule to read it anyway)", names.offset,
                      cal->offset);
    return 0;
}

} // namespace

extern "C" {

const char *hdfu_rule_name(int32 rule)
{
    return rule >= 0 && rule < rule_count ? rule_names[rule] : nullptr;
}

int hdfu_sds_calibration(int32 sd_id, int32 sds_id, int32 rule, hdfu_calibration *cal)
{
    if (cal == nullptr)
        return FAIL;
    std::memset(cal, 0, sizeof *cal);
    cal->scale = 1.0;
    if (rule != HDFU_RULE_AUTO && hdfu_rule_name(rule) == nullptr)
        return FAIL;
    int32 rank = 0;
    if (hdfu::bounded_getinfo(sds_id, nullptr, &rank, nullptr, &cal->number_type, nullptr) == FAIL)
        return FAIL;
    if (hdfu::base_of(cal->number_type) == DFNT_CHAR8)
        return refuse(cal, "the data are char8 text, which has no physical values");
    if (!hdfu::with_element(cal->number_type, [](auto) {}))
        return refuse(cal, "number type %d has no physical values", static_cast<int>(cal->number_type));
    int status = choose_rule(sd_id, sds_id, rule, cal);
    if (status != 0)
        return status;
    // The stored values have no calibrated type: rule none, forced, reads
    // none of the calibration attributes, only the masks.
    if (rule != HDFU_RULE_NONE) {
        bool present = false;
        int32 nt = 0;
        double calibrated = 0;
        if ((status = read_numbers(sds_id, HDFU_ATTR_CALIBRATED_NT, 1, &calibrated, &nt, &present, cal)) != 0)
            return status;
        cal->calibrated_nt = present ? static_cast<int32>(calibrated) : 0;
    }
    return read_masks(sds_id, cal->number_type, cal);
}

} // extern "C"
