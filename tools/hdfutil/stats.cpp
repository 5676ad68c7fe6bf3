// stats: count, valid, masked, min, max, mean and standard deviation of a
// dataset's values, streamed by the library in bounded blocks.
#include <cmath>
#include <memory>

#include <hdf_utils/calibration.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/sd_file.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "files.h"
#include "json_doc.h"
#include "output.h"
#include "physical.h"
#include "text.h"

namespace hdfutil {

namespace {

struct stats_options {
    std::string dataset;
    bool json = false;
    physical_options values;
};

int run_stats(const std::string &path, const stats_options &o)
{
    hu::sd_file f = open_sd(path);
    hu::dataset d = select_named(f, o.dataset);
    const hu::calibration cal = o.values.calibration_of(d);
    const hu::statistics_result s = d.statistics(cal);
    if (o.json) {
        print_json(document(path, {{"dataset", utf8_escaped(o.dataset)},
                                   {"count", s.count},
                                   {"valid", s.valid},
                                   {"masked", s.masked},
                                   {"min", number_json(s.min)},
                                   {"max", number_json(s.max)},
                                   {"mean", number_json(s.mean)},
                                   {"std", number_json(s.std)},
                                   {"rule", hu::rule_name(cal.applied)},
                                   {"physical", o.values.on()},
                                   {"calibration", calibration_json(cal)}}));
        return 0;
    }
    put(calibration_line(cal, &d) + (o.values.on() ? "\n" : " (stored values)\n"));
    // Without a rule the extremes are stored values, shown in their type.
    auto extreme = [&](double v) {
        return cal.applied == hu::rule::none && !std::isnan(v) ? typed_value_text(v, cal.number_type)
                                                                : number_text(v);
    };
    put("count " + std::to_string(s.count) + "\nvalid " + std::to_string(s.valid) + "\nmasked " +
        std::to_string(s.masked) + "\nmin " + extreme(s.min) + "\nmax " + extreme(s.max) +
        "\nmean " + number_text(s.mean) + "\nstd " + number_text(s.std) + "\n");
    return 0;
}

} // namespace

command stats_command()
{
    return {"stats", "count, valid, masked, min, max, mean and std of a dataset's values",
            [](CLI::App &sub) {
                auto o = std::make_shared<stats_options>();
                sub.add_option("DATASET", o->dataset, "dataset: NAME, #N (as ls numbers it) or VGROUP/.../NAME")->required();
                sub.add_flag("--json", o->json, "one JSON document");
                o->values.bind(sub);
                return [o](const std::string &file) { return run_stats(file, *o); };
            }};
}

} // namespace hdfutil
