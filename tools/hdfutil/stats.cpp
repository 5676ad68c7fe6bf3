// stats: count, valid, masked, min, max, mean and standard deviation of a
// dataset's values (or of a slab, or of each index of one dimension),
// streamed by the library in bounded blocks.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include <hdf_utils/calibration.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/sd_file.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "files.h"
#include "json_doc.h"
#include "objects.h"
#include "output.h"
#include "physical.h"
#include "selection.h"
#include "slab_options.h"
#include "status.h"
#include "text.h"

namespace hdfutil {

namespace {

// What the command line asked, shared by the datasets of one run; stats_one adapts its own copy,
// so what one dataset resolves does not leak into the next.
struct stats_options {
    dataset_selection datasets;
    slab_options slab;
    std::string per; // a dimension: its index or its name; empty for the whole slab
    bool json = false;
    physical_options values;
};

// Two results of disjoint values as one (the pooled mean and population
// deviation, Chan's update): the statistics of a strided slab are those of
// its contiguous pieces, which the library streams.
hu::statistics_result merged(const hu::statistics_result &a, const hu::statistics_result &b)
{
    // A side without valid values has no usable min, max or mean, and a NaN there would spread
    // through the formulas below. The other side's statistics are taken whole, while count and
    // masked still add up.
    if (b.valid == 0 || a.valid == 0) {
        hu::statistics_result r = a.valid == 0 ? b : a;
        r.count = a.count + b.count;
        r.masked = a.masked + b.masked;
        return r;
    }
    hu::statistics_result r;
    r.count = a.count + b.count;
    r.valid = a.valid + b.valid;
    r.masked = a.masked + b.masked;
    r.min = std::min(a.min, b.min);
    r.max = std::max(a.max, b.max);
    // As doubles, so that na * nb cannot overflow an integer. Example: {1, 3} has mean 2 and std
    // 1, {5} has mean 5 and std 0; delta is 3, the mean 2 + 3 * 1 / 3 = 3, m2 = 2 + 0 + 9 * 2 * 1
    // / 3 = 8, and std the root of 8 / 3, as for {1, 3, 5} at once.
    const double na = static_cast<double>(a.valid), nb = static_cast<double>(b.valid), n = na + nb;
    const double delta = b.mean - a.mean;
    r.mean = a.mean + delta * nb / n;
    const double m2 = a.std * a.std * na + b.std * b.std * nb + delta * delta * na * nb / n;
    r.std = std::sqrt(m2 / n);
    return r;
}

// A slab without strides goes to the library in one call; a strided one is read piece by piece and
// folded with merged.
hu::statistics_result statistics_of(const hu::dataset &d, const hu::calibration &cal, const slab &s)
{
    if (!s.strided())
        return d.statistics(cal, s.start, s.count);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The seed has no valid values, so merged replaces its NaNs with the first piece's statistics
    // instead of computing with them.
    hu::statistics_result all{0, 0, 0, nan, nan, nan, nan};
    strided_pieces(s, s.start, s.count, [&](const std::vector<int32> &at, const std::vector<int32> &n, std::size_t) {
        all = merged(all, d.statistics(cal, at, n));
    });
    return all;
}

// The dimension --per names: its index, or its name among the dataset's.
std::size_t per_dimension(const std::string &given, const hu::dataset &d, const std::string &of)
{
    const std::vector<hu::dimension_info> dims = details_of(d).dims;
    std::size_t k = 0;
    // Only text that is a number to its last character counts as an index: "2" is one even if a
    // dimension bears that name, while "2x", "-1" or a number too large for size_t is looked up as
    // a name. Of several dimensions with the same name the first is taken.
    auto [end, ec] = std::from_chars(given.data(), given.data() + given.size(), k);
    const bool number = ec == std::errc() && end == given.data() + given.size();
    if (!number) {
        auto it = std::find_if(dims.begin(), dims.end(), [&](const hu::dimension_info &x) { return x.name == given; });
        if (it == dims.end())
            throw usage_error("--per " + shown(given) + ": " + of +
                              " has no dimension of that name (give its index, 0 to " +
                              std::to_string(dims.size() - 1) + ", or its name as ls shows it)");
        return static_cast<std::size_t>(it - dims.begin());
    }
    // Indices start at 0, so k equal to the rank is already outside; stats_one uses k unchecked to
    // index the slab's vectors.
    if (k >= dims.size())
        throw usage_error("--per " + given + ": " + of + " has rank " + std::to_string(dims.size()) +
                          ", its dimensions are 0 to " + std::to_string(dims.size() - 1));
    return k;
}

// The counts go in as they are; the other four can be NaN, which JSON has no number for, so they
// pass through number_json.
json result_json(const hu::statistics_result &s)
{
    return {{"count", s.count}, {"valid", s.valid},         {"masked", s.masked},     {"min", number_json(s.min)},
            {"max", number_json(s.max)}, {"mean", number_json(s.mean)}, {"std", number_json(s.std)}};
}

// One dataset's statistics, text written as it goes, its JSON entry
// returned (`entry` holds what names it).
// The slab and the --per dimension asked of one dataset, checked.
struct stats_request {
    slab want;
    // Empty without --per, which means one result for the whole slab; otherwise below the
    // dataset's rank.
    std::optional<std::size_t> per;
};
// Reads no values, so run_stats can call it for the check alone before stats_one calls it again
// for the result.
stats_request request_of(const std::string &path, const stats_options &o, const hu::dataset &d,
                         const std::string &name)
{
    const std::string of = "dataset \"" + name + "\" of " + shown(path);
    stats_request r{o.slab.request(d.info().dims, of), std::nullopt};
    if (!o.per.empty())
        r.per = per_dimension(o.per, d, of);
    return r;
}

// The request is resolved before the first put, so a bad --slab or --per throws with nothing of
// this dataset written. In text mode the returned entry lacks the statistics, and the caller does
// not print it.
json stats_one(const std::string &path, const stats_options &given, const hu::dataset &d, const std::string &name,
               json entry)
{
    stats_options o = given;
    o.values = given.values.for_dataset(d);
    const auto [want, per] = request_of(path, o, d, name);
    const hu::calibration cal = o.values.calibration_of(d);
    // Without a rule the extremes are stored values, shown in their type.
    auto extreme = [&](double v) {
        // Min and max are themselves elements of the dataset, so a float32 -999.9 is shown as that
        // and not as -999.9000244140625. Mean and std are computed, belong to no stored type and
        // use number_text.
        return cal.applied == hu::rule::none && !std::isnan(v) ? typed_value_text(v, cal.number_type)
                                                                : number_text(v);
    };
    if (!o.json)
        put(calibration_line(cal, &d) + (o.values.on() ? "\n" : " (stored values)\n"));
    if (!per) {
        const hu::statistics_result s = statistics_of(d, cal, want);
        if (o.json) {
            entry.update(result_json(s));
        } else {
            put("count " + std::to_string(s.count) + "\nvalid " + std::to_string(s.valid) + "\nmasked " +
                std::to_string(s.masked) + "\nmin " + extreme(s.min) + "\nmax " + extreme(s.max) + "\nmean " +
                number_text(s.mean) + "\nstd " + number_text(s.std) + "\n");
        }
    } else {
        // One row per index of the dimension within the slab, named by its
        // index in the dataset.
        const std::size_t k = *per;
        json rows = json::array();
        if (!o.json)
            put("index count valid masked min max mean std\n");
        // i counts within the slab and is mapped to the dataset: start 2, stride 3 and count 4
        // give the rows 2, 5, 8 and 11.
        for (int32 i = 0; i < want.count[k]; ++i) {
            slab one = want;
            one.start[k] = want.start[k] + i * want.stride[k];
            one.count[k] = 1;
            // A single index needs no stride; with 1 here, only the other dimensions can make
            // statistics_of split the slice.
            one.stride[k] = 1;
            const hu::statistics_result s = statistics_of(d, cal, one);
            if (o.json) {
                json row = {{"index", one.start[k]}};
                row.update(result_json(s));
                rows.push_back(row);
            } else {
                put(std::to_string(one.start[k]) + " " + std::to_string(s.count) + " " + std::to_string(s.valid) +
                    " " + std::to_string(s.masked) + " " + extreme(s.min) + " " + extreme(s.max) + " " +
                    number_text(s.mean) + " " + number_text(s.std) + "\n");
            }
        }
        // Stored names may hold bytes that are not UTF-8, which the JSON library refuses to write,
        // hence the escaping.
        entry["per"] = {{"dimension", k}, {"name", utf8_escaped(details_of(d).dims[k].name)}};
        entry["rows"] = rows;
    }
    if (o.slab.given())
        entry["slab"] = {{"start", want.start}, {"count", want.count}, {"stride", want.stride}};
    entry.update({{"rule", hu::rule_name(cal.applied)}, {"physical", o.values.on()}, {"calibration", calibration_json(cal)}});
    return entry;
}

int run_stats(const std::string &path, const stats_options &o)
{
    hu::sd_file f = open_sd(path);
    if (!o.datasets.many()) {
        // A single dataset's entry is passed to document directly, without the list or the heading
        // lines of the form for many.
        const std::string &given = o.datasets.single();
        json entry = stats_one(path, o, select_named(f, given), given, {{"dataset", utf8_escaped(given)}});
        if (o.json)
            print_json(document(path, entry));
        return 0;
    }
    // Every request is checked before anything is written.
    const std::vector<chosen_dataset> chosen = o.datasets.resolve(f);
    // Called only for what it throws. With --per 2, a rank 3 dataset followed by a rank 2 one
    // fails here, before the first one's text is out.
    for (const chosen_dataset &c : chosen)
        request_of(path, o, f.select(c.index), c.name);
    json list = json::array();
    bool first = true;
    for (const chosen_dataset &c : chosen) {
        if (!o.json)
            put(std::string(first ? "" : "\n") + "# dataset " + c.label + "\n");
        first = false;
        list.push_back(stats_one(path, o, f.select(c.index), c.name, chosen_json(c)));
    }
    // Text went out dataset by dataset; JSON waits until the last one has succeeded, so a failure
    // on the way leaves no half document.
    if (o.json)
        print_json(document(path, {{"datasets", list}}));
    return 0;
}

} // namespace

command stats_command()
{
    return {"stats", "count, valid, masked, min, max, mean and std of a dataset's values",
            [](CLI::App &sub) {
                // The options are bound now but filled when the command line is parsed, after this
                // function has returned. The returned closure shares ownership and keeps them
                // alive until the run.
                auto o = std::make_shared<stats_options>();
                o->datasets.bind(sub, true);
                o->slab.bind(sub, false, true);
                sub.add_option("--per", o->per,
                               "one row for each index of this dimension (its index from 0, or its name): "
                               "a band, a time step");
                sub.add_flag("--json", o->json, "one JSON document");
                o->values.bind(sub);
                return [o](const std::string &file) { return run_stats(file, *o); };
            }};
}

} // namespace hdfutil
