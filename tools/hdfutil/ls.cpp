// ls: one line per dataset in file order, optionally with attribute lines.
#include <memory>

#include "command.h"
#include "text.h"

namespace hdfutil {

namespace {

struct ls_options {
    bool all = false;
    bool json = false;
};

// A dataset the C++ layer refuses to describe (a damaged file's rank beyond
// what HDF4 supports) is named on standard error and the listing goes on;
// the run then ends with the usage status.
int run_ls(const std::string &path, const ls_options &o)
{
    hu::sd_file f = open_sd(path);
    const int32 nds = f.counts().first;
    int status = 0;
    auto refused = [&](const hu::error &e) {
        if (e.why() != hu::error::reason::bad_request)
            throw;
        std::fflush(stdout);
        std::fprintf(stderr, "hdfutil: %s\n", one_line(e.what()).c_str());
        status = exit_usage;
    };
    if (o.json) {
        json doc = {{"file", utf8_escaped(path)}};
        if (o.all) {
            json attrs = json::array();
            for (const auto &a : f.attributes())
                attrs.push_back(attribute_json(a));
            doc["attributes"] = attrs;
        }
        json sets = json::array();
        for (int32 i = 0; i < nds; ++i) {
            hu::dataset d = f.select(i);
            try {
                const hu::dataset_info info = d.info();
                json entry = {{"index", i},
                              {"name", utf8_escaped(info.name)},
                              {"type", hu::type_name(info.number_type)},
                              {"type_code", info.number_type},
                              {"rank", info.rank},
                              {"dims", info.dims},
                              {"calibration", calibration_or_problem_json(d)}};
                if (o.all) {
                    json attrs = json::array();
                    for (const auto &a : d.attributes())
                        attrs.push_back(attribute_json(a));
                    entry["attributes"] = attrs;
                }
                sets.push_back(entry);
            } catch (const hu::error &e) {
                refused(e);
                sets.push_back({{"index", i}, {"name", utf8_escaped(d.name())}, {"error", utf8_escaped(e.what())}});
            }
        }
        doc["datasets"] = sets;
        print_json(doc);
        return status;
    }
    if (o.all)
        for (const auto &a : f.attributes())
            put(attribute_line(a));
    for (int32 i = 0; i < nds; ++i) {
        hu::dataset d = f.select(i);
        try {
            const hu::dataset_info info = d.info();
            put(summary_line(info));
            if (o.all)
                for (const auto &a : d.attributes())
                    put(attribute_line(a));
        } catch (const hu::error &e) {
            refused(e);
        }
    }
    return status;
}

} // namespace

command ls_command()
{
    return {"ls", "one line per dataset in file order", [](CLI::App &sub) {
                auto o = std::make_shared<ls_options>();
                sub.add_flag("-a,--all", o->all,
                             "file attribute lines first, and each dataset's attribute lines");
                sub.add_flag("--json", o->json, "one JSON document");
                return [o](const std::string &file) { return run_ls(file, *o); };
            }};
}

} // namespace hdfutil
