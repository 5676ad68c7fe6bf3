// GCTP projections through PROJ.
//
// GCTP describes a projection by a code, a zone, a sphere code and 13
// parameters: angles packed as degrees-minutes-seconds, lengths in metres,
// and an earth model taken from the sphere code's table or, for a negative
// code, from parameters 0 and 1. Each projection PROJ has a mapping for is
// one row of the table below, written once; a GCTP projection without one
// is refused by name rather than approximated by a neighbour.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <proj.h>

#include "eos_internal.h"
#include "projection.h"

namespace hdfu::eos {

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// GCTP's sphere of the projections it computes on a sphere only, whatever
// the sphere code: a negative code takes parameter 0 instead.
constexpr double gctp_radius = 6370997.0;

// GCTP's earth models by sphere code: semi-major and semi-minor axes.
constexpr double spheroids[][2] = {
    {6378206.4, 6356583.8},          // 0 Clarke 1866
    {6378249.145, 6356514.86955},    // 1 Clarke 1880
    {6377397.155, 6356078.96284},    // 2 Bessel
    {6378157.5, 6356772.2},          // 3 International 1967
    {6378388.0, 6356911.94613},      // 4 International 1909
    {6378135.0, 6356750.519915},     // 5 WGS 72
    {6377276.3452, 6356075.4133},    // 6 Everest
    {6378145.0, 6356759.769356},     // 7 WGS 66
    {6378137.0, 6356752.31414},      // 8 GRS 1980
    {6377563.396, 6356256.91},       // 9 Airy
    {6377304.063, 6356103.039},      // 10 Modified Everest
    {6377340.189, 6356034.448},      // 11 Modified Airy
    {6378137.0, 6356752.314245},     // 12 WGS 84
    {6378155.0, 6356773.3205},       // 13 Southeast Asia
    {6378160.0, 6356774.719},        // 14 Australian National
    {6378245.0, 6356863.0188},       // 15 Krassovsky
    {6378270.0, 6356794.343479},     // 16 Hough
    {6378166.0, 6356784.283666},     // 17 Mercury 1960
    {6378150.0, 6356768.337303},     // 18 Modified Mercury 1968
    {6370997.0, 6370997.0},          // 19 Sphere of radius 6370997 m
    {6377483.865, 6356165.382966},   // 20 Bessel 1841 (Namibia)
    {6377298.556, 6356097.571445},   // 21 Everest (Sabah & Sarawak)
    {6377301.243, 6356100.228368},   // 22 Everest (India 1956)
    {6377295.664, 6356094.667915},   // 23 Everest (Malaysia 1969)
    {6377304.063, 6356103.038993},   // 24 Everest (Malaysia & Singapore 1948)
    {6377309.613, 6356108.570542},   // 25 Everest (Pakistan)
    {6378388.0, 6356911.946128},     // 26 Hayford
    {6378200.0, 6356818.169},        // 27 Helmert 1906
    {6378160.0, 6356774.504086},     // 28 Indonesian 1974
    {6378160.0, 6356774.719},        // 29 South American 1969
    {6378165.0, 6356783.287},        // 30 WGS 60
};
constexpr int32 spheroid_count = static_cast<int32>(sizeof spheroids / sizeof spheroids[0]);

// The earth a projection is computed on.
struct earth {
    double a = 0, b = 0, radius = 0;
};

// GCTP's reading of the sphere code and parameters 0 and 1: a negative
// code takes parameter 0 as the semi-major axis (Clarke 1866 when it is 0)
// and parameter 1 as the semi-minor axis when above 1, as the eccentricity
// squared when in (0, 1], and as a sphere when 0.
bool earth_of(int32 sphere, const std::array<double, 13> &p, earth *e, std::string *why)
{
    if (sphere >= 0) {
        if (sphere >= spheroid_count) {
            *why = "sphere code " + std::to_string(sphere) + ", which GCTP does not define (0.." +
                   std::to_string(spheroid_count - 1) + ")";
            return false;
        }
        *e = {spheroids[sphere][0], spheroids[sphere][1], gctp_radius};
        return true;
    }
    const double major = std::fabs(p[0]), minor = std::fabs(p[1]);
    if (major > 0) {
        e->a = e->radius = major;
        e->b = minor > 1 ? minor : minor > 0 ? major * std::sqrt(1 - minor) : major;
    } else if (minor > 0) {
        *e = {spheroids[0][0], spheroids[0][1], spheroids[0][0]};
    } else {
        *e = {gctp_radius, gctp_radius, gctp_radius};
    }
    return true;
}

// The shortest text that reads back as the same double.
std::string number(double v)
{
    if (v == 0)
        return "0"; // no "-0" in a definition
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// How a parameter reads: a packed DMS angle, metres, or a plain number.
enum class unit { angle, metres, scale };

struct parameter {
    int index;            // into GCTP's parameters
    unit as;
    const char *proj_key; // "lon_0"
    const char *cf_name;  // "longitude_of_central_meridian"; several parameters may share one
};

// Which earth the projection is computed on in GCTP.
enum class figure { ellipsoid, sphere };

struct mapping {
    int32 code;
    const char *proj;    // PROJ's projection name
    figure on;
    const char *cf;      // CF grid_mapping_name, or null where CF names none
    std::vector<parameter> parameters;
};

const std::vector<mapping> &mappings()
{
    static const std::vector<mapping> table = {
        {GCTP_GEO, "longlat", figure::ellipsoid, "latitude_longitude", {}},
        {GCTP_ALBERS, "aea", figure::ellipsoid, "albers_conical_equal_area",
         {{2, unit::angle, "lat_1", "standard_parallel"},
          {3, unit::angle, "lat_2", "standard_parallel"},
          {4, unit::angle, "lon_0", "longitude_of_central_meridian"},
          {5, unit::angle, "lat_0", "latitude_of_projection_origin"},
          {6, unit::metres, "x_0", "false_easting"},
          {7, unit::metres, "y_0", "false_northing"}}},
        {GCTP_LAMCC, "lcc", figure::ellipsoid, "lambert_conformal_conic",
         {{2, unit::angle, "lat_1", "standard_parallel"},
          {3, unit::angle, "lat_2", "standard_parallel"},
          {4, unit::angle, "lon_0", "longitude_of_central_meridian"},
          {5, unit::angle, "lat_0", "latitude_of_projection_origin"},
          {6, unit::metres, "x_0", "false_easting"},
          {7, unit::metres, "y_0", "false_northing"}}},
        {GCTP_MERCAT, "merc", figure::ellipsoid, "mercator",
         {{4, unit::angle, "lon_0", "longitude_of_projection_origin"},
          {5, unit::angle, "lat_ts", "standard_parallel"},
          {6, unit::metres, "x_0", "false_easting"},
          {7, unit::metres, "y_0", "false_northing"}}},
        // The pole is the one on the side of the latitude of true scale.
        {GCTP_PS, "stere", figure::ellipsoid, "polar_stereographic",
         {{4, unit::angle, "lon_0", "straight_vertical_longitude_from_pole"},
          {5, unit::angle, "lat_ts", "standard_parallel"},
          {6, unit::metres, "x_0", "false_easting"},
          {7, unit::metres, "y_0", "false_northing"}}},
        {GCTP_TM, "tmerc", figure::ellipsoid, "transverse_mercator",
         {{2, unit::scale, "k_0", "scale_factor_at_central_meridian"},
          {4, unit::angle, "lon_0", "longitude_of_central_meridian"},
          {5, unit::angle, "lat_0", "latitude_of_projection_origin"},
          {6, unit::metres, "x_0", "false_easting"},
          {7, unit::metres, "y_0", "false_northing"}}},
        {GCTP_LAMAZ, "laea", figure::sphere, "lambert_azimuthal_equal_area",
         {{4, unit::angle, "lon_0", "longitude_of_projection_origin"},
          {5, unit::angle, "lat_0", "latitude_of_projection_origin"},
          {6, unit::metres, "x_0", "false_easting"},
          {7, unit::metres, "y_0", "false_northing"}}},
        {GCTP_SNSOID, "sinu", figure::sphere, "sinusoidal",
         {{4, unit::angle, "lon_0", "longitude_of_projection_origin"},
          {6, unit::metres, "x_0", "false_easting"},
          {7, unit::metres, "y_0", "false_northing"}}},
        {GCTP_EQRECT, "eqc", figure::sphere, nullptr,
         {{4, unit::angle, "lon_0", nullptr},
          {5, unit::angle, "lat_ts", nullptr},
          {6, unit::metres, "x_0", nullptr},
          {7, unit::metres, "y_0", nullptr}}},
        // GCTP's Goode homolosine is the interrupted one, on its lobes.
        {GCTP_GOOD, "igh", figure::sphere, nullptr, {}},
    };
    return table;
}

const mapping *row_of(int32 code)
{
    for (const mapping &m : mappings())
        if (m.code == code)
            return &m;
    return nullptr;
}

double value_of(const parameter &p, const std::array<double, 13> &params)
{
    const double v = params[static_cast<std::size_t>(p.index)];
    return p.as == unit::angle ? dms_degrees(v) : v;
}

void add_number(std::vector<cf_attribute> &cf, const char *name, double v)
{
    for (cf_attribute &a : cf)
        if (a.name == name) {
            a.numbers.push_back(v);
            return;
        }
    cf.push_back({name, {v}, {}});
}

std::string projection_text(int32 code)
{
    const char *name = projection_name(code);
    return name ? std::string(name) : "code " + std::to_string(code);
}

// A PROJ context of its own, quiet: what fails is reported by the caller.
struct context {
    PJ_CONTEXT *c = proj_context_create();
    context()
    {
        if (c)
            proj_log_level(c, PJ_LOG_NONE);
    }
    ~context() { proj_context_destroy(c); }
    context(const context &) = delete;
    context &operator=(const context &) = delete;
    std::string reason() const
    {
        const char *s = c ? proj_context_errno_string(c, proj_context_errno(c)) : "no PROJ context";
        return s ? s : "unknown PROJ error";
    }
};

struct object {
    PJ *p;
    explicit object(PJ *o) : p(o) {}
    ~object() { proj_destroy(p); }
    object(const object &) = delete;
    object &operator=(const object &) = delete;
};

// The parameters of a state plane zone: PROJ's database knows each zone
// by the FIPS code GCTP numbers it with, in an alias ("NAD_1983_StatePlane_
// <state>_FIPS_<zone>") of the CRS whose own name is "NAD83 / <state>"
// (NAD27 likewise); the realisations of NAD83 (HARN, 2011, ...) have
// aliases of the same zone under other names.
bool state_plane(int32 zone, int32 sphere, std::string *keys, std::string *why)
{
    const char *datum = sphere == 0 ? "NAD27" : sphere == 8 ? "NAD83" : nullptr;
    if (datum == nullptr) {
        *why = "GCTP_SPCS with sphere code " + std::to_string(sphere) +
               ", while state plane zones are defined on Clarke 1866 (NAD27, sphere 0) and GRS 1980 (NAD83, sphere 8)";
        return false;
    }
    if (zone <= 0 || zone > 9999) {
        *why = "GCTP_SPCS zone " + std::to_string(zone) + ", which is no state plane zone";
        return false;
    }
    char fips[16];
    std::snprintf(fips, sizeof fips, "_FIPS_%04d", static_cast<int>(zone));
    context ctx;
    const PJ_TYPE types[] = {PJ_TYPE_PROJECTED_CRS};
    PJ_OBJ_LIST *found = proj_create_from_name(ctx.c, "EPSG", fips + 1, types, 1, 1, 0, nullptr);
    std::string own = std::string(datum) + " / ";
    bool done = false;
    for (int i = 0; found && i < proj_list_get_count(found) && !done; ++i) {
        object crs(proj_list_get(ctx.c, found, i));
        const char *name = crs.p ? proj_get_name(crs.p) : nullptr;
        // The zone's own unit is no matter (the definition is in metres),
        // but a CRS in feet has its origin rounded in feet.
        if (name == nullptr || std::strncmp(name, own.c_str(), own.size()) != 0 || std::strstr(name, "(ft"))
            continue;
        const char *def = proj_as_proj_string(ctx.c, crs.p, PJ_PROJ_5, nullptr);
        if (def == nullptr)
            continue;
        // The conversion's keys alone: the earth is GCTP's, the unit metres.
        std::string out;
        const std::string text = def;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find(' ', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string key = text.substr(at, end - at);
            at = end + 1;
            bool dropped = key.empty() || key == "+no_defs" || key == "+type=crs";
            for (const char *earth_or_unit : {"+datum=", "+ellps=", "+a=", "+b=", "+R=", "+rf=", "+towgs84=", "+units="})
                dropped = dropped || key.rfind(earth_or_unit, 0) == 0;
            if (dropped)
                continue;
            out += (out.empty() ? "" : " ") + key;
        }
        *keys = out;
        done = true;
    }
    proj_list_destroy(found);
    if (!done)
        *why = "GCTP_SPCS zone " + std::to_string(zone) + ", which PROJ's database does not hold on " + datum;
    return done;
}

// One "+key=value" of a PROJ string, as a number; false when absent.
bool key_number(const std::string &def, const char *key, double *v)
{
    const std::string k = std::string("+") + key + "=";
    std::size_t at = def.find(k);
    if (at == std::string::npos)
        return false;
    *v = std::strtod(def.c_str() + at + k.size(), nullptr);
    return true;
}

// CF attributes of a state plane zone, from the keys of its conversion.
bool state_plane_cf(const std::string &keys, std::vector<cf_attribute> &cf)
{
    double v;
    auto put = [&](const char *key, const char *name) {
        if (key_number(keys, key, &v))
            add_number(cf, name, v);
    };
    if (keys.find("+proj=tmerc") != std::string::npos) {
        cf.push_back({"grid_mapping_name", {}, "transverse_mercator"});
        put("k_0", "scale_factor_at_central_meridian");
        put("k", "scale_factor_at_central_meridian");
        put("lon_0", "longitude_of_central_meridian");
        put("lat_0", "latitude_of_projection_origin");
    } else if (keys.find("+proj=lcc") != std::string::npos) {
        cf.push_back({"grid_mapping_name", {}, "lambert_conformal_conic"});
        put("lat_1", "standard_parallel");
        put("lat_2", "standard_parallel");
        put("lon_0", "longitude_of_central_meridian");
        put("lat_0", "latitude_of_projection_origin");
    } else {
        return false; // an oblique Mercator zone: crs_wkt alone
    }
    put("x_0", "false_easting");
    put("y_0", "false_northing");
    return true;
}

} // namespace

double dms_degrees(double packed)
{
    const double sign = packed < 0 ? -1 : 1;
    const double v = std::fabs(packed);
    const double d = std::floor(v / 1000000);
    const double m = std::floor((v - d * 1000000) / 1000);
    const double s = v - d * 1000000 - m * 1000;
    return sign * (d + m / 60 + s / 3600);
}

bool define(const gctp_projection &p, projection_definition *out, std::string *why)
{
    const std::string name = projection_text(p.code);
    auto refuse = [&](const std::string &what) {
        *why = what;
        return false;
    };
    const bool utm = p.code == GCTP_UTM, spcs = p.code == GCTP_SPCS;
    const mapping *row = utm ? row_of(GCTP_TM) : spcs ? nullptr : row_of(p.code);
    if (row == nullptr && !spcs)
        return refuse(name + " has no PROJ mapping");
    earth e;
    std::string bad;
    // UTM's parameters 0 and 1 are a position in the zone, not an earth.
    if (utm && p.sphere < 0)
        return refuse(name + " with sphere code " + std::to_string(p.sphere) +
                      ": its parameters 0 and 1 are a position, so the sphere code must name the earth");
    if (!earth_of(p.sphere, p.parameters, &e, &bad))
        return refuse(name + " with " + bad);

    projection_definition d;
    d.geographic = p.code == GCTP_GEO;
    std::vector<cf_attribute> &cf = d.cf;
    std::string def;
    const bool on_sphere = row != nullptr && row->on == figure::sphere;
    if (utm) {
        int32 zone = p.zone;
        if (zone == 0) { // GCTP finds the zone from a longitude and latitude in it
            const double lon = dms_degrees(p.parameters[0]), lat = dms_degrees(p.parameters[1]);
            zone = static_cast<int32>(std::floor((lon + 180) / 6)) % 60 + 1;
            zone = lat < 0 ? -zone : zone;
        }
        if (zone < -60 || zone > 60 || zone == 0)
            return refuse(name + " zone " + std::to_string(p.zone) + ", which is outside -60..60");
        const int32 z = zone < 0 ? -zone : zone;
        def = "+proj=utm +zone=" + std::to_string(z) + (zone < 0 ? " +south" : "");
        cf.push_back({"grid_mapping_name", {}, "transverse_mercator"});
        add_number(cf, "scale_factor_at_central_meridian", 0.9996);
        add_number(cf, "longitude_of_central_meridian", -183.0 + 6.0 * z);
        add_number(cf, "latitude_of_projection_origin", 0);
        add_number(cf, "false_easting", 500000);
        add_number(cf, "false_northing", zone < 0 ? 10000000 : 0);
    } else if (spcs) {
        if (!state_plane(p.zone, p.sphere, &def, &bad))
            return refuse(bad);
        if (!state_plane_cf(def, cf))
            cf.clear();
    } else {
        def = std::string("+proj=") + row->proj;
        if (row->cf)
            cf.push_back({"grid_mapping_name", {}, row->cf});
        for (const parameter &q : row->parameters) {
            const double v = value_of(q, p.parameters);
            def += std::string(" +") + q.proj_key + "=" + number(v);
            if (row->cf && q.cf_name)
                add_number(cf, q.cf_name, v);
        }
        if (p.code == GCTP_PS) {
            const double pole = dms_degrees(p.parameters[5]) < 0 ? -90 : 90;
            def += " +lat_0=" + number(pole);
            add_number(cf, "latitude_of_projection_origin", pole);
        }
        if (p.code == GCTP_TM && p.parameters[2] <= 0)
            return refuse(name + " with scale factor " + number(p.parameters[2]) + " (parameter 2), which is none");
    }
    if (on_sphere || e.a == e.b) {
        const double r = on_sphere ? e.radius : e.a;
        def += " +R=" + number(r);
        if (!cf.empty())
            add_number(cf, "earth_radius", r);
    } else {
        def += " +a=" + number(e.a) + " +b=" + number(e.b);
        if (!cf.empty()) {
            add_number(cf, "semi_major_axis", e.a);
            add_number(cf, "inverse_flattening", e.a / (e.a - e.b));
        }
    }
    if (!d.geographic)
        def += " +units=m";
    d.proj = def;
    *out = std::move(d);
    return true;
}

bool crs_of(const projection_definition &d, std::string *proj, std::string *wkt, std::vector<cf_attribute> *cf,
            std::string *why)
{
    context ctx;
    if (ctx.c == nullptr) {
        *why = "PROJ cannot make a context";
        return false;
    }
    const std::string def = d.proj + " +no_defs +type=crs";
    object crs(proj_create(ctx.c, def.c_str()));
    if (crs.p == nullptr) {
        *why = "PROJ refuses " + d.proj + ": " + ctx.reason();
        return false;
    }
    const char *p = proj_as_proj_string(ctx.c, crs.p, PJ_PROJ_5, nullptr);
    const char *const options[] = {"MULTILINE=NO", nullptr};
    const char *w = proj_as_wkt(ctx.c, crs.p, PJ_WKT2_2019, options);
    if (p == nullptr || w == nullptr) {
        *why = "PROJ cannot write " + d.proj + ": " + ctx.reason();
        return false;
    }
    *proj = p;
    *wkt = w;
    *cf = d.cf;
    if (cf->empty())
        cf->push_back({"crs_wkt", {}, w});
    return true;
}

struct inverse_projection::state {
    context ctx;
    PJ *op = nullptr;
    bool geographic = false;
    ~state() { proj_destroy(op); }
};

inverse_projection::inverse_projection() : s_(new state) {}
inverse_projection::~inverse_projection() = default;

bool inverse_projection::open(const projection_definition &d, std::string *why)
{
    s_->geographic = d.geographic;
    if (d.geographic)
        return true; // grid coordinates are the degrees themselves
    if (s_->ctx.c == nullptr) {
        *why = "PROJ cannot make a context";
        return false;
    }
    s_->op = proj_create(s_->ctx.c, d.proj.c_str());
    if (s_->op == nullptr || !proj_angular_output(s_->op, PJ_INV)) {
        *why = "PROJ cannot set up " + d.proj + ": " + s_->ctx.reason();
        return false;
    }
    return true;
}

void inverse_projection::to_degrees(double *x, double *y, std::size_t n) const
{
    if (!s_->geographic) {
        proj_trans_generic(s_->op, PJ_INV, x, sizeof(double), n, y, sizeof(double), n, nullptr, 0, 0, nullptr, 0, 0);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = proj_todeg(x[i]);
            y[i] = proj_todeg(y[i]);
        }
    }
    // PROJ marks a point it cannot convert with HUGE_VAL.
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || std::fabs(y[i]) > 90) {
            x[i] = not_a_number;
            y[i] = not_a_number;
        }
}

} // namespace hdfu::eos

