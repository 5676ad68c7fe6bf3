// meta: values of the HDF-EOS inventory metadata (ODL) of a file.
#include <memory>
#include <optional>

#include "command.h"
#include "text.h"

namespace hdfutil {

namespace {

struct meta_options {
    std::string object;
    std::string attr; // empty: the inventory attributes in producer order
    bool list = false;
    bool json = false;
    std::string table; // NAME1,NAME2,...: one CSV row per file
};

// ---- --table: the inventory of an archive, one row per file ---------------

std::vector<std::string> table_names(const std::string &list)
{
    std::vector<std::string> names;
    for (std::size_t pos = 0;;) {
        const std::size_t comma = std::min(list.find(',', pos), list.size());
        names.push_back(list.substr(pos, comma - pos));
        if (names.back().empty())
            throw usage_error("--table " + shown(list) + ": name " + std::to_string(names.size()) +
                              " is empty");
        if (comma == list.size())
            return names;
        pos = comma + 1;
    }
}

// A CSV field as RFC 4180 quotes it: between double quotes, each one
// doubled, when it holds a comma, a double quote or a line break.
std::string csv_field(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string table_header(const std::string &list)
{
    std::string header = "file";
    for (const auto &name : table_names(list))
        header += "," + csv_field(name);
    return header;
}

// An object the file does not hold, or holds without a VALUE, is an empty
// cell (null in JSON): an inventory lists what is missing, it does not stop.
int run_table(const std::string &path, const meta_options &o)
{
    const std::vector<std::string> names = table_names(o.table);
    hu::sd_file f = open_sd(path);
    std::vector<std::string> texts;
    for (const auto &a : o.attr.empty() ? hu::metadata_attributes() : std::vector<std::string>{o.attr})
        if (auto joined = f.metadata_joined(a))
            texts.push_back(std::move(joined->text));
    std::vector<std::optional<std::string>> values;
    for (const auto &name : names) {
        std::optional<std::string> v;
        for (const auto &text : texts)
            if ((v = hu::odl_value(text, name)))
                break;
        values.push_back(std::move(v));
    }
    if (o.json) {
        json cells = json::object();
        for (std::size_t i = 0; i < names.size(); ++i)
            cells[utf8_escaped(names[i])] = values[i] ? text_json(*values[i]) : json();
        print_json({{"file", utf8_escaped(path)}, {"values", cells}});
        return 0;
    }
    std::string row = csv_field(path);
    for (const auto &v : values)
        row += "," + (v ? csv_field(*v) : std::string());
    put(row + "\n");
    return 0;
}

int run_meta(const std::string &path, const meta_options &o)
{
    const std::string &object = o.object, &attr = o.attr;
    const bool list = o.list, as_json = o.json;
    if (!o.table.empty())
        return run_table(path, o);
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
                CLI::Option *object =
                    sub.add_option("OBJECT", o->object, "ODL object name, e.g. LOCALGRANULEID");
                sub.add_option("--attr", o->attr,
                               "search only this attribute (NAME.0, NAME.1, ... joined)");
                CLI::Option *list = sub.add_flag("--list", o->list, "every object name with its value");
                sub.add_flag("--json", o->json, "one JSON document");
                CLI::Option *table =
                    sub.add_option("--table", o->table,
                                   "one CSV row per file: the file and the value of each NAME "
                                   "(with --json, one JSON object per file)")
                        ->type_name("NAME1,NAME2,...");
                // With --list or --table every positional argument is a file.
                object->excludes(list)->excludes(table);
                table->excludes(list);
                records_per_file(sub, [o] { return o->table.empty() || o->json ? "" : table_header(o->table); });
                return [o](const std::string &file) { return run_meta(file, *o); };
            }};
}

} // namespace hdfutil
