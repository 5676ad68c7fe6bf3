// The whole file at once: every dataset, Vgroup, Vdata, image and
// annotation, where each sits in the Vgroup hierarchy, and the one place
// where a name a user gives (NAME, #N, VGROUP/.../NAME) is resolved to an
// object.
#ifndef HDF_UTILS_CATALOG_HPP
#define HDF_UTILS_CATALOG_HPP

#include <hdf_utils/annotations.hpp>
#include <hdf_utils/detail/h4_sd.hpp>
#include <hdf_utils/detail/h4_vs.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/images.hpp>
#include <hdf_utils/objects.hpp>
#include <hdf_utils/sd_file.hpp>
#include <hdf_utils/vdata.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hdf_utils {

// A dataset as the catalog knows it: its SD index, ref and name.
struct dataset_entry {
    int32 index = -1;
    int32 ref = 0;
    std::string name;
};

namespace detail {

// "#N" as an index, nullopt for any other text.
inline std::optional<int32> index_of_text(const std::string &given)
{
    if (given.size() < 2 || given[0] != '#' || given.size() > 11 ||
        given.find_first_not_of("0123456789", 1) != std::string::npos)
        return std::nullopt;
    const long long n = std::stoll(given.substr(1));
    if (n > INT32_MAX)
        return std::nullopt;
    return static_cast<int32>(n);
}

inline std::vector<std::string> path_parts(const std::string &given)
{
    std::vector<std::string> parts;
    for (std::size_t pos = 0;;) {
        const std::size_t slash = given.find('/', pos);
        parts.push_back(given.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
        if (slash == std::string::npos)
            return parts;
        pos = slash + 1;
    }
}

inline std::string dataset_name_at(int32 sd, int32 index)
{
    owned_id<h4_sd_endaccess> sds(h4_sd_select(sd, index));
    hdfu_sds_info info;
    if (sds == hdf_fail || hdfu_sds_getinfo(sds, &info) == hdf_fail)
        return std::string();
    return info.name;
}

inline std::string vdata_name_at(int32 file, int32 ref)
{
    owned_id<h4_vs_detach> vs(h4_vs_attach(file, ref));
    if (vs == hdf_fail)
        return std::string();
    return h4_vs_name(vs).value_or("");
}

// The Vgroups of a file as the path search walks them: name, members,
// and whether HDF4 made them for itself (those are not walked).
struct vgroup_walk {
    int32 file;
    std::map<int32, vgroup_info> by_ref;
    std::vector<int32> order; // refs in file order

    explicit vgroup_walk(const hdf_file &f) : vgroup_walk(f.id(), vgroups(f)) {}
    // Over Vgroups already read, `all` in file order.
    vgroup_walk(int32 file_id, std::vector<vgroup_info> all) : file(file_id)
    {
        for (vgroup_info &v : all) {
            order.push_back(v.ref);
            by_ref.emplace(v.ref, std::move(v));
        }
    }

    // Objects matching `parts` from position `at` on, below Vgroup `ref`:
    // each part names a member Vgroup and the last the object itself
    // (match(tag, ref, name)). With `skip`, Vgroups between the named
    // ones may be left out of the path. Each Vgroup is searched once for
    // each position in the path: what it holds below does not depend on the
    // way it was reached, and a file whose Vgroups list one member many
    // times (or contain themselves) would otherwise be walked along every
    // one of its exponentially many paths.
    template <class Match>
    void search(int32 ref, const std::vector<std::string> &parts, std::size_t at, bool skip, Match &&match,
                std::set<std::pair<int32, std::size_t>> &searched, std::vector<object_ref> &found) const
    {
        // Depth first on a stack of its own: a file's Vgroups may nest as
        // deep as it has Vgroups, far deeper than the call stack holds.
        struct frame {
            const vgroup_info *v;
            std::size_t at, member = 0;
            bool named_done = false; // the walk below a member that the part names is under way
        };
        std::vector<frame> stack;
        auto enter = [&](int32 r, std::size_t a) {
            auto it = by_ref.find(r);
            if (it != by_ref.end() && searched.insert({r, a}).second)
                stack.push_back({&it->second, a});
        };
        auto walkable = [&](const object_ref &m) {
            if (m.tag != DFTAG_VG)
                return static_cast<const vgroup_info *>(nullptr);
            auto child = by_ref.find(m.ref);
            return child == by_ref.end() || child->second.internal ? nullptr : &child->second;
        };
        enter(ref, at);
        while (!stack.empty()) {
            frame &f = stack.back();
            if (f.member >= f.v->members.size()) {
                stack.pop_back();
                continue;
            }
            const object_ref &m = f.v->members[f.member];
            const std::size_t a = f.at;
            const vgroup_info *child = walkable(m);
            if (!f.named_done) {
                f.named_done = true;
                if (a + 1 == parts.size() && match(m, parts[a]))
                    found.push_back(m);
                if (child != nullptr && a + 1 < parts.size() && child->name == parts[a])
                    enter(m.ref, a + 1); // f may move: not touched after this
                continue;
            }
            f.named_done = false;
            ++f.member;
            if (child != nullptr && skip)
                enter(m.ref, a);
        }
    }

    // Every object a path names, in the order of a walk from the Vgroups
    // named by its first part in file order; an exact path wins over one
    // that leaves Vgroups out.
    template <class Match> std::vector<object_ref> resolve(const std::string &given, Match &&match) const
    {
        const std::vector<std::string> parts = path_parts(given);
        std::vector<object_ref> found;
        if (parts.size() < 2)
            return found;
        for (bool skip : {false, true}) {
            std::set<std::pair<int32, std::size_t>> searched;
            for (int32 ref : order) {
                const vgroup_info &v = by_ref.at(ref);
                if (v.internal || v.name != parts[0])
                    continue;
                search(ref, parts, 1, skip, match, searched, found);
            }
            if (!found.empty())
                return found;
        }
        return found;
    }
};

} // namespace detail

// ---- name resolution -----------------------------------------------------
//
// A dataset or Vdata may be named three ways, tried in this order:
//   NAME            the first object of that name in file order;
//   #N              the object of index N among those of its kind, in file
//                   order, as ls numbers them (datasets: the SD index);
//   VGROUP/.../NAME the object NAME in the Vgroup reached through the
//                   Vgroups named, each a member of the one before; when no
//                   such exact path exists, Vgroups between the named ones
//                   may be left out (NPGrid/Temperature finds
//                   NPGrid/Data Fields/Temperature). The first match wins.

// The SD index of the dataset `given` names; throws not_found.
inline int32 resolve_dataset(const sd_file &sd, const std::string &given)
{
    if (sd.contains(given))
        return detail::h4_sd_nametoindex(sd.id(), given);
    const int32 count = sd.counts().first;
    if (auto n = detail::index_of_text(given)) {
        if (*n < count)
            return *n;
        throw error("dataset " + given + " not found in " + sd.path() + ", which holds " +
                        std::to_string(count) + " datasets" +
                        (count > 0 ? " (#0 to #" + std::to_string(count - 1) + ")" : std::string()),
                    HDF_CALL_FAILED, error::reason::not_found);
    }
    if (given.find('/') != std::string::npos) {
        const hdf_file h(sd);
        const detail::vgroup_walk walk(h);
        const std::vector<object_ref> found = walk.resolve(given, [&](const object_ref &m, const std::string &name) {
            if (m.kind() != object_kind::dataset)
                return false;
            const int32 index = detail::h4_sd_reftoindex(sd.id(), m.ref);
            return index != hdf_fail && detail::dataset_name_at(sd.id(), index) == name;
        });
        if (!found.empty())
            return detail::h4_sd_reftoindex(sd.id(), found.front().ref);
    }
    throw error("dataset " + detail::quoted(given) + " not found in " + sd.path(), HDF_CALL_FAILED,
                error::reason::not_found);
}

// The dataset `given` names, selected.
inline dataset select_dataset(const sd_file &sd, const std::string &given)
{
    if (sd.contains(given))
        return sd.select(given);
    dataset d = sd.select(resolve_dataset(sd, given));
    return d;
}

// The ref of the Vdata `given` names; throws not_found.
inline int32 resolve_vdata(const hdf_file &h, const std::string &given)
{
    if (const int32 ref = detail::h4_vs_find(h.id(), given); ref != 0)
        return ref;
    if (auto n = detail::index_of_text(given)) {
        int32 i = 0;
        for (int32 ref = detail::h4_vs_getid(h.id(), -1); ref != hdf_fail; ref = detail::h4_vs_getid(h.id(), ref), ++i)
            if (i == *n)
                return ref;
        throw error("Vdata " + given + " not found in " + h.path() + ", which holds " + std::to_string(i) +
                        " Vdata",
                    hdf_fail, error::reason::not_found);
    }
    if (given.find('/') != std::string::npos) {
        const detail::vgroup_walk walk(h);
        const std::vector<object_ref> found = walk.resolve(given, [&](const object_ref &m, const std::string &name) {
            return m.kind() == object_kind::vdata && detail::vdata_name_at(h.id(), m.ref) == name;
        });
        if (!found.empty())
            return found.front().ref;
    }
    throw error("Vdata " + detail::quoted(given) + " not found in " + h.path(), hdf_fail, error::reason::not_found);
}

// The Vdata `given` names, attached for reading.
inline vdata open_vdata(const hdf_file &h, const std::string &given)
{
    return vdata(h, vdata::at_ref{resolve_vdata(h, given)});
}

// ---- the whole file --------------------------------------------------------

// Every object of a file, with the Vgroup paths that reach each. Vgroups
// and Vdata that HDF4 keeps for itself are listed with `internal` set;
// their fields and attributes are read only with `internal_details`.
// The entry of a catalog's list of Vgroups or images that `given` names:
// #N by the index ls shows, any other text by name (the first of that
// name); nullptr when none.
template <class Info> const Info *named_entry(const std::vector<Info> &list, const std::string &given)
{
    const std::optional<int32> n = detail::index_of_text(given);
    for (const Info &e : list)
        if (n ? e.index == *n : e.name == given)
            return &e;
    return nullptr;
}

class catalog {
public:
    std::vector<dataset_entry> datasets;   // SD index order
    std::vector<vgroup_info> vgroups;      // file order
    std::vector<vdata_info> vdata;         // file order
    std::vector<image_info> images;
    std::vector<raster8_info> rasters;
    std::vector<hdf_utils::annotation> annotations;

