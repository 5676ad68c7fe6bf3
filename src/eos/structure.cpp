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
    // Built once, on first use, and returned by reference. The order is the order unsafe tries the
    // groups in, so it decides which missing group gets reported first.
    static const std::vector<const char *> swath = {"Dimension", "DimensionMap", "IndexDimensionMap",
                                                    "GeoField",  "DataField",    "MergedFields"};
    static const std::vector<const char *> grid = {"Dimension", "DataField", "MergedFields"};
    static const std::vector<const char *> point = {"Level", "LevelLink"};
    // A kind other than 's' or 'g' is taken as a point, here as in the two functions below, so the
    // three agree for each letter.
    return kind == 's' ? swath : kind == 'g' ? grid : point;
}

std::string structure_group(char kind)
{
    return kind == 's' ? "GROUP=SwathStructure" : kind == 'g' ? "GROUP=GridStructure" : "GROUP=PointStructure";
}

// The key serves twice: unsafe looks for it as raw text followed by ="name, and entries_unfit
// compares it with attribute names in the parsed tree.
std::string name_key(char kind) { return kind == 's' ? "SwathName" : kind == 'g' ? "GridName" : "PointName"; }

} // namespace

// Joins the StructMetadata parts into one text, parses it, and keeps what would make it unreadable
// (too_long_, fault_ with fault_at_) for unsafe to report later. Nothing is reported from here: a
// file that does not open just leaves readable_ unset.
structure::structure(const char *path)
{
    int32 sd = SDstart(path, DFACC_READ);
    if (sd == -1)
        return;
    readable_ = true;
    std::size_t total = 0;
    // Parts are numbered without gaps from 0, so the first number that is not there ends the loop.
    for (int part = 0;; ++part) {
        char name[32];
        std::snprintf(name, sizeof name, "StructMetadata.%d", part);
        int32 index = SDfindattr(sd, name);
        char found[H4_MAX_NC_NAME + 1];
        int32 type = 0, count = 0;
        if (index == -1 || SDattrinfo(sd, index, found, &type, &count) != 0 || count < 0)
            break;
        // Counts the stored size of a part, padding included, and does so before the checks below,
        // so a part that is skipped still adds to bytes_.
        total += static_cast<std::size_t>(count);
        // Only the first complaint is kept; a later part does not replace it.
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
        // Cuts the part at its first NUL, or takes it whole if it has none. Padding left in would
        // stand between two parts and break a marker or a line that runs from one into the next.
        text_ += bytes.substr(0, bytes.find('\0'));
    }
    SDend(sd);
    bytes_ = std::max<std::size_t>(total, 1);

    // The tree comes from a C interface, so it carries hdfu_odl_free as its deleter; a plain
    // delete would not match how it was made.
    tree_.reset(hdfu_odl_parse(text_.data(), text_.size()), hdfu_odl_free);
    int32 line = 0;
    char why[256];
    if (tree_ && hdfu_odl_error(tree_.get(), &line, why, sizeof why) == 1) {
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

// Gives the reason why the object must not be handed to HDF-EOS2, or an empty string when no check
// objects. The checks go from coarse to fine: the parts' sizes, the markers in the raw text, a
// parse fault within the object's stretch, then the entries in the tree.
std::string structure::unsafe(char kind, const std::string &name) const
{
    if (!too_long_.empty())
        return too_long_;
    // The searches HDF-EOS2 makes, in its order: the structure, the object
    // by its name (or as an ODL group of that name), each of its groups and
    // their ends, and the end of the object.
    const std::size_t root = text_.find(structure_group(kind));
    // Tabs and newlines belong to the markers searched for but would garble a one-line message, so
    // they are taken out of the copy that is shown.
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
    // The farthest position the searches get to. Each group is looked for from the object's start,
    // not from the end of the previous group, so the groups may come in another order and the
    // maximum is needed.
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
    // The newline and single tab matter: the groups inside the object end with two tabs, so
    // "\n\t\tEND_GROUP=" does not match and only an end one level further out does.
    const std::size_t end = text_.find("\n\tEND_GROUP=", at);
    if (end == std::string::npos)
        return lacking("\n\tEND_GROUP=");
    reach = std::max(reach, end);
    const std::size_t line_start = text_.rfind('\n', at);
    const std::size_t from = line_start == std::string::npos ? 0 : line_start;
    // A fault counts only between the line that names the object and the farthest marker. With a
    // stretch from 1200 to 5000, a fault at 3000 refuses this object, while one at 9000 leaves it
    // readable.
    if (fault_at_ != std::string::npos && fault_at_ >= from && fault_at_ <= reach)
        return "its structure metadata is damaged (" + fault_ + "), so HDF-EOS2 is not asked to read it";
    const std::string unfit = entries_unfit(kind, name);
    if (!unfit.empty())
        return "its structure metadata is damaged (" + unfit + "), so HDF-EOS2 is not asked to read it";
    return std::string();
}

namespace {

// The keys HDF-EOS2 reads of each OBJECT of a group, and of what type.
struct key {
    const char *name;
    int32 type; // HDFU_ODL_TEXT, HDFU_ODL_NUMBER, HDFU_ODL_SYMBOL or HDFU_ODL_SEQUENCE
};
struct group_keys {
    char kind;
    const char *group;
    std::vector<key> keys;
};

// Groups without a row here, such as MergedFields or LevelLink, are not checked by entries_unfit
// at all. Level has a row but no keys, so its entries pass whatever they hold.
const std::vector<group_keys> &required_keys()
{
    static const std::vector<group_keys> keys = {
        {'s', "Dimension", {{"DimensionName", HDFU_ODL_TEXT}, {"Size", HDFU_ODL_NUMBER}}},
        {'s', "DimensionMap",
         {{"GeoDimension", HDFU_ODL_TEXT}, {"DataDimension", HDFU_ODL_TEXT}, {"Offset", HDFU_ODL_NUMBER},
          {"Increment", HDFU_ODL_NUMBER}}},
        {'s', "IndexDimensionMap", {{"GeoDimension", HDFU_ODL_TEXT}, {"DataDimension", HDFU_ODL_TEXT}}},
        {'s', "GeoField", {{"GeoFieldName", HDFU_ODL_TEXT}, {"DataType", HDFU_ODL_SYMBOL}, {"DimList", HDFU_ODL_SEQUENCE}}},
        {'s', "DataField", {{"DataFieldName", HDFU_ODL_TEXT}, {"DataType", HDFU_ODL_SYMBOL}, {"DimList", HDFU_ODL_SEQUENCE}}},
        {'g', "Dimension", {{"DimensionName", HDFU_ODL_TEXT}, {"Size", HDFU_ODL_NUMBER}}},
        {'g', "DataField", {{"DataFieldName", HDFU_ODL_TEXT}, {"DataType", HDFU_ODL_SYMBOL}, {"DimList", HDFU_ODL_SEQUENCE}}},
        {'p', "Level", {}},
    };
    return keys;
}

// HDF-EOS2 splits its lists at commas whatever the quotes, copies names
// into buffers of a few hundred bytes and allows at most 8 dimensions.
constexpr std::size_t name_room = 256, list_room = 400;
constexpr int32 max_eos_rank = 8;

// The status is dropped, so the index has to be a real node: callers pass numbers below
// hdfu_odl_count or links already found not to be negative.
hdfu_odl_node node_of(const hdfu_odl_tree *t, int32 i)
{
    hdfu_odl_node n{};
    hdfu_odl_node_at(t, i, &n);
    return n;
}

// Follows the sibling links until a negative one; a node without children gives an empty list.
std::vector<int32> children_of(const hdfu_odl_tree *t, int32 i)
{
    std::vector<int32> out;
    for (int32 c = node_of(t, i).first_child; c >= 0; c = node_of(t, c).next_sibling)
        out.push_back(c);
    return out;
}

// `what` already carries the line and key for the message. A name of 256 bytes passes and one of
// 257 does not; a name such as "a,b" is refused because splitting at commas would make two of it.
std::string name_unfit(const std::string &what, const std::string &text)
{
    if (text.empty())
        return what + " is empty";
    if (text.size() > name_room)
        return what + " is longer than " + std::to_string(name_room) + " bytes";
    if (text.find_first_of(",\"") != std::string::npos)
        return what + " \"" + text.substr(0, 40) + "\" holds a comma or a quote";
    return std::string();
}

} // namespace

// Checks in the parsed tree what the marker searches cannot see: that each entry of the object's
// groups has its keys, with values of the right type and size. Returns the first misfit with its
// line, or an empty string.
std::string structure::entries_unfit(char kind, const std::string &name) const
{
    const hdfu_odl_tree *t = tree_.get();
    const int32 n = hdfu_odl_count(t);
    // The object's group: the one whose SwathName (GridName, PointName) it is.
    int32 object = -1;
    for (int32 i = 0; i < n && object < 0; ++i) {
        hdfu_odl_node a = node_of(t, i);
        if (a.kind == HDFU_ODL_ATTRIBUTE && name_key(kind) == a.name && name == a.text)
            object = a.parent;
    }
    if (object < 0)
        return std::string(); // as HDF-EOS2 finds it: by the markers alone
    for (int32 g : children_of(t, object)) {
        const hdfu_odl_node group = node_of(t, g);
        if (group.kind != HDFU_ODL_GROUP)
            continue;
        // Points into the static table, so it stays valid after the loop; this relies on
        // required_keys returning a reference and on k being one.
        const group_keys *wanted = nullptr;
        for (const group_keys &k : required_keys())
            if (k.kind == kind && std::strcmp(k.group, group.name) == 0)
                wanted = &k;
        if (wanted == nullptr)
            continue;
        for (int32 o : children_of(t, g)) {
            const hdfu_odl_node entry = node_of(t, o);
            if (entry.kind != HDFU_ODL_OBJECT && entry.kind != HDFU_ODL_GROUP)
                continue;
            const std::string at = "line " + std::to_string(entry.line) + ": " + entry.name;
            for (const key &k : wanted->keys) {
                int32 found = -1;
                for (int32 c : children_of(t, o))
                    if (node_of(t, c).kind == HDFU_ODL_ATTRIBUTE && std::strcmp(node_of(t, c).name, k.name) == 0)
                        found = c;
                if (found < 0)
                    return at + " has no " + k.name;
                const hdfu_odl_node v = node_of(t, found);
                // A value of the wrong kind is refused even if it reads the same: Size="12" is
                // text, not a number.
                if (v.value_type != k.type)
                    return at + ": " + k.name + " is not of the type HDF-EOS2 reads";
                if (k.type == HDFU_ODL_TEXT) {
                    std::string why = name_unfit(at + ": " + k.name, v.text);
                    if (!why.empty())
                        return why;
                }
                if (k.type == HDFU_ODL_SEQUENCE) {
                    // The length of the list once joined, with one byte per name for its
                    // separator. Two names of 200 bytes each pass name_unfit, but together make
                    // 402 and exceed list_room.
                    std::size_t total = 0;
                    for (int32 item : children_of(t, found)) {
                        const hdfu_odl_node i = node_of(t, item);
                        if (i.value_type != HDFU_ODL_TEXT)
                            return at + ": " + k.name + " holds an entry that is not a name";
                        std::string why = name_unfit(at + ": an entry of " + std::string(k.name), i.text);
                        if (!why.empty())
                            return why;
                        total += std::strlen(i.text) + 1;
                    }
                    // An empty list is refused as well as one of more than 8 names.
                    if (v.children == 0 || v.children > max_eos_rank || total > list_room)
                        return at + ": " + k.name + " names " + std::to_string(v.children) +
                               " dimensions in " + std::to_string(total) + " bytes, beyond what HDF-EOS2 reads";
                }
            }
        }
    }
    return std::string();
}

// The Projection value as the file spells it, taken from the group whose GridName is `grid`; empty
// when there is no such grid or it states no projection.
std::string structure::projection_written(const std::string &grid) const
{
    const hdfu_odl_tree *tree = tree_.get();
    const int32 n = hdfu_odl_count(tree);
    for (int32 i = 0; i < n; ++i) {
        hdfu_odl_node node;
        // The status is tested first because node is not initialised and holds nothing usable if
        // the call fails.
        if (hdfu_odl_node_at(tree, i, &node) != 0 || node.kind != HDFU_ODL_ATTRIBUTE ||
            std::strcmp(node.name, "GridName") != 0 || grid != node.text || node.parent < 0)
            continue;
        hdfu_odl_node group, child;
        hdfu_odl_node_at(tree, node.parent, &group);
        // The child is loaded in the condition, so the step can follow its next_sibling; a load
        // that fails ends the walk.
        for (int32 c = group.first_child; c >= 0 && hdfu_odl_node_at(tree, c, &child) == 0;
             c = child.next_sibling)
            if (child.kind == HDFU_ODL_ATTRIBUTE && std::strcmp(child.name, "Projection") == 0)
                return child.text;
    }
    return std::string();
}

} // namespace hdfu::eos
