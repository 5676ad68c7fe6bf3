// ODL metadata as a tree: groups, objects with their CLASS, typed values,
// and lookups by path, over the C core's parser.
#ifndef HDF_UTILS_ODL_TREE_HPP
#define HDF_UTILS_ODL_TREE_HPP

#include <hdf_utils.h>
#include <hdf_utils/error.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hdf_utils {

// A value of a NAME = value statement, or one item of a sequence or set.
struct odl_item {
    enum class type { number = HDFU_ODL_NUMBER, text = HDFU_ODL_TEXT, symbol = HDFU_ODL_SYMBOL,
                      sequence = HDFU_ODL_SEQUENCE, set = HDFU_ODL_SET };
    type kind = type::symbol;
    std::string text;          // a number or symbol as written; a text without its quotes
    double number = 0;         // type::number only
    std::string unit;          // the <unit> after the value, empty when none
    std::vector<odl_item> items; // sequence and set

    bool is_list() const { return kind == type::sequence || kind == type::set; }
};

// Where a malformed text stopped being read.
struct odl_fault {
    int32 line = 0;
    std::string message;
};

class odl_tree;

// One group, object, attribute (NAME = value) or item of a tree: a view
// that is valid while its tree lives.
class odl_node {
public:
    enum class type { group = HDFU_ODL_GROUP, object = HDFU_ODL_OBJECT, attribute = HDFU_ODL_ATTRIBUTE,
                      item = HDFU_ODL_ITEM };

    type kind() const { return static_cast<type>(n_.kind); }
    std::string name() const { return n_.name; }
    int32 line() const { return n_.line; }
    int32 index() const { return index_; }
    // The CLASS of a group or object.
    std::optional<std::string> class_name() const
    {
        return n_.class_name ? std::optional<std::string>(n_.class_name) : std::nullopt;
    }
    std::optional<odl_node> parent() const { return at(n_.parent); }

    std::vector<odl_node> children() const
    {
        std::vector<odl_node> out;
        for (std::optional<odl_node> c = at(n_.first_child); c; c = at(c->n_.next_sibling))
            out.push_back(*c);
        return out;
    }
    // The attribute child `name`, e.g. VALUE or NUM_VAL.
    std::optional<odl_node> child(const std::string &name) const
    {
        for (std::optional<odl_node> c = at(n_.first_child); c; c = at(c->n_.next_sibling))
            if (c->kind() == type::attribute && name == c->n_.name)
                return c;
        return std::nullopt;
    }

    bool has_value() const { return kind() == type::attribute || kind() == type::item; }
    // The value of an attribute or item, its items included.
    odl_item value() const
    {
        odl_item v;
        if (!has_value())
            return v;
        v.kind = static_cast<odl_item::type>(n_.value_type);
        v.text = n_.text;
        v.number = n_.number;
        v.unit = n_.unit;
        for (const odl_node &c : children())
            v.items.push_back(c.value());
        return v;
    }
    // What a lookup by name answers with: an attribute's own value, or the
    // VALUE of an object or group ("Value" in the TSDIS form).
    std::optional<odl_item> own_value() const
    {
        if (has_value())
            return value();
        for (const char *key : {"VALUE", "Value"})
            if (auto v = child(key))
                return v->value();
        return std::nullopt;
    }

private:
    friend class odl_tree;
    odl_node(const hdfu_odl_tree *t, int32 index) : t_(t), index_(index) { hdfu_odl_node_at(t, index, &n_); }
    std::optional<odl_node> at(int32 index) const
    {
        return index < 0 ? std::nullopt : std::optional<odl_node>(odl_node(t_, index));
    }

    const hdfu_odl_tree *t_;
    int32 index_;
    hdfu_odl_node n_{};
};

// The ODL text of one attribute, parsed whole. Malformed text gives the
// statements before the fault, and fault() says what and where.
class odl_tree {
public:
    explicit odl_tree(std::string_view text) : t_(hdfu_odl_parse(text.data(), text.size()), hdfu_odl_free)
    {
        if (!t_)
            throw error("no memory to parse " + std::to_string(text.size()) + " bytes of ODL text", hdf_fail);
    }

    std::optional<odl_fault> fault() const
    {
        odl_fault f;
        char why[HDFU_PROBLEM_SIZE * 2];
        if (hdfu_odl_error(t_.get(), &f.line, why, sizeof why) != 1)
            return std::nullopt;
        f.message = why;
        return f;
    }
    int32 size() const { return hdfu_odl_count(t_.get()); }
    odl_node node(int32 index) const
    {
        if (index < 0 || index >= size())
            throw error("ODL node " + std::to_string(index) + " is outside the tree's " + std::to_string(size()),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        return odl_node(t_.get(), index);
    }
    // The statements at the top of the text, in its order.
    std::vector<odl_node> top() const
    {
        std::vector<odl_node> out;
        for (int32 i = size() > 0 ? 0 : -1; i >= 0; i = odl_node(t_.get(), i).n_.next_sibling)
            out.push_back(odl_node(t_.get(), i));
        return out;
    }

    // The nodes `path` names (see hdfu_odl_find): how many, and the first in
    // the order of the text. A malformed path throws bad_request.
    struct found {
        int32 matches = 0;
        std::optional<odl_node> first;
    };
    found find(const std::string &path) const
    {
        int32 first = -1;
        char why[HDFU_PROBLEM_SIZE];
        int32 n = hdfu_odl_find(t_.get(), path.c_str(), &first, why, sizeof why);
        if (n < 0)
            throw error("path " + detail::quoted(path) + ": " + why, HDF_BAD_REQUEST, error::reason::bad_request);
        found f;
        f.matches = n;
        if (n > 0)
            f.first = odl_node(t_.get(), first);
        return f;
    }

private:
    std::unique_ptr<hdfu_odl_tree, void (*)(hdfu_odl_tree *)> t_;
};

} // namespace hdf_utils

#endif
