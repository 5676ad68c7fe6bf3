// The structure metadata, vetted before HDF-EOS2 is let read an object.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "eos_internal.h"

namespace hdfu::eos {

namespace {

// HDF-EOS2 reads each part into 32000 bytes of its own.
constexpr int32 part_room = 32000;

// The groups HDF-EOS2 looks up inside each kind of object.
const std::vector<const char *> &groups_of(char kind)
{
    static const std::vector<const char *> swath = {"Dimension", "DimensionMap", "IndexDimensionMap",
                                                    "GeoField",  "DataField",    "MergedFields"};
    static const std::vector<const char *> grid = {"Dimension", "DataField", "MergedFields"};
    static const std::vector<const char *> point = {"Level", "LevelLink"};
    return kind == 's' ? swath : kind == 'g' ? grid : point;
}

std::string structure_group(char kind)
{
    return kind == 's' ? "GROUP=SwathStructure" : kind == 'g' ? "GROUP=GridStructure" : "GROUP=PointStructure";
}

std::string name_key(char kind) { return kind == 's' ? "SwathName" : kind == 'g' ? "GridName" : "PointName"; }

} // namespace

structure::structure(const char *path)
{
    int32 sd = SDstart(path, DFACC_READ);
    if (sd == -1)
        return;
    readable_ = true;
    std::size_t total = 0;
    for (int part = 0;; ++part) {
        char name[32];
        std::snprintf(name, sizeof name, "StructMetadata.%d", part);
        int32 index = SDfindattr(sd, name);
        char found[H4_MAX_NC_NAME + 1];
        int32 type = 0, count = 0;
        if (index == -1 || SDattrinfo(sd, index, found, &type, &count) != 0 || count < 0)
            break;
        total += static_cast<std::size_t>(count);
        if (count > part_room && too_long_.empty())
            too_long_ = std::string(name) + " holds " + std::to_string(count) + " bytes, more than the " +
                        std::to_string(part_room) + " HDF-EOS2 reads of it";
        if (DFKNTsize(type) != 1) {
            if (too_long_.empty())
                too_long_ = std::string(name) + " is not text";
            continue;
        }
        std::string bytes(static_cast<std::size_t>(count), '\0');
        if (count > 0 && SDreadattr(sd, index, bytes.data()) != 0)
            break;
        text_ += bytes.substr(0, bytes.find('\0'));
    }
    SDend(sd);
    bytes_ = std::max<std::size_t>(total, 1);

    std::unique_ptr<hdfu_odl_tree, void (*)(hdfu_odl_tree *)> tree(hdfu_odl_parse(text_.data(), text_.size()),
                                                                   hdfu_odl_free);
    int32 line = 0;
    char why[256];
    if (tree && hdfu_odl_error(tree.get(), &line, why, sizeof why) == 1) {
        std::size_t at = 0;
        for (int32 l = 1; l < line; ++l) {
            const std::size_t next = text_.find('\n', at);
            if (next == std::string::npos) {
                at = text_.size();
                break;
            }
            at = next + 1;
        }
        fault_at_ = at;
        fault_ = "line " + std::to_string(line) + ": " + why;
    }
}

std::string structure::unsafe(char kind, const std::string &name) const
{
    if (!too_long_.empty())
        return too_long_;
    // The searches HDF-EOS2 makes, in its order: the structure, the object
    // by its name (or as an ODL group of that name), each of its groups and
    // their ends, and the end of the object.
    const std::size_t root = text_.find(structure_group(kind));
    auto lacking = [&](const std::string &marker) {
        std::string shown = marker;
        for (std::size_t t; (t = shown.find('\t')) != std::string::npos;)
            shown.erase(t, 1);
        for (std::size_t n; (n = shown.find('\n')) != std::string::npos;)
            shown.erase(n, 1);
        return "its structure metadata has no " + shown +
               " where HDF-EOS2 looks for it (cut off or damaged), so HDF-EOS2 is not asked to read it";
    };
    if (root == std::string::npos)
        return lacking(structure_group(kind));
    std::size_t at = text_.find(name_key(kind) + "=\"" + name, root);
    if (at == std::string::npos)
        at = text_.find("GROUP=\"" + name, root);
    if (at == std::string::npos)
        return lacking(name_key(kind) + "=\"" + name + "\"");
    std::size_t reach = at;
    for (const char *group : groups_of(kind)) {
        const std::string open = std::string("GROUP=") + group, close = std::string("\t\tEND_GROUP=") + group;
        const std::size_t g = text_.find(open, at);
        if (g == std::string::npos)
            return lacking(open);
        const std::size_t e = text_.find(close, g);
        if (e == std::string::npos)
            return lacking(close);
        reach = std::max(reach, e);
    }
    const std::size_t end = text_.find("\n\tEND_GROUP=", at);
    if (end == std::string::npos)
        return lacking("\n\tEND_GROUP=");
    reach = std::max(reach, end);
    const std::size_t line_start = text_.rfind('\n', at);
    const std::size_t from = line_start == std::string::npos ? 0 : line_start;
    if (fault_at_ != std::string::npos && fault_at_ >= from && fault_at_ <= reach)
        return "its structure metadata is damaged (" + fault_ + "), so HDF-EOS2 is not asked to read it";
    return std::string();
}

std::string structure::projection_written(const std::string &grid) const
{
    std::unique_ptr<hdfu_odl_tree, void (*)(hdfu_odl_tree *)> tree(hdfu_odl_parse(text_.data(), text_.size()),
                                                                   hdfu_odl_free);
    const int32 n = hdfu_odl_count(tree.get());
    for (int32 i = 0; i < n; ++i) {
        hdfu_odl_node node;
        if (hdfu_odl_node_at(tree.get(), i, &node) != 0 || node.kind != HDFU_ODL_ATTRIBUTE ||
            std::strcmp(node.name, "GridName") != 0 || grid != node.text || node.parent < 0)
            continue;
        hdfu_odl_node group, child;
        hdfu_odl_node_at(tree.get(), node.parent, &group);
        for (int32 c = group.first_child; c >= 0 && hdfu_odl_node_at(tree.get(), c, &child) == 0;
             c = child.next_sibling)
            if (child.kind == HDFU_ODL_ATTRIBUTE && std::strcmp(child.name, "Projection") == 0)
                return child.text;
    }
    return std::string();
}

} // namespace hdfu::eos