namespace {

// What an hdfu_eos_crs points into.
struct crs_storage {
    hdfu_eos_crs crs{};
    std::string proj, wkt;
    std::vector<hdfu::eos::cf_attribute> cf;
    std::vector<hdfu_eos_cf_attribute> raw;
};

} // namespace

extern "C" {

int hdfu_eos_grid_crs(int32 projection, int32 zone, int32 sphere, const double *parameters, hdfu_eos_crs **out,
                      char *why, size_t why_size)
{
    using namespace hdfu::eos;
    if (out != nullptr)
        *out = nullptr;
    if (parameters == nullptr || out == nullptr)
        return give(HDF_BAD_REQUEST, why, why_size, "the projection parameters or the result were not given");
    gctp_projection p;
    p.code = projection;
    p.zone = zone;
    p.sphere = sphere;
    std::copy(parameters, parameters + p.parameters.size(), p.parameters.begin());
    projection_definition d;
    std::string reason;
    if (!define(p, &d, &reason))
        return give(HDF_BAD_REQUEST, why, why_size, reason);
    std::unique_ptr<crs_storage> s(new (std::nothrow) crs_storage);
    if (!s)
        return give(HDF_CALL_FAILED, why, why_size, "out of memory describing the projection");
    if (!crs_of(d, &s->proj, &s->wkt, &s->cf, &reason))
        return give(HDF_CALL_FAILED, why, why_size, reason);
    for (const cf_attribute &a : s->cf)
        s->raw.push_back({a.name.c_str(), static_cast<int32>(a.numbers.size()),
                          a.numbers.empty() ? nullptr : a.numbers.data(), a.numbers.empty() ? a.text.c_str() : nullptr});
    s->crs = {s->proj.c_str(), s->wkt.c_str(), static_cast<int32>(s->raw.size()), s->raw.data(), s.get()};
    *out = &s.release()->crs;
    return 0;
}

void hdfu_eos_crs_free(hdfu_eos_crs *crs)
{
    if (crs != nullptr)
        delete static_cast<crs_storage *>(crs->storage);
}

} // extern "C"