    // Each dataset, while it is selected for the list, is handed to `each`
    // with hdfu_sds_getinfo's answer and status, so that a listing selects
    // and describes it once.
    using dataset_visitor = std::function<void(const dataset &, const hdfu_sds_info &, int)>;

    // How much of HDF4's own Vdata to read: `named` their names, classes and
    // records, `detailed` their fields and attributes too, `counted` only
    // their refs (internal set, name and class empty), but for those a
    // Vgroup not internal holds or an annotation describes, which are
    // named: enough for a listing that counts them and shows the rest.
    enum class internal_vdata { named, detailed, counted };

    catalog(const sd_file &sd, const hdf_file &h, bool internal_details = false,
            const dataset_visitor &each = {})
        : catalog(sd, h, internal_details ? internal_vdata::detailed : internal_vdata::named, each)
    {
    }

    catalog(const sd_file &sd, const hdf_file &h, internal_vdata internal, const dataset_visitor &each = {})
    {
        const int32 n = sd.counts().first;
        datasets.reserve(static_cast<std::size_t>(n));
        for (int32 i = 0; i < n; ++i) {
            detail::owned_id<detail::h4_sd_endaccess> sds(detail::h4_sd_select(sd.id(), i));
            if (sds == hdf_fail)
                throw error("cannot select dataset " + std::to_string(i) + " of " + sd.path(), hdf_fail);
            hdfu_sds_info info;
            const int status = hdfu_sds_getinfo(sds, &info); // a refused rank still gives the name
            datasets.push_back({i, detail::h4_sd_idtoref(sds), info.name});
            if (each) {
                const dataset d(sds.release(), info.name, sd.path(), sd.id());
                each(d, info, status);
            }
        }
        vgroups = hdf_utils::vgroups(h);
        if (internal != internal_vdata::counted)
            vdata = vdata_list(h, internal == internal_vdata::detailed ? vdata_detail::all : vdata_detail::visible);
        images = hdf_utils::images(h);
        rasters = raster8_images(h);
        annotations = hdf_utils::annotations(h);
        // Counted last: which of HDF4's Vdata are named depends on the
        // Vgroups and annotations.
        if (internal == internal_vdata::counted)
            vdata = vdata_list_counted(h, shown_vdata());
        index();
    }

