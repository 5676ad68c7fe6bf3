// meta: values of the HDF-EOS inventory metadata (ODL) of a file.
#include <memory>

#include "command.h"
#include "text.h"

namespace hdfutil {

namespace {

struct meta_options {
    std::string object;
    std::string attr; // empty: the inventory attributes in producer order
    bool list = false;
    bool json = false;
};

int run_meta(const std::string &path, const meta_options &o)
{
    const std::string &object = o.object, &attr = o.attr;
    const bool list = o.list, as_json = o.json;
    if (!list && object.empty())
        throw usage_error("meta needs an OBJECT name, or --list");
    hu::sd_file f = open_sd(path);
    std::vector<std::string> attrs;
    if (!attr.empty())
        attrs.push_back(attr);
    else
        attrs = hu::metadata_attributes();
    // (attribute, its joined text) for each one the file holds.
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto &a : attrs) {
        auto joined = f.metadata_joined(a);
        if (!joined)
            continue;
        if (!joined->missing.empty()) {
            std::string names;
            for (const auto &m : joined->missing)
                names += (names.empty() ? "" : ", ") + m;
            warn("no " + names + " in " + shown(path) + ": joined the parts that are there");
        }
        texts.emplace_back(a, std::move(joined->text));
    }
    if (texts.empty())
        throw hu::error(attr.empty() ? "no HDF-EOS metadata attribute in " + shown(path)
                                     : "attribute \"" + attr + "\" not found in " + shown(path),
                        hu::hdf_fail, hu::error::reason::not_found);

    if (list) {
        json doc = {{"file", utf8_escaped(path)}, {"attributes", json::array()}};
        for (const auto &[a, text] : texts) {
            json objects = json::array();
            if (!as_json)
                put(a + ":\n");
            for (const auto &o : hu::odl_objects(text)) {
                if (as_json)
                    objects.push_back(
                        {{"name", utf8_escaped(o.name)},
                         {"value", o.value ? text_json(*o.value) : json()}});
                else if (o.value)
                    put("  " + o.name + " = " + *o.value + "\n");
                else
                    put("  " + o.name + "\n");
            }
            if (as_json)
                doc["attributes"].push_back(
                    {{"attribute", utf8_escaped(a)}, {"objects", objects}});
        }
        if (as_json)
            print_json(doc);
        return 0;
    }

    for (const auto &[a, text] : texts) {
        if (auto v = hu::odl_value(text, object)) {
            if (as_json)
                print_json({{"file", utf8_escaped(path)},
                            {"attribute", utf8_escaped(a)},
                            {"object", utf8_escaped(object)},
                            {"value", text_json(*v)}});
            else
                put(*v + "\n");
            return 0;
        }
    }
    for (const auto &[a, text] : texts)
        for (const auto &o : hu::odl_objects(text))
            if (o.name == object)
                throw hu::error("object \"" + object + "\" in " + a + " of " + shown(path) +
                                    " has no VALUE of its own (try meta --list)",
                                hu::hdf_fail, hu::error::reason::not_found);
    std::string searched;
    for (const auto &t : texts)
        searched += (searched.empty() ? "" : ", ") + t.first;
    throw hu::error("object \"" + object + "\" not found in " + searched + " of " + shown(path),
                    hu::hdf_fail, hu::error::reason::not_found);
}

} // namespace

command meta_command()
{
    return {"meta", "the value of one HDF-EOS metadata (ODL) object", [](CLI::App &sub) {
                auto o = std::make_shared<meta_options>();
                sub.add_option("OBJECT", o->object, "ODL object name, e.g. LOCALGRANULEID");
                sub.add_option("--attr", o->attr,
                               "search only this attribute (NAME.0, NAME.1, ... joined)");
                sub.add_flag("--list", o->list, "every object name with its value");
                sub.add_flag("--json", o->json, "one JSON document");
                return [o](const std::string &file) { return run_meta(file, *o); };
            }};
}

} // namespace hdfutil
