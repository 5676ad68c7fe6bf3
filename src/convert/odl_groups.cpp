// ODL metadata (StructMetadata, CoreMetadata, ArchiveMetadata) as groups of
// attributes, besides the text attributes it is stored in: a group per
// metadata attribute, one per ODL GROUP or OBJECT inside it, and each
// NAME = value statement (an object's CLASS among them) an attribute of the
// group it is in: a number as float64, a list of numbers as float64 values, any
// other value as its text.
#include "convert_internal.h"

#include <hdf_utils/odl_tree.hpp>
#include <hdf_utils/sd_file.hpp>

#include <utility>

namespace hdf_utils::convert_detail {

namespace {

// A value as ODL writes it: text without its quotes, lists in parentheses
// (a sequence) or braces (a set), items separated by ", ".
std::string text_of(const odl_item &v)
{
    if (!v.is_list())
        return v.unit.empty() ? v.text : v.text + " <" + v.unit + ">";
    std::string out = v.kind == odl_item::type::set ? "{" : "(";
    for (std::size_t i = 0; i < v.items.size(); ++i)
        out += (i ? ", " : "") + text_of(v.items[i]);
    return out + (v.kind == odl_item::type::set ? "}" : ")");
}

void put_value(context &c, sink::group g, const std::string &name, const odl_item &v)
{
    std::vector<double> numbers;
    if (v.kind == odl_item::type::number && v.unit.empty())
        numbers.push_back(v.number);
    else if (v.is_list() && !v.items.empty()) {
        for (const odl_item &i : v.items) {
            if (i.kind != odl_item::type::number || !i.unit.empty()) {
                numbers.clear();
                break;
            }
            numbers.push_back(i.number);
        }
    }
    if (!numbers.empty())
        c.put(g, sink::no_var, name, out_type::f64, numbers.data(), numbers.size());
    else
        c.put_text(g, sink::no_var, name, text_of(v));
}

void put_tree(context &c, sink::group root, const odl_tree &tree)
{
    // On a stack of its own: the text sets how deep groups nest.
    std::vector<std::pair<odl_node, sink::group>> stack;
    const std::vector<odl_node> top = tree.top();
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        stack.emplace_back(*it, root);
    while (!stack.empty()) {
        const auto [n, g] = stack.back();
        stack.pop_back();
        if (n.kind() == odl_node::type::attribute) {
            put_value(c, g, n.name(), n.value());
            continue;
        }
        if (n.kind() != odl_node::type::group && n.kind() != odl_node::type::object)
            continue;
        const sink::group inner = c.out.add_group(g, c.names.take(g, n.name()));
        const std::vector<odl_node> children = n.children();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.emplace_back(*it, inner);
    }
}

} // namespace

void convert_odl_groups(context &c, const sd_file &sd)
{
    if (!c.options.odl_groups || c.options.flat)
        return;
    for (const std::string &attr : metadata_attributes()) {
        const std::optional<std::string> text = sd.metadata_text(attr);
        if (!text)
            continue;
        const odl_tree tree(*text);
        if (const std::optional<odl_fault> f = tree.fault())
            c.result.warnings.push_back(attr + " of " + c.source + " is malformed at line " +
                                        std::to_string(f->line) + " (" + f->message +
                                        "): its groups hold the statements before that line");
        put_tree(c, c.out.add_group(0, c.names.take(0, attr)), tree);
    }
}

} // namespace hdf_utils::convert_detail