    // The object a tag/ref names, as kind, index among its kind and name;
    // nullopt for one the catalog does not list (or the file lacks).
    struct named {
        object_kind kind;
        int32 index;
        std::string name;
    };
    std::optional<named> find(const object_ref &o) const
    {
        const object_kind k = o.kind();
        auto look = [&](const std::unordered_map<int32, int32> &m) -> std::optional<int32> {
            auto it = m.find(o.ref);
            return it == m.end() ? std::nullopt : std::optional<int32>(it->second);
        };
        switch (k) {
        case object_kind::dataset:
            if (auto i = look(dataset_at_))
                return named{k, *i, datasets[static_cast<std::size_t>(*i)].name};
            break;
        case object_kind::vdata:
            if (auto i = look(vdata_at_))
                return named{k, *i, vdata[static_cast<std::size_t>(*i)].name};
            break;
        case object_kind::vgroup:
            if (auto i = look(vgroup_at_))
                return named{k, *i, vgroups[static_cast<std::size_t>(*i)].name};
            break;
        case object_kind::image:
        case object_kind::raster8:
            for (const image_info &im : images)
                if (im.ref == o.ref)
                    return named{object_kind::image, im.index, im.name};
            for (const raster8_info &r : rasters)
                if (r.ref == o.ref)
                    return named{object_kind::raster8, r.index, std::string()};
            break;
        default: break;
        }
        return std::nullopt;
    }

