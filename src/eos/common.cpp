// Pieces the HDF-EOS2 component's sources share.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "eos_internal.h"

#include "hdf_utils/types.hpp"

namespace hdfu::eos {

// Lists the datasets and Vdata that one swath or grid holds by walking its Vgroups, then answers
// lookups by name from that list. The holdings constructor walks the file once and keeps the SD
// identifier open, because fill and number select a dataset again by its stored ref. The other
// functions split name lists, turn stored values into doubles, hand a reason to the caller and
// name projection codes. Inquiry buffers are sized from the metadata text: 10 bytes can list at
// most 5 one-letter names with their commas, and get 11 characters and 7 integers in each array.
inquiry_room::inquiry_room(std::size_t structure_bytes)
    : text(structure_bytes + 1, '\0'), a(structure_bytes / 2 + 2, 0), b(structure_bytes / 2 + 2, 0)
{
}

namespace {

// The name or class of a Vgroup, whatever its length.
template <class Length, class Get> std::string vgroup_text(int32 vg, Length length, Get get)
{
    uint16 n = 0;
    // A failed call gives an empty string, which then matches no class or name the callers look
    // for.
    if (length(vg, &n) != 0)
        return std::string();
    std::vector<char> text(static_cast<std::size_t>(n) + 1, '\0');
    if (get(vg, text.data()) != 0)
        return std::string();
    text.back() = '\0';
    return text.data();
}

std::string name_of(int32 vg) { return vgroup_text(vg, Vgetnamelen, Vgetname); }
std::string class_of(int32 vg) { return vgroup_text(vg, Vgetclassnamelen, Vgetclass); }

// The tag/ref entries of a Vgroup.
std::vector<std::pair<int32, int32>> entries(int32 vg)
{
    int32 n = Vntagrefs(vg);
    // Covers both an empty Vgroup and a failed count, which is negative.
    if (n <= 0)
        return {};
    std::vector<int32> tags(static_cast<std::size_t>(n)), refs(tags.size());
    int32 got = Vgettagrefs(vg, tags.data(), refs.data(), n);
    std::vector<std::pair<int32, int32>> out;
    // A failed Vgettagrefs gives a negative count, so the loop does not run and the list stays
    // empty.
    for (int32 i = 0; i < got && i < n; ++i)
        out.emplace_back(tags[static_cast<std::size_t>(i)], refs[static_cast<std::size_t>(i)]);
    return out;
}

} // namespace

holdings::holdings(const char *path, const char *object_class, const std::string &object)
    : sd_(SDstart(path, DFACC_READ))
{
    // The Vgroup and Vdata calls need a file identifier from Hopen, separate from the SD one. If
    // this open fails, both lists stay empty and each lookup answers false.
    int32 file = Hopen(path, DFACC_READ, 0);
    if (file == -1)
        return;
    if (Vstart(file) != -1) {
        // The object's Vgroup, then its field Vgroups, then their entries.
        std::vector<int32> field_groups;
        // The walk ends at the first object of this class and name that has child Vgroups; a match
        // without any lets the search go on.
        for (int32 ref = Vgetid(file, -1); ref != -1 && field_groups.empty(); ref = Vgetid(file, ref)) {
            int32 vg = Vattach(file, ref, "r");
            if (vg == -1)
                continue;
            if (class_of(vg) == object_class && name_of(vg) == object)
                for (auto [tag, child] : entries(vg))
                    if (tag == DFTAG_VG)
                        field_groups.push_back(child);
            Vdetach(vg);
        }
        // For a swath this is "SWATH Vgroup"; the class is checked along with the name before a
        // Vgroup's entries count as fields.
        const std::string field_class = std::string(object_class) + " Vgroup";
        for (int32 ref : field_groups) {
            int32 vg = Vattach(file, ref, "r");
            if (vg == -1)
                continue;
            const std::string name = name_of(vg);
            if (class_of(vg) == field_class && (name == "Geolocation Fields" || name == "Data Fields")) {
                for (auto [tag, child] : entries(vg)) {
                    if ((tag == DFTAG_NDG || tag == DFTAG_SD) && sd_ != -1) {
                        // A ref that leads to no dataset makes SDreftoindex fail, and SDselect
                        // then refuses that index, so the entry is skipped.
                        int32 sds = SDselect(sd_, SDreftoindex(sd_, child));
                        hdfu_sds_info info;
                        if (sds != -1 && hdfu_sds_getinfo(sds, &info) == 0)
                            datasets_.push_back({info.name, child, std::vector<int32>(info.dims, info.dims + info.rank),
                                                 info.number_type});
                        if (sds != -1)
                            SDendaccess(sds);
                    } else if (tag == DFTAG_VH) {
                        int32 vs = VSattach(file, child, "r");
                        char vname[VSNAMELENMAX + 1] = "";
                        if (vs != -1 && VSgetname(vs, vname) == 0)
                            vdata_.push_back(vname);
                        if (vs != -1)
                            VSdetach(vs);
                    }
                }
            }
            Vdetach(vg);
        }
        // The Vgroups and Vdata are detached by now; Vend has to come before Hclose.
        Vend(file);
    }
    Hclose(file);
}

holdings::~holdings()
{
    if (sd_ != -1)
        SDend(sd_);
}

// The first dataset of the name wins. The pointer stays valid as long as the object, since
// datasets_ is filled only in the constructor.
const holdings::held_dataset *holdings::find(const std::string &name) const
{
    for (const held_dataset &d : datasets_)
        if (d.name == name)
            return &d;
    return nullptr;
}

bool holdings::dataset(const std::string &name, std::vector<int32> *sizes) const
{
    const held_dataset *d = find(name);
    // When nothing is found, *sizes is left as it was.
    if (d != nullptr)
        *sizes = d->sizes;
    return d != nullptr;
}

bool holdings::vdata(const std::string &name) const
{
    return std::find(vdata_.begin(), vdata_.end(), name) != vdata_.end();
}

bool holdings::fill(const std::string &name, int32 type, double *out) const
{
    const held_dataset *d = find(name);
    // SDgetfillvalue writes a whole value without being told the room, so a type larger than
    // value_room is refused first. The type must equal the dataset's own, or the bytes would be
    // read as another type.
    if (d == nullptr || d->type != type || DFKNTsize(type) <= 0 ||
        static_cast<std::size_t>(DFKNTsize(type)) > value_room)
        return false;
    int32 sds = SDselect(sd_, SDreftoindex(sd_, d->ref));
    if (sds == -1)
        return false;
    alignas(8) unsigned char value[value_room];
    bool ok = SDgetfillvalue(sds, value) == 0 && as_double(type, value, out);
    SDendaccess(sds);
    return ok;
}

bool holdings::number(const std::string &name, const char *attr, double *out) const
{
    const held_dataset *d = find(name);
    if (d == nullptr)
        return false;
    int32 sds = SDselect(sd_, SDreftoindex(sd_, d->ref));
    if (sds == -1)
        return false;
    bool ok = false;
    const int32 index = SDfindattr(sds, attr);
    char found[H4_MAX_NC_NAME + 1] = "";
    int32 type = 0, count = 0;
    alignas(8) unsigned char value[value_room];
    // The count is checked before SDreadattr, which writes the entire attribute whatever the
    // buffer's size. A text attribute of two characters, such as "12", has count 2 and is refused.
    if (index != -1 && SDattrinfo(sds, index, found, &type, &count) == 0 && count == 1 && DFKNTsize(type) > 0 &&
        static_cast<std::size_t>(DFKNTsize(type)) <= value_room && SDreadattr(sds, index, value) == 0)
        ok = as_double(type, value, out);
    SDendaccess(sds);
    return ok;
}

std::vector<std::string> split_names(const char *list, int32 count)
{
    std::vector<std::string> out;
    if (list == nullptr || count <= 0)
        return out;
    const char *p = list;
    // "a,b,c" with count 2 gives "a" and "b"; "a,,b" with count 3 keeps the empty middle name. A
    // list that runs out early gives fewer than count.
    while (static_cast<int32>(out.size()) < count) {
        const char *comma = std::strchr(p, ',');
        out.emplace_back(p, comma ? static_cast<std::size_t>(comma - p) : std::strlen(p));
        if (comma == nullptr)
            break;
        p = comma + 1;
    }
    return out;
}

bool as_double(int32 number_type, const void *p, double *out)
{
    return hdf_utils::visit_element(number_type, [&](auto e) {
        typename decltype(e)::type v;
        // Copied rather than dereferenced, so p need not be aligned for the type.
        std::memcpy(&v, p, sizeof v);
        *out = static_cast<double>(v);
    });
}

int give(int status, char *why, std::size_t why_size, const std::string &reason)
{
    // Without the size check, why_size - 1 would wrap around at 0. With room for 4 bytes,
    // "damaged" becomes "dam" and a NUL.
    if (why != nullptr && why_size > 0) {
        std::size_t n = std::min(reason.size(), why_size - 1);
        std::memcpy(why, reason.data(), n);
        why[n] = '\0';
    }
    return status;
}

const char *projection_name(int32 code)
{
    // The codes of HdfEosDef.h, in its order.
    static const char *const names[] = {
        "GCTP_GEO",    "GCTP_UTM",    "GCTP_SPCS",   "GCTP_ALBERS", "GCTP_LAMCC",  "GCTP_MERCAT",
        "GCTP_PS",     "GCTP_POLYC",  "GCTP_EQUIDC", "GCTP_TM",     "GCTP_STEREO", "GCTP_LAMAZ",
        "GCTP_AZMEQD", "GCTP_GNOMON", "GCTP_ORTHO",  "GCTP_GVNSP",  "GCTP_SNSOID", "GCTP_EQRECT",
        "GCTP_MILLER", "GCTP_VGRINT", "GCTP_HOM",    "GCTP_ROBIN",  "GCTP_SOM",    "GCTP_ALASKA",
        "GCTP_GOOD",   "GCTP_MOLL",   "GCTP_IMOLL",  "GCTP_HAMMER", "GCTP_WAGIV",  "GCTP_WAGVII",
        "GCTP_OBLEQA", "GCTP_ISINUS1"};
    // The code is the index into the table, so the order of names matters: 0 gives "GCTP_GEO" and
    // 31 "GCTP_ISINUS1". Codes outside the table go to the switch.
    if (code >= 0 && code < static_cast<int32>(sizeof names / sizeof names[0]))
        return names[code];
    switch (code) {
    case GCTP_CEA: return "GCTP_CEA";
    case GCTP_BCEA: return "GCTP_BCEA";
    case GCTP_ISINUS: return "GCTP_ISINUS";
    default: return nullptr;
    }
}

} // namespace hdfu::eos
