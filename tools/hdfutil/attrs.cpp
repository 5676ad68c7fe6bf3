// attrs: every attribute of the file or of one dataset, with all its values.
#include <memory>

#include <hdf_utils/attribute.hpp>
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

struct attrs_options {
    std::string dataset;
    bool of_dataset = false; // else the file's own attributes
    bool json = false;
};

int run_attrs(const std::string &path, const attrs_options &o)
{
    hu::sd_file f = open_sd(path);
    const bool of_dataset = o.of_dataset;
    hu::dataset d = of_dataset ? select_named(f, o.dataset) : hu::dataset();
    const std::vector<hu::attribute> attrs = of_dataset ? d.attributes() : f.attributes();
    if (o.json) {
        json list = json::array();
        for (const auto &a : attrs)
            list.push_back(attribute_json(a));
        json doc = document(path);
        if (of_dataset)
            doc["dataset"] = utf8_escaped(o.dataset);
        doc["attributes"] = list;
        if (of_dataset)
            doc["calibration"] = calibration_or_problem_json(d);
        print_json(doc);
        return 0;
    }
    const std::size_t width = name_column(attrs);
    for (const auto &a : attrs)
        put(values_line(a, width));
    // A dataset's attributes end with the rule its values are calibrated
    // by, as dump --physical heads its values.
    if (of_dataset)
        put("# " + calibration_or_problem_line(d) + "\n");
    return 0;
}

} // namespace

command attrs_command()
{
    return {"attrs", "every attribute of the file or of one dataset", [](CLI::App &sub) {
                auto o = std::make_shared<attrs_options>();
                CLI::Option *dataset = sub.add_option("DATASET", o->dataset, "dataset: NAME, #N or VGROUP/.../NAME (default: the file)");
                sub.add_flag("--json", o->json, "one JSON document");
                return [o, dataset](const std::string &file) {
                    o->of_dataset = dataset->count() > 0;
                    return run_attrs(file, *o);
                };
            }};
}

} // namespace hdfutil