    // The paths (VGROUP/.../NAME) through Vgroups not internal that reach
    // an object, at most max_paths of them; none for an object in no Vgroup.
    static constexpr std::size_t max_paths = 8;
    const std::vector<std::string> &paths_of(const object_ref &o) const
    {
        static const std::vector<std::string> none;
        auto it = paths_.find(key(o));
        return it == paths_.end() ? none : it->second;
    }
    bool in_a_vgroup(const object_ref &o) const { return grouped_.count(key(o)) != 0; }

    // The indices of every object of the same kind and name, when the
    // name repeats; empty when it is unique.
    const std::vector<int32> &same_name(object_kind k, const std::string &name) const
    {
        static const std::vector<int32> none;
        if (repeats_.empty())
            return none;
        auto it = repeats_.find({static_cast<int>(k), name});
        return it == repeats_.end() ? none : it->second;
    }

    // Objects listed (datasets, Vdata not internal, images, 8-bit raster
    // images) that no Vgroup not internal holds, in that order.
    std::vector<object_ref> ungrouped() const
    {
        std::vector<object_ref> out;
        for (const dataset_entry &d : datasets)
            if (!in_a_vgroup({DFTAG_NDG, d.ref}))
                out.push_back({DFTAG_NDG, d.ref});
        for (const vdata_info &v : vdata)
            if (!v.internal && !in_a_vgroup({DFTAG_VH, v.ref}))
                out.push_back({DFTAG_VH, v.ref});
        for (const image_info &im : images)
            if (!in_a_vgroup({DFTAG_RIG, im.ref}))
                out.push_back({DFTAG_RIG, im.ref});
        for (const raster8_info &r : rasters)
            if (!in_a_vgroup({DFTAG_RIG, r.ref}))
                out.push_back({DFTAG_RI8, r.ref});
        return out;
    }

    // The Vgroups not internal that no other Vgroup not internal holds.
    std::vector<int32> top_vgroups() const
    {
        std::vector<int32> out;
        for (const vgroup_info &v : vgroups)
            if (!v.internal && !in_a_vgroup({DFTAG_VG, v.ref}))
                out.push_back(v.index);
        return out;
    }

private:
    // Objects are keyed by kind and ref: a dataset member may be given by
    // its NDG or its SD tag, an image by its RIG.
    static std::pair<int, int32> key(const object_ref &o)
    {
        object_kind k = o.kind();
        if (k == object_kind::raster8)
            k = object_kind::image;
        return {static_cast<int>(k), o.ref};
    }

