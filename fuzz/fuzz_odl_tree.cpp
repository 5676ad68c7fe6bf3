// The ODL tree parser on any text, and a path lookup in the tree. Input:
// one byte n, then n % 64 bytes of path, then the text.
//
// The text is handed over in a buffer of exactly its size with no NUL after
// it, so AddressSanitizer catches any read past the length. Every node is
// then checked against the tree's own invariants: links that point forward
// to children and back to the parent, counts that agree with the links,
// values only where statements have them, lines within the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hdf_utils.h"
#include "hdf_utils/odl_tree.hpp"

namespace {

constexpr std::size_t max_path = 64;

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::size_t n = data[0] % max_path;
    if (n > size - 1)
        n = size - 1;
    const std::string path(reinterpret_cast<const char *>(data + 1), n);
    std::vector<char> text(data + 1 + n, data + size);
    int32 lines = 1;
    for (char c : text)
        lines += c == '\n';

    hdfu_odl_tree *tree = hdfu_odl_parse(text.data(), text.size());
    check(tree != nullptr);
    const int32 count = hdfu_odl_count(tree);
    check(static_cast<std::size_t>(count) <= text.size());
    for (int32 i = 0; i < count; ++i) {
        hdfu_odl_node node;
        check(hdfu_odl_node_at(tree, i, &node) == 0);
        check(node.kind >= HDFU_ODL_GROUP && node.kind <= HDFU_ODL_ITEM);
        check(node.line >= 1 && node.line <= lines);
        check(node.parent < i);
        check(std::strlen(node.name) < text.size() + 1 && std::strlen(node.text) <= text.size());
        check(std::strlen(node.unit) <= text.size());
        const bool holds_value = node.kind == HDFU_ODL_ATTRIBUTE || node.kind == HDFU_ODL_ITEM;
        check(holds_value ? node.value_type >= HDFU_ODL_NUMBER && node.value_type <= HDFU_ODL_SET
                          : node.value_type == 0);
        check(node.class_name == nullptr || !holds_value);
        check((node.kind == HDFU_ODL_ITEM) == (node.name[0] == '\0'));
        int32 seen = 0;
        for (int32 c = node.first_child; c >= 0;) {
            hdfu_odl_node child;
            check(c > i && hdfu_odl_node_at(tree, c, &child) == 0 && child.parent == i);
            // Items belong to lists, statements to groups and objects.
            check((child.kind == HDFU_ODL_ITEM) == holds_value);
            if (holds_value)
                check(node.value_type == HDFU_ODL_SEQUENCE || node.value_type == HDFU_ODL_SET);
            ++seen;
            check(child.next_sibling < 0 || child.next_sibling > c);
            c = child.next_sibling;
        }
        check(seen == node.children);
    }
    hdfu_odl_node none;
    check(hdfu_odl_node_at(tree, count, &none) == -1 && hdfu_odl_node_at(tree, -1, &none) == -1);
    int32 line = 0;
    char why[64];
    int err = hdfu_odl_error(tree, &line, why, sizeof why);
    check(err == 0 || err == 1);
    check(err == 0 ? line == 0 : line >= 1 && line <= lines && std::memchr(why, '\0', sizeof why) != nullptr);

    // The lookup gives a node of the last step's name, or none.
    int32 first = -2;
    char reason[32];
    const int32 matches = hdfu_odl_find(tree, path.c_str(), &first, reason, sizeof reason);
    check(matches >= -1 && matches <= count);
    if (matches > 0) {
        hdfu_odl_node found;
        check(hdfu_odl_node_at(tree, first, &found) == 0 && found.kind != HDFU_ODL_ITEM);
        const std::string plain = path.c_str(); // a condition may hold "/" itself
        if (plain.find('[') == std::string::npos)
            check(plain.substr(plain.rfind('/') + 1) == found.name);
    }
    hdfu_odl_free(tree);

    // The C++ layer's walk over the same text.
    hdf_utils::odl_tree t(std::string_view(text.data(), text.size()));
    std::vector<hdf_utils::odl_node> todo = t.top();
    std::size_t visited = 0;
    while (!todo.empty()) {
        hdf_utils::odl_node node = todo.back();
        todo.pop_back();
        ++visited;
        (void)node.own_value();
        if (!node.has_value())
            for (const hdf_utils::odl_node &c : node.children())
                todo.push_back(c);
    }
    check(visited <= static_cast<std::size_t>(count));
    return 0;
}
