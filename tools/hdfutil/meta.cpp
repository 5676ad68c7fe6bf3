// meta: values of the HDF-EOS inventory metadata (ODL) of a file.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/odl.hpp>
#include <hdf_utils/odl_tree.hpp>
#include <hdf_utils/sd_file.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "export_csv.h"
#include "files.h"
#include "json_doc.h"
#include "messages.h"
#include "output.h"
#include "status.h"
#include "text.h"

namespace hdfutil {

namespace {

// One instance is filled by the option parser in meta_command and then read for each file. The
// options exclude one another there, so at most one of object, list, tree and table is set; attr
// and json combine with any of them.
struct meta_options {
    std::string object;
    std::string attr; // empty: the inventory attributes in producer order
    bool list = false;
    bool tree = false;
    bool json = false;
    std::string table; // NAME1,NAME2,...: one CSV row per file
};

// (attribute name, its text), in the order the texts are searched.
using named_texts = std::vector<std::pair<std::string, std::string>>;

// ---- the tree: text and JSON from the same nodes -------------------------

const char *type_word(hu::odl_item::type t)
{
    // The switch has no default label, so a compiler that checks enum switches can report a type
    // added later. The return after it covers a value outside the enumerators.
    switch (t) {
    case hu::odl_item::type::number: return "number";
    case hu::odl_item::type::text: return "text";
    case hu::odl_item::type::symbol: return "symbol";
    case hu::odl_item::type::sequence: return "sequence";
    case hu::odl_item::type::set: return "set";
    }
    return "symbol";
}

// Names and texts of the metadata on one line of output, every byte visible.
std::string shown_text(const std::string &s) { return one_line(bytes_text(s)); }

// A value as a lookup or --list prints it: every byte visible, but for the
// tabs and line breaks of a value the text lays out in lines.
std::string shown_value(const std::string &s) { return bytes_text(s, text_lines::keep); }

// A value as a lookup prints it: a text without its quotes, a number or
// symbol as written, a list's items joined by ", " (as meta NAME has always
// printed lists), nested lists in their brackets.
std::string plain_text(const hu::odl_item &v, bool nested = false)
{
    std::string out;
    if (v.is_list()) {
        // Items are rendered with nested set to true, so only the outermost list goes without
        // brackets: the sequence (1, (2, 3)) comes out as 1, (2, 3).
        for (const hu::odl_item &i : v.items)
            out += (out.empty() ? "" : ", ") + plain_text(i, true);
        if (nested)
            out = (v.kind == hu::odl_item::type::set ? "{" : "(") + out +
                  (v.kind == hu::odl_item::type::set ? "}" : ")");
    } else {
        out = v.text;
    }
    // The unit is added after the brackets are closed, so a list's own unit follows the whole list
    // while an item's unit stays beside that item. A number 5 with the unit KM prints as 5 <KM>.
    if (!v.unit.empty())
        out += " <" + v.unit + ">";
    return out;
}

// A value as the tree prints it, in ODL's own spelling.
std::string odl_text(const hu::odl_item &v)
{
    std::string out;
    if (v.is_list()) {
        const bool set = v.kind == hu::odl_item::type::set;
        out = set ? "{" : "(";
        for (std::size_t i = 0; i < v.items.size(); ++i)
            out += (i ? ", " : "") + odl_text(v.items[i]);
        out += set ? "}" : ")";
    } else if (v.kind == hu::odl_item::type::text) {
        // The quotes keep a text apart from a number or symbol of the same spelling: the text "12"
        // and the number 12 differ in the tree, whereas plain_text prints both as 12.
        out = "\"" + shown_text(v.text) + "\"";
    } else {
        out = shown_text(v.text);
    }
    if (!v.unit.empty())
        out += " <" + shown_text(v.unit) + ">";
    return out;
}

// with_unit says whether the unit has to travel inside the value. node_json passes false because
// it writes the unit under a key of its own; items of a list have no such place, so they pass true
// and a 5 in KM becomes {"value": 5, "unit": "KM"}.
json item_json(const hu::odl_item &v, bool with_unit)
{
    json out;
    if (v.is_list()) {
        out = json::array();
        for (const hu::odl_item &i : v.items)
            out.push_back(item_json(i, true));
    } else if (v.kind == hu::odl_item::type::number) {
        // Integers stay integers: a count or a size reads back exactly.
        const bool integral = v.text.find_first_of(".eE") == std::string::npos &&
                              std::fabs(v.number) < 9007199254740992.0 && std::floor(v.number) == v.number;
        // The bound is 2^53, below which a double holds every integer exactly, and it also keeps
        // the cast within the range of int64. So 10 is written as an integer, while 10.0 and 1E3
        // contain one of the searched characters and stay floating point, as does a number at or
        // above the bound.
        out = integral ? json(static_cast<std::int64_t>(v.number)) : json(v.number);
    } else {
        out = text_json(v.text);
    }
    // The right side is built from the old out before the assignment replaces it, so the value
    // ends up wrapped inside the new object.
    if (with_unit && !v.unit.empty())
        out = {{"value", out}, {"unit", utf8_escaped(v.unit)}};
    return out;
}

// The CLASS of a group or object is shown with its name, as a path names it.
std::string heading(const hu::odl_node &n)
{
    std::string h = shown_text(n.name());
    if (auto c = n.class_name())
        h += "[CLASS=\"" + shown_text(*c) + "\"]";
    return h;
}

// True for the CLASS statement that heading or the "class" key already shows, so that put_node and
// node_json can leave it out of the children. When the parent reports no class name the statement
// counts as an ordinary child and is still printed.
bool is_class(const hu::odl_node &n, const hu::odl_node &parent)
{
    return n.kind() == hu::odl_node::type::attribute && n.name() == "CLASS" && parent.class_name();
}

// Recurses over the node and yields one of two shapes. A node with a value gets type, value and
// perhaps unit, and returns early; any other node gets an optional class and a children array,
// which is present even when it is empty.
json node_json(const hu::odl_node &n)
{
    json out = {{"kind", n.kind() == hu::odl_node::type::group    ? "group"
                         : n.kind() == hu::odl_node::type::object ? "object"
                                                                   : "attribute"},
                {"name", utf8_escaped(n.name())},
                {"line", n.line()}};
    if (n.has_value()) {
        const hu::odl_item v = n.value();
        out["type"] = type_word(v.kind);
        out["value"] = item_json(v, false);
        if (!v.unit.empty())
            out["unit"] = utf8_escaped(v.unit);
        return out;
    }
    if (auto c = n.class_name())
        out["class"] = utf8_escaped(*c);
    json children = json::array();
    for (const hu::odl_node &c : n.children())
        if (!is_class(c, n))
            children.push_back(node_json(c));
    out["children"] = children;
    return out;
}

// Appends the node and what lies below it to text, which the whole recursion shares. Text may be
// written out and cleared on the way, so the caller must not count on its earlier content and has
// to put whatever is left at the end.
void put_node(const hu::odl_node &n, int depth, std::string &text)
{
    // Two spaces per level; print_trees starts at depth 1, so top nodes are indented by two below
    // the attribute's name.
    const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
    if (n.has_value()) {
        text += indent + shown_text(n.name()) + " = " + odl_text(n.value()) + "\n";
    } else {
        text += indent + (n.kind() == hu::odl_node::type::group ? "GROUP " : "OBJECT ") + heading(n) + "\n";
        for (const hu::odl_node &c : n.children())
            if (!is_class(c, n))
                put_node(c, depth + 1, text);
    }
    // Writing out once the buffer reaches out_chunk keeps a large tree from being held in memory
    // as one string. The test runs after every node, nested ones included.
    if (text.size() >= out_chunk) {
        put(text);
        text.clear();
    }
}

// "ATTR of FILE: line N: why" for a text that could not be read whole.
std::string fault_line(const std::string &attr, const std::string &path, const hu::odl_fault &f)
{
    return attr + " of " + shown(path) + ": line " + std::to_string(f.line) + ": " + f.message;
}

// The names --list shows with their values: the OBJECTs of inventory
// metadata; for a text with none, as the Key=Value; headers of TSDIS
// products, each statement with a value, by its path below the groups.
void add_statements(const hu::odl_node &n, const std::string &above, std::vector<hu::odl_object> &out)
{
    // Top nodes come in with an empty above, so a path has no leading slash. A group G holding K =
    // 5 gives the name G/K with the value 5; G itself gets no entry, as only nodes with a value
    // are added.
    const std::string name = above.empty() ? n.name() : above + "/" + n.name();
    if (n.has_value()) {
        out.push_back({name, plain_text(n.value())});
        return;
    }
    for (const hu::odl_node &c : n.children())
        add_statements(c, name, out);
}

std::vector<hu::odl_object> listed_objects(const std::string &text)
{
    // A single OBJECT is enough to choose the plain listing. The tree is parsed only when this
    // list is empty, so a text never yields a mixture of both forms.
    std::vector<hu::odl_object> out = hu::odl_objects(text);
    if (!out.empty())
        return out;
    const hu::odl_tree tree(text);
    for (const hu::odl_node &n : tree.top())
        add_statements(n, "", out);
    return out;
}

int print_trees(const std::string &path, const named_texts &texts,
                bool as_json)
{
    json doc = document(path, {{"attributes", json::array()}});
    for (const auto &[a, text] : texts) {
        hu::odl_tree tree(text);
        const std::optional<hu::odl_fault> fault = tree.fault();
        if (fault)
            warn(fault_line(a, path, *fault) + " (the statements before it are shown)");
        if (as_json) {
            json nodes = json::array();
            for (const hu::odl_node &n : tree.top())
                nodes.push_back(node_json(n));
            json entry = {{"attribute", utf8_escaped(a)}, {"tree", nodes}};
            if (fault)
                entry["error"] = {{"line", fault->line}, {"message", utf8_escaped(fault->message)}};
            doc["attributes"].push_back(entry);
            continue;
        }
        std::string out = shown_text(a) + ":\n";
        for (const hu::odl_node &n : tree.top())
            put_node(n, 1, out);
        put(out);
    }
    if (as_json)
        print_json(doc);
    return 0;
}

// A path, or a name the plain search does not find as an OBJECT (a
// structure metadata entry such as GridName, say), looked up in the trees.
// Nothing found: nullopt, after a warning for every text read only in part.
std::optional<int> print_found(const std::string &path, const meta_options &o,
                               const named_texts &texts, bool is_path)
{
    std::vector<std::string> partly;
    for (const auto &[a, text] : texts) {
        hu::odl_tree tree(text);
        const hu::odl_tree::found f = tree.find(o.object);
        if (f.matches == 0) {
            if (auto fault = tree.fault())
                partly.push_back(fault_line(a, path, *fault));
            continue;
        }
        const hu::odl_node &n = *f.first;
        const std::optional<hu::odl_item> v = n.own_value();
        if (!v && !is_path)
            return std::nullopt; // meta NAME says so in its own words
        if (!v)
            throw hu::error(std::string(n.kind() == hu::odl_node::type::group ? "group" : "object") + " \"" +
                                o.object + "\" in " + a + " of " + shown(path) +
                                " has no VALUE of its own (try meta --tree)",
                            hu::hdf_fail, hu::error::reason::not_found);
        if (f.matches > 1)
            warn(std::to_string(f.matches) + " entries of " + a + " match \"" + o.object +
                 "\"; this is the first, at line " + std::to_string(n.line()) +
                 " (a longer path or NAME[CLASS=\"N\"] picks another)");
        if (o.json)
            print_json(document(path, {{"attribute", utf8_escaped(a)},
                                       {"path", utf8_escaped(o.object)},
                                       {"line", n.line()},
                                       {"matches", f.matches},
                                       {"type", type_word(v->kind)},
                                       {"value", item_json(*v, false)}}));
        else
            put(shown_value(plain_text(*v)) + "\n");
        return 0;
    }
    for (const std::string &p : partly)
        warn(p);
    return std::nullopt;
}

// The OBJECTs named `name` anywhere below `n`, in the order of the text.
void objects_named(const hu::odl_node &n, const std::string &name, std::vector<hu::odl_node> &out)
{
    if (n.kind() == hu::odl_node::type::object && n.name() == name)
        out.push_back(n);
    for (const hu::odl_node &c : n.children())
        objects_named(c, name, out);
}

// A plain NAME that several OBJECTs share (PARAMETERNAME in each
// MEASUREDPARAMETERCONTAINER) gives the first, as it always has; the
// warning says so once and names the others as a path picks them.
void warn_repeats(const std::string &path, const std::string &attr, const std::string &text,
                  const std::string &name)
{
    const hu::odl_tree tree(text);
    std::vector<hu::odl_node> same;
    for (const hu::odl_node &n : tree.top())
        objects_named(n, name, same);
    if (same.size() < 2)
        return;
    constexpr std::size_t shown_most = 4;
    std::string others;
    for (std::size_t i = 1; i < same.size() && i <= shown_most; ++i) {
        const std::optional<std::string> cls = same[i].class_name();
        others += (i > 1 ? ", " : "") +
                  (cls ? name + "[CLASS=\"" + *cls + "\"]" : "line " + std::to_string(same[i].line()));
    }
    if (same.size() - 1 > shown_most)
        others += " and " + std::to_string(same.size() - 1 - shown_most) + " more";
    warn("\"" + name + "\" names " + std::to_string(same.size()) + " objects of " + attr + " of " + shown(path) +
         "; this is the first, at line " + std::to_string(same[0].line()) + "; the others: " + others +
         " (meta --list shows them all)");
}

// ---- the texts a lookup searches ------------------------------------------

// A text of Key=Value; statements alone, as TRMM products write their
// FileHeader, FileInfo, GridHeader, ...: every line that is not blank ends
// in ';', and the text parses whole into statements with values, no groups
// or objects.
bool is_header(const std::string &text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string line = text.substr(pos, end - pos);
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (!line.empty() && line.back() != ';')
            return false;
        pos = end + 1;
    }
    const hu::odl_tree tree(text);
    const std::vector<hu::odl_node> top = tree.top();
    return !tree.fault() && !top.empty() &&
           std::all_of(top.begin(), top.end(), [](const hu::odl_node &n) { return n.has_value(); });
}

// (attribute, its joined text) for `attr` alone, or for each inventory
// attribute the file holds, in producer order. A file that holds none of
// those keeps what it has to say in headers (TRMM): then its text
// attributes of Key=Value; statements, in file order. A part missing from
// a joined text is warned of when `warn_missing`.
named_texts metadata_texts(const hu::sd_file &f, const std::string &path, const std::string &attr,
                           bool warn_missing)
{
    named_texts texts;
    for (const auto &a : attr.empty() ? hu::metadata_attributes() : std::vector<std::string>{attr}) {
        auto joined = f.metadata_joined(a);
        if (!joined)
            continue;
        if (warn_missing && !joined->missing.empty()) {
            std::string names;
            for (const auto &m : joined->missing)
                names += (names.empty() ? "" : ", ") + m;
            warn("no " + names + " in " + shown(path) + ": joined the parts that are there");
        }
        texts.emplace_back(a, std::move(joined->text));
    }
    if (!texts.empty() || !attr.empty())
        return texts;
    for (const hu::attribute &a : f.attributes())
        if (std::optional<std::string> t = a.text()) {
            std::string text = t->substr(0, t->find('\0'));
            if (is_header(text))
                texts.emplace_back(a.name, std::move(text));
        }
    return texts;
}

// ---- --table: the inventory of an archive, one row per file ---------------

std::vector<std::string> table_names(const std::string &list)
{
    std::vector<std::string> names;
    // Clamping npos to list.size() lets the last name take the same route as the others. For "A,B"
    // the first turn cuts at 1 and moves pos to 2, the second cuts at 3, the size, and returns.
    // "A," reaches an empty second name and is refused as name 2.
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

// Splits the list with table_names just as run_table does, so the header and the rows have the
// same columns in the same order.
std::string table_header(const std::string &list)
{
    std::string header = "file";
    for (const auto &name : table_names(list))
        header += "," + csv_field(name);
    return header;
}

// The value of NAME found as meta NAME finds it: an OBJECT's VALUE in
// the first text that has one, else the first entry the name or path
// matches in the trees (a header's Key, a structure entry).
std::optional<std::string> table_value(const named_texts &texts, const std::string &name)
{
    for (const auto &t : texts)
        if (std::optional<std::string> v = hu::odl_value(t.second, name))
            return v;
    for (const auto &t : texts) {
        const hu::odl_tree tree(t.second);
        const hu::odl_tree::found f = tree.find(name);
        if (f.matches > 0)
            if (std::optional<hu::odl_item> v = f.first->own_value())
                return plain_text(*v);
    }
    return std::nullopt;
}

// An object the file does not hold, or holds without a VALUE, is an empty
// cell (null in JSON): an inventory lists what is missing, it does not stop.
int run_table(const std::string &path, const meta_options &o)
{
    const std::vector<std::string> names = table_names(o.table);
    hu::sd_file f = open_sd(path);
    const named_texts texts = metadata_texts(f, path, o.attr, false);
    std::vector<std::optional<std::string>> values;
    for (const auto &name : names)
        values.push_back(table_value(texts, name));
    if (o.json) {
        json cells = json::object();
        for (std::size_t i = 0; i < names.size(); ++i)
            cells[utf8_escaped(names[i])] = values[i] ? text_json(*values[i]) : json();
        print_json(document(path, {{"values", cells}}));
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
    if (!list && !o.tree && object.empty())
        throw usage_error("meta needs an OBJECT name, or --list or --tree");
    const bool is_path = object.find_first_of("/[") != std::string::npos;
    hu::sd_file f = open_sd(path);
    const named_texts texts = metadata_texts(f, path, attr, true);
    if (texts.empty())
        throw hu::error(attr.empty() ? "no HDF-EOS metadata attribute in " + shown(path)
                                     : "attribute \"" + attr + "\" not found in " + shown(path),
                        hu::hdf_fail, hu::error::reason::not_found);

    if (o.tree)
        return print_trees(path, texts, as_json);

    if (is_path) {
        if (auto done = print_found(path, o, texts, is_path))
            return *done;
        std::string searched;
        for (const auto &t : texts)
            searched += (searched.empty() ? "" : ", ") + t.first;
        throw hu::error("path \"" + object + "\" not found in " + searched + " of " + shown(path) +
                            " (try meta --tree)",
                        hu::hdf_fail, hu::error::reason::not_found);
    }

    if (list) {
        json doc = document(path, {{"attributes", json::array()}});
        for (const auto &[a, text] : texts) {
            json objects = json::array();
            if (!as_json)
                put(shown_text(a) + ":\n");
            for (const auto &o : listed_objects(text)) {
                if (as_json)
                    objects.push_back(
                        {{"name", utf8_escaped(o.name)},
                         {"value", o.value ? text_json(*o.value) : json()}});
                else if (o.value)
                    put("  " + shown_text(o.name) + " = " + shown_value(*o.value) + "\n");
                else
                    put("  " + shown_text(o.name) + "\n");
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
            warn_repeats(path, a, text, object);
            if (as_json)
                print_json(document(path, {{"attribute", utf8_escaped(a)},
                                           {"object", utf8_escaped(object)},
                                           {"value", text_json(*v)}}));
            else
                put(shown_value(*v) + "\n");
            return 0;
        }
    }
    if (auto done = print_found(path, o, texts, is_path))
        return *done;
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
    auto o = std::make_shared<meta_options>();
    command c = {"meta", "the value of one HDF-EOS metadata (ODL) object, or the metadata as a tree", [o](CLI::App &sub) {
                CLI::Option *object = sub.add_option(
                    "OBJECT", o->object,
                    "ODL object name, e.g. LOCALGRANULEID, or a path of group and object names "
                    "such as MEASUREDPARAMETERCONTAINER[CLASS=\"2\"]/QAPERCENTMISSINGDATA");
                sub.add_option("--attr", o->attr,
                               "search only this attribute (NAME.0, NAME.1, ... joined)");
                CLI::Option *list = sub.add_flag("--list", o->list, "every object name with its value (in a text without objects, every statement)");
                CLI::Option *tree =
                    sub.add_flag("--tree", o->tree, "the whole metadata as a tree of groups, objects and typed values");
                sub.add_flag("--json", o->json, "one JSON document");
                CLI::Option *table =
                    sub.add_option("--table", o->table,
                                   "one CSV row per file: the file and the value of each NAME "
                                   "(with --json, one JSON object per file)")
                        ->type_name("NAME1,NAME2,...");
                // With --list or --table every positional argument is a file.
                object->excludes(list)->excludes(table)->excludes(tree);
                table->excludes(list);
                tree->excludes(list)->excludes(table);
                return [o](const std::string &file) { return run_meta(file, *o); };
            }};
    c.record_header = [o] { return o->table.empty() || o->json ? "" : table_header(o->table); };
    return c;
}

} // namespace hdfutil