    // The refs of the Vdata a listing names whatever their class: members of
    // Vgroups not internal, and the objects of annotations.
    std::vector<int32> shown_vdata() const
    {
        std::vector<int32> refs;
        for (const vgroup_info &v : vgroups)
            if (!v.internal)
                for (const object_ref &m : v.members)
                    if (m.kind() == object_kind::vdata)
                        refs.push_back(m.ref);
        for (const hdf_utils::annotation &a : annotations)
            if (object_ref{a.object_tag, a.object_ref}.kind() == object_kind::vdata)
                refs.push_back(a.object_ref);
        return refs;
    }

    void index()
    {
        // Hashed: a file may hold tens of thousands of objects, each looked
        // up once or more while the listing is written.
        dataset_at_.reserve(datasets.size());
        for (const dataset_entry &d : datasets)
            dataset_at_.emplace(d.ref, d.index);
        vdata_at_.reserve(vdata.size());
        for (const vdata_info &v : vdata)
            vdata_at_.emplace(v.ref, v.index);
        vgroup_at_.reserve(vgroups.size());
        for (const vgroup_info &v : vgroups)
            vgroup_at_.emplace(v.ref, v.index);
        // Names of one kind at a time; only those that repeat are kept.
        auto repeats = [&](object_kind k, auto &&each) {
            std::unordered_map<std::string, std::vector<int32>> names;
            each([&](const std::string &name, int32 index) { names[name].push_back(index); });
            for (auto &[name, list] : names)
                if (list.size() > 1)
                    repeats_.emplace(std::make_pair(static_cast<int>(k), name), std::move(list));
        };
        repeats(object_kind::dataset, [&](auto &&add) {
            for (const dataset_entry &d : datasets)
                add(d.name, d.index);
        });
        repeats(object_kind::vdata, [&](auto &&add) {
            for (const vdata_info &v : vdata)
                if (!v.internal)
                    add(v.name, v.index);
        });
        repeats(object_kind::vgroup, [&](auto &&add) {
            for (const vgroup_info &v : vgroups)
                if (!v.internal)
                    add(v.name, v.index);
        });
        repeats(object_kind::image, [&](auto &&add) {
            for (const image_info &im : images)
                add(im.name, im.index);
        });

        for (const vgroup_info &v : vgroups)
            if (!v.internal)
                for (const object_ref &m : v.members)
                    grouped_.insert(key(m));
        // Paths, walked from every top Vgroup; a Vgroup met again on the
        // way down (a cycle a damaged file can hold) is not entered.
        std::set<int32> on_path;
        for (int32 top : top_vgroups()) {
            const vgroup_info &v = vgroups[static_cast<std::size_t>(top)];
            walk(v, v.name, on_path);
        }
    }

    void walk(const vgroup_info &v, const std::string &path, std::set<int32> &on_path)
    {
        // A Vgroup reached by many paths (a shared one) is walked only
        // until it has as many as are kept.
        if (paths_[key({DFTAG_VG, v.ref})].size() >= max_paths)
            return;
        add_path({DFTAG_VG, v.ref}, path);
        if (!on_path.insert(v.ref).second)
            return;
        for (const object_ref &m : v.members) {
            std::optional<named> n = find(m);
            if (!n)
                continue;
            if (n->kind == object_kind::vgroup) {
                const vgroup_info &child = vgroups[static_cast<std::size_t>(n->index)];
                if (!child.internal && !on_path.count(child.ref))
                    walk(child, path + "/" + child.name, on_path);
            } else if (n->kind != object_kind::vdata || !vdata[static_cast<std::size_t>(n->index)].internal) {
                add_path(m, path + "/" + n->name);
            }
        }
        on_path.erase(v.ref);
    }

    void add_path(const object_ref &o, const std::string &path)
    {
        std::vector<std::string> &list = paths_[key(o)];
        if (list.size() < max_paths && std::find(list.begin(), list.end(), path) == list.end())
            list.push_back(path);
    }

    std::unordered_map<int32, int32> dataset_at_, vdata_at_, vgroup_at_;
    std::map<std::pair<int, std::string>, std::vector<int32>> repeats_;
    std::set<std::pair<int, int32>> grouped_;
    std::map<std::pair<int, int32>, std::vector<std::string>> paths_;
};

} // namespace hdf_utils

#endif
