// Swaths, grids and points of an HDF-EOS2 file, as HDF-EOS2 reads them,
// checked against what the file holds.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "eos_internal.h"

namespace {

using namespace hdfu::eos;

// An index map's tie points are read into memory; a geolocation dimension
// of more entries than this is refused as damage.
constexpr int32 max_index_map = 1 << 26;

// An empty `problem` means nothing was found wrong. `dim_names` stays empty until c_field fills it
// with pointers into `dims`, so after that neither `dims` nor the record may move.
struct field_rec {
    std::string name;
    std::vector<std::string> dims;
    std::vector<int32> sizes;
    int32 type = 0;
    bool has_fill = false;
    double fill = 0;
    std::string problem;
    std::vector<const char *> dim_names; // the C view
};

struct dim_rec {
    std::string name;
    int32 size = 0;
};

struct map_rec {
    std::string geo, data;
    int32 offset = 0, increment = 0;
    std::string problem;
};

// `index` is filled only when the whole map was read; otherwise it is empty and `problem` says
// why.
struct index_rec {
    std::string geo, data;
    std::vector<int32> index;
    std::string problem;
};

struct swath_rec {
    std::string name, problem;
    std::vector<dim_rec> dims;
    std::vector<map_rec> maps;
    std::vector<index_rec> index_maps;
    std::vector<field_rec> geo, data;
};

// `c` collects the plain numbers as the library gives them. Its pointers are set later, on the
// copy made in make_views.
struct grid_rec {
    std::string name, problem;
    hdfu_eos_grid c{};
    std::vector<dim_rec> dims;
    std::vector<field_rec> fields;
};

// A level's fields come from a Vdata, so their records carry one size each and no dimension names.
struct level_rec {
    std::string name, problem;
    int32 records = 0;
    std::vector<field_rec> fields;
};

struct point_rec {
    std::string name, problem;
    std::vector<level_rec> levels;
};

// Everything a description points into. Filled first, then viewed: once
// the C structures are made, nothing here changes.
struct storage {
    std::vector<swath_rec> swaths;
    std::vector<grid_rec> grids;
    std::vector<point_rec> points;

    // One entry per object here, and one inner list per object or level in the nested vectors
    // below. They hold pointers into the records above, so both halves must live and die together.
    std::vector<hdfu_eos_swath> c_swaths;
    std::vector<hdfu_eos_grid> c_grids;
    std::vector<hdfu_eos_point> c_points;
    std::vector<std::vector<hdfu_eos_dimension>> c_dims;
    std::vector<std::vector<hdfu_eos_dimension_map>> c_maps;
    std::vector<std::vector<hdfu_eos_index_map>> c_index_maps;
    std::vector<std::vector<hdfu_eos_field>> c_fields;
    std::vector<std::vector<hdfu_eos_level>> c_levels;
};

// Turns the records' "empty means none" into the null pointer the C structures use.
const char *or_null(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// Sizes 10 and 20 give "[10 x 20]", and no sizes give "[]".
std::string sizes_text(const std::vector<int32> &sizes)
{
    std::string out;
    for (int32 s : sizes)
        out += (out.empty() ? "" : " x ") + std::to_string(s);
    return "[" + out + "]";
}

// A field the structure metadata defines is held by the file: a dataset of
// its name and sizes, a Vdata of its name (HDF-EOS2 keeps one-dimensional
// swath fields so), or else whatever HDF-EOS2 can read one value of (a
// field merged into a dataset of several).
template <class ReadOne> void check_held(field_rec &f, const holdings &h, ReadOne read_one)
{
    // A field whose definition could not be read, or that names an undefined dimension, keeps that
    // first reason.
    if (!f.problem.empty())
        return;
    std::vector<int32> held;
    if (h.dataset(f.name, &held)) {
        // The number of dimensions must agree as well as each size. Metadata sizes of [0 x 5]
        // accept a dataset of [12 x 5] but not one of [12 x 6].
        bool same = held.size() == f.sizes.size();
        for (std::size_t i = 0; same && i < held.size(); ++i)
            same = f.sizes[i] == 0 || held[i] == f.sizes[i]; // 0: unlimited
        if (!same)
            f.problem = "the file holds field " + quoted(f.name) + " as " + sizes_text(held) +
                        ", its structure metadata says " + sizes_text(f.sizes);
        return;
    }
    // A Vdata is accepted by name alone; its record count is not compared with the size.
    if (f.sizes.size() == 1 && h.vdata(f.name))
        return;
    // The trial read comes last, so it is made only for fields that neither list of the file's
    // holdings explains.
    if (read_one())
        return;
    f.problem = "the structure metadata names field " + quoted(f.name) + ", which the file does not hold";
}

// One value at the start of a field, into room for any type.
template <class Read> bool reads_one(Read read, const field_rec &f)
{
    // These limits come before the read because the library writes one whole value into a fixed
    // buffer. A field without sizes or with an unknown type counts as not readable.
    if (f.sizes.empty() || f.sizes.size() > static_cast<std::size_t>(H4_MAX_VAR_DIMS) ||
        DFKNTsize(f.type) <= 0 || static_cast<std::size_t>(DFKNTsize(f.type)) > value_room)
        return false;
    // Start 0 and edge 1 in each dimension select exactly one value, whatever the rank.
    std::vector<int32> start(f.sizes.size(), 0), edge(f.sizes.size(), 1);
    alignas(8) unsigned char value[value_room];
    return read(start.data(), edge.data(), value) == 0;
}

// The definition of a field (SWfieldinfo or GDfieldinfo) and its fill
// value; `defined` holds the dimensions of its swath or grid.
template <class Info, class Fill>
field_rec field_of(const std::string &name, inquiry_room &room, const std::vector<dim_rec> &defined, Info info,
                   Fill fill, const char *owner)
{
    field_rec f;
    f.name = name;
    int32 rank = 0;
    // The room is shared by successive inquiries, so the text is emptied first; otherwise a call
    // that writes no list would leave an earlier one to be read.
    room.text[0] = '\0';
    // The rank is checked against the buffer before that many sizes are copied from it below.
    if (info(name.c_str(), &rank, room.b.data(), &f.type, room.text.data()) != 0 || rank <= 0 ||
        static_cast<std::size_t>(rank) > room.b.size()) {
        f.problem = "HDF-EOS2 cannot read the definition of field " + quoted(name) +
                    " (its data type or one of its dimensions is not defined)";
        return f;
    }
    f.dims = split_names(room.text.data(), rank);
    f.sizes.assign(room.b.begin(), room.b.begin() + rank);
    // An undefined dimension is recorded as a problem but does not end the work: sizes and fill
    // value are still given. If several are undefined, the last one is named.
    for (const std::string &d : f.dims)
        if (std::none_of(defined.begin(), defined.end(), [&](const dim_rec &x) { return x.name == d; }))
            f.problem = "field " + quoted(name) + " has dimension " + quoted(d) + ", which the " + owner +
                        " does not define";
    alignas(8) unsigned char value[value_room];
    // The type's size is checked first because the fill call writes straight into `value`. If the
    // call fails, `has_fill` stays false and the caller can try the dataset's own fill value.
    if (DFKNTsize(f.type) > 0 && static_cast<std::size_t>(DFKNTsize(f.type)) <= value_room &&
        fill(name.c_str(), value) == 0)
        f.has_fill = as_double(f.type, value, &f.fill);
    return f;
}

// Pairs the names in `room.text` with the sizes in `room.a`, as the last inquiry left them, so it
// must run before the next inquiry reuses the room.
std::vector<dim_rec> dims_of(int32 n, inquiry_room &room)
{
    std::vector<dim_rec> out;
    std::vector<std::string> names = split_names(room.text.data(), n);
    for (std::size_t i = 0; i < names.size(); ++i)
        out.push_back({names[i], room.a[i]});
    return out;
}

// Null when the name is not defined. The pointer leads into `dims` and is good only while that
// vector is unchanged.
const dim_rec *find_dim(const std::vector<dim_rec> &dims, const std::string &name)
{
    for (const dim_rec &d : dims)
        if (d.name == name)
            return &d;
    return nullptr;
}

// Why geolocation could not use a dimension map, or nothing.
std::string map_problem(const map_rec &m, const std::vector<dim_rec> &dims)
{
    const std::string what = "dimension map " + m.geo + "/" + m.data;
    const dim_rec *geo = find_dim(dims, m.geo), *data = find_dim(dims, m.data);
    // The geolocation dimension is reported first when both are missing.
    if (geo == nullptr || data == nullptr)
        return what + " names dimension " + quoted(geo == nullptr ? m.geo : m.data) +
               ", which the swath does not define";
    if (m.increment == 0)
        return what + " has increment 0";
    // The range is tested only for positive increments and known sizes. Offset 5, increment 10 and
    // 3 tie points run from 5 to 25: with 5 data entries, 5 is beyond the last index 4 and the map
    // is refused, while with 6 entries one point falls inside and it passes. The product is taken
    // in long long, since two int32 values can overflow.
    if (m.increment > 0 && geo->size > 0 && data->size > 0) {
        long long first = m.offset, last = m.offset + static_cast<long long>(m.increment) * (geo->size - 1);
        if (last < 0 || first > data->size - 1)
            return what + " puts every tie point outside " + m.data + " (offset " + std::to_string(m.offset) +
                   ", increment " + std::to_string(m.increment) + ", size " + std::to_string(data->size) + ")";
    }
    return std::string();
}

void describe_swath(swath_rec &s, const char *path, int32 file, inquiry_room &room)
{
    // Built before the swath is attached and kept until the end, as both check_held and the
    // fallback for fill values ask it what the file really holds.
    const holdings held(path, "SWATH", s.name);
    swath_id sw(SWattach(file, s.name.c_str()));
    if (!sw.ok()) {
        s.problem = "HDF-EOS2 cannot attach swath " + quoted(s.name) +
                    " (its structure metadata is missing or damaged)";
        return;
    }
    const int32 id = sw.get();
    room.text[0] = '\0';
    // Unlike the later inquiries, a failure here ends the description: maps and fields are checked
    // against `s.dims`, so each would be reported as naming an undefined dimension.
    int32 n = SWinqdims(id, room.text.data(), room.a.data());
    if (n < 0) {
        s.problem = "HDF-EOS2 cannot list the dimensions of swath " + quoted(s.name);
        return;
    }
    s.dims = dims_of(n, room);

    // An inquiry HDF-EOS2 fails is the object's problem, never an empty list.
    auto failed = [&](int32 count, const char *what) {
        // Only the first failure is kept, and the inquiries after it are still made, so the record
        // holds whatever can be listed.
        if (count < 0 && s.problem.empty())
            s.problem = std::string("HDF-EOS2 cannot list the ") + what + " of swath " + quoted(s.name);
    };
    room.text[0] = '\0';
    n = SWinqmaps(id, room.text.data(), room.a.data(), room.b.data());
    failed(n, "dimension maps");
    // The names are copied out of the room. A failed inquiry has a negative count and yields no
    // pairs.
    std::vector<std::string> pairs = split_names(room.text.data(), n);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        map_rec m;
        // Each entry reads "geo/data". Without a slash the whole text becomes `geo` and `data`
        // stays empty, which map_problem reports as an undefined dimension.
        std::size_t slash = pairs[i].find('/');
        m.geo = pairs[i].substr(0, slash);
        m.data = slash == std::string::npos ? std::string() : pairs[i].substr(slash + 1);
        // Offsets and increments must be taken here, before the index map inquiry writes over
        // `room.a`.
        m.offset = room.a[i];
        m.increment = room.b[i];
        m.problem = map_problem(m, s.dims);
        s.maps.push_back(m);
    }

    room.text[0] = '\0';
    n = SWinqidxmaps(id, room.text.data(), room.a.data());
    failed(n, "index maps");
    pairs = split_names(room.text.data(), n);
    for (const std::string &pair : pairs) {
        index_rec m;
        std::size_t slash = pair.find('/');
        m.geo = pair.substr(0, slash);
        m.data = slash == std::string::npos ? std::string() : pair.substr(slash + 1);
        // SWidxmapinfo writes as many entries as the geolocation dimension has.
        int32 size = SWdiminfo(id, m.geo.c_str());
        // The size is settled before any memory is taken: a failed lookup is not positive, and 1
        // << 26 allows at most 67108864 entries. The data dimension is only looked up by name.
        if (size <= 0 || size > max_index_map || find_dim(s.dims, m.data) == nullptr) {
            m.problem = "index map " + pair + " names a dimension the swath does not define";
        } else {
            m.index.assign(static_cast<std::size_t>(size), 0);
            // Any count other than the one expected is a failure. The list is cleared so that the
            // C view shows no entries rather than zeros that look like tie points.
            if (SWidxmapinfo(id, m.geo.c_str(), m.data.c_str(), m.index.data()) != size) {
                m.index.clear();
                m.problem = "HDF-EOS2 cannot read index map " + pair;
            }
        }
        s.index_maps.push_back(m);
    }

    // These two lambdas bind the swath's id and give both calls the shape field_of expects, so
    // that one template serves swaths and grids.
    auto info = [id](const char *name, int32 *rank, int32 *dims, int32 *type, char *list) {
        return SWfieldinfo(id, name, rank, dims, type, list);
    };
    auto fill = [id](const char *name, void *value) { return SWgetfillvalue(id, name, value); };
    // Geolocation fields go first, then data fields, through the same steps; only the inquiry and
    // the list that receives the records differ.
    for (int geo = 1; geo >= 0; --geo) {
        room.text[0] = '\0';
        n = geo ? SWinqgeofields(id, room.text.data(), room.a.data(), room.b.data())
                : SWinqdatafields(id, room.text.data(), room.a.data(), room.b.data());
        failed(n, geo ? "geolocation fields" : "data fields");
        // The names are split into their own strings before the first pass, which matters because
        // field_of writes dimension lists into the same `room.text`.
        for (const std::string &name : split_names(room.text.data(), n)) {
            field_rec f = field_of(name, room, s.dims, info, fill, "swath");
            // The lambda is run only if check_held finds neither a dataset nor a Vdata for the
            // field. The null stride takes adjacent values.
            check_held(f, held, [&] {
                return reads_one(
                    [&](int32 *start, int32 *edge, void *v) {
                        return SWreadfield(id, name.c_str(), start, nullptr, edge, v);
                    },
                    f);
            });
            // Producers that write the datasets themselves keep the fill
            // value only as the dataset's own _FillValue.
            if (!f.has_fill)
                f.has_fill = held.fill(f.name, f.type, &f.fill);
            (geo ? s.geo : s.data).push_back(std::move(f));
        }
    }
}

void describe_grid(grid_rec &g, const char *path, int32 file, inquiry_room &room, const structure &meta)
{
    const holdings held(path, "GRID", g.name);
    // Set to -1 before anything can fail. A left-over 0 would read as a real answer: projection
    // code 0 is "GCTP_GEO".
    g.c.projection = -1;
    g.c.origin = -1;
    g.c.pixel_registration = -1;
    grid_id gd(GDattach(file, const_cast<char *>(g.name.c_str())));
    if (!gd.ok()) {
        g.problem = "HDF-EOS2 cannot attach grid " + quoted(g.name) +
                    " (its structure metadata is missing or damaged)";
        return;
    }
    const int32 id = gd.get();
    // A failure is noted but does not end the description; projection, origin and fields are still
    // asked for.
    if (GDgridinfo(id, &g.c.x_size, &g.c.y_size, g.c.upper_left, g.c.lower_right) != 0)
        g.problem = "HDF-EOS2 cannot read the size and corners of grid " + quoted(g.name);
    // GCTP takes 15 parameters where HDF-EOS2 hands out 13: room for all.
    float64 params[16] = {0};
    // The projection counts as known only if the call succeeds and its code has a name. Either
    // failure alone leads to the message below.
    const bool known = GDprojinfo(id, &g.c.projection, &g.c.zone, &g.c.sphere, params) == 0 &&
                       projection_name(g.c.projection) != nullptr;
    if (!known && g.problem.empty()) {
        // HDF-EOS2 gives code -1 for a name it does not know: say the name.
        const std::string written = meta.projection_written(g.name);
        // The name written in the metadata is preferred; the bare code is given only when none is
        // found there.
        g.problem = "grid " + quoted(g.name) + " has projection " +
                    (written.empty() ? "code " + std::to_string(g.c.projection) : written) +
                    ", which HDF-EOS2 does not know";
    }
    // Only the first 13 values reach the caller; the rest of `params` is spare room for the call.
    std::copy(params, params + 13, g.c.parameters);
    // Both give the default when the metadata has no entry: a failure is HDF-EOS2's.
    if (GDorigininfo(id, &g.c.origin) != 0) {
        // Put back to -1 because the failed call may already have written to it.
        g.c.origin = -1;
        if (g.problem.empty())
            g.problem = "HDF-EOS2 cannot read the origin of grid " + quoted(g.name);
    }
    if (GDpixreginfo(id, &g.c.pixel_registration) != 0) {
        g.c.pixel_registration = -1;
        if (g.problem.empty())
            g.problem = "HDF-EOS2 cannot read the pixel registration of grid " + quoted(g.name);
    }

    auto failed = [&](int32 count, const char *what) {
        if (count < 0 && g.problem.empty())
            g.problem = std::string("HDF-EOS2 cannot list the ") + what + " of grid " + quoted(g.name);
    };
    room.text[0] = '\0';
    int32 n = GDinqdims(id, room.text.data(), room.a.data());
    failed(n, "dimensions");
    // A failed dimension list leaves `g.dims` empty and goes on, unlike a swath, since the two
    // dimensions added next do not depend on it.
    if (n > 0)
        g.dims = dims_of(n, room);
    // XDim and YDim are the grid's own, whether or not the metadata lists them.
    for (auto [name, size] : {std::pair<const char *, int32>{"XDim", g.c.x_size}, {"YDim", g.c.y_size}})
        if (find_dim(g.dims, name) == nullptr)
            g.dims.push_back({name, size});

    auto info = [id](const char *name, int32 *rank, int32 *dims, int32 *type, char *list) {
        return GDfieldinfo(id, name, rank, dims, type, list);
    };
    auto fill = [id](const char *name, void *value) { return GDgetfillvalue(id, const_cast<char *>(name), value); };
    room.text[0] = '\0';
    n = GDinqfields(id, room.text.data(), room.a.data(), room.b.data());
    failed(n, "fields");
    // As for swaths, the list is split before the loop because field_of reuses the room.
    for (const std::string &name : split_names(room.text.data(), n)) {
        field_rec f = field_of(name, room, g.dims, info, fill, "grid");
        check_held(f, held, [&] {
            return reads_one(
                [&](int32 *start, int32 *edge, void *v) {
                    return GDreadfield(id, name.c_str(), start, nullptr, edge, v);
                },
                f);
        });
        // The library's fill value wins; the dataset's own `_FillValue` is asked for only when
        // there is none.
        if (!f.has_fill)
            f.has_fill = held.fill(f.name, f.type, &f.fill);
        g.fields.push_back(std::move(f));
    }
}

// Point fields are not checked against the file's datasets. Of the shared room only the size of
// its text is used, so it can be const here.
void describe_point(point_rec &p, int32 file, const inquiry_room &room)
{
    point_id pt(PTattach(file, const_cast<char *>(p.name.c_str())));
    if (!pt.ok()) {
        p.problem = "HDF-EOS2 cannot attach point " + quoted(p.name);
        return;
    }
    const int32 id = pt.get();
    int32 levels = PTnlevels(id);
    if (levels < 0)
        p.problem = "HDF-EOS2 cannot count the levels of point " + quoted(p.name);
    // A negative level count has already been reported and makes no passes.
    for (int32 l = 0; l < levels; ++l) {
        level_rec lv;
        int32 size = 0;
        std::vector<char> name;
        // The first call, without a buffer, gives only the length; the second fills a buffer one
        // byte longer. If either fails the name stays empty, and that is what marks the problem
        // below.
        if (PTgetlevelname(id, l, nullptr, &size) == 0 && size >= 0) {
            name.assign(static_cast<std::size_t>(size) + 1, '\0');
            if (PTgetlevelname(id, l, name.data(), &size) == 0) {
                name.back() = '\0';
                lv.name = name.data();
            }
        }
        if (lv.name.empty())
            lv.problem = "HDF-EOS2 cannot read the name of level " + std::to_string(l) + " of point " + quoted(p.name);
        lv.records = PTnrecs(id, l);
        int32 list_size = 0;
        int32 nfields = PTnfields(id, l, &list_size);
        if (lv.records < 0 || nfields < 0 || list_size < 0) {
            // A failed record count becomes 0, so a caller never sees a negative one, while a good
            // count is kept even if the fields could not be read. An earlier problem with the name
            // is not replaced.
            lv.records = std::max(lv.records, 0);
            if (lv.problem.empty())
                lv.problem = "HDF-EOS2 cannot read level " + std::to_string(l) + " of point " + quoted(p.name);
        } else if (nfields > 0) {
            // The names, types and orders come from the level's Vdata, whose
            // field count HDF4 keeps below VSFIELDMAX.
            std::size_t room_names = std::max<std::size_t>(static_cast<std::size_t>(list_size), room.text.size());
            std::vector<char> list(room_names + 1, '\0');
            // There is room for VSFIELDMAX entries even when fewer fields are reported: the call
            // fills the arrays by the Vdata's own count, not by `nfields`.
            std::vector<int32> types(static_cast<std::size_t>(std::max(nfields, VSFIELDMAX)) + 1),
                orders(types.size());
            if (PTlevelinfo(id, l, list.data(), types.data(), orders.data()) < 0) {
                lv.problem = "HDF-EOS2 cannot read the fields of level " + quoted(lv.name) + " of point " +
                             quoted(p.name);
            } else {
                list.back() = '\0';
                std::vector<std::string> names = split_names(list.data(), nfields);
                for (std::size_t i = 0; i < names.size(); ++i) {
                    field_rec f;
                    f.name = names[i];
                    f.type = types[i];
                    // The order, the number of values per record, is the field's only size: an
                    // order of 3 gives sizes {3}.
                    f.sizes = {orders[i]};
                    lv.fields.push_back(f);
                }
            }
        }
        // The level is added even with a problem, so its place in the list stays equal to its
        // level number.
        p.levels.push_back(lv);
    }
}

// Takes the record by non-const reference because the array of name pointers is kept in the record
// itself. The result only points into `f`, which must stay in place and unchanged as long as the
// view is used.
hdfu_eos_field c_field(field_rec &f)
{
    f.dim_names.clear();
    for (const std::string &d : f.dims)
        f.dim_names.push_back(d.c_str());
    hdfu_eos_field c{};
    c.name = f.name.c_str();
    // The rank comes from the sizes, as point fields have a size but no dimension names; their
    // `dims` is null.
    c.rank = static_cast<int32>(f.sizes.size());
    c.dims = f.dim_names.empty() ? nullptr : f.dim_names.data();
    c.sizes = f.sizes.data();
    c.number_type = f.type;
    c.has_fill = f.has_fill;
    c.fill = f.fill;
    c.problem = or_null(f.problem);
    return c;
}

// The C structures over the records, made once everything is read. The
// outer vectors are sized first, so that nothing they hold moves.
void make_views(storage &st, hdfu_eos_file *file)
{
    // Two field lists per swath, one per grid and one per level, with one to spare per point. One
    // swath, two grids and a point of 3 levels reserve 2 + 2 + 4 = 8 places and use 7.
    std::size_t lists = 2 * st.swaths.size() + st.grids.size();
    for (const point_rec &p : st.points)
        lists += 1 + p.levels.size();
    st.c_fields.reserve(lists);
    st.c_dims.reserve(st.swaths.size() + st.grids.size());
    st.c_maps.reserve(st.swaths.size());
    st.c_index_maps.reserve(st.swaths.size());
    st.c_levels.reserve(st.points.size());
    // Starts a new list and fills it completely before taking its address, since the list may move
    // while it grows. An empty list is given as null.
    auto fields = [&](std::vector<field_rec> &recs) {
        st.c_fields.emplace_back();
        for (field_rec &f : recs)
            st.c_fields.back().push_back(c_field(f));
        return st.c_fields.back().empty() ? nullptr : st.c_fields.back().data();
    };
    auto dims = [&](const std::vector<dim_rec> &recs) {
        st.c_dims.emplace_back();
        for (const dim_rec &d : recs)
            st.c_dims.back().push_back({d.name.c_str(), d.size});
        return st.c_dims.back().empty() ? nullptr : st.c_dims.back().data();
    };

    for (swath_rec &s : st.swaths) {
        hdfu_eos_swath c{};
        c.name = s.name.c_str();
        c.problem = or_null(s.problem);
        c.ndims = static_cast<int32>(s.dims.size());
        c.dims = dims(s.dims);
        // An inner list is added even for a swath without maps, so that back() is this swath's
        // list and not the previous one's.
        st.c_maps.emplace_back();
        for (const map_rec &m : s.maps)
            st.c_maps.back().push_back({m.geo.c_str(), m.data.c_str(), m.offset, m.increment, or_null(m.problem)});
        c.nmaps = static_cast<int32>(s.maps.size());
        c.maps = st.c_maps.back().empty() ? nullptr : st.c_maps.back().data();
        st.c_index_maps.emplace_back();
        for (const index_rec &m : s.index_maps)
            st.c_index_maps.back().push_back({m.geo.c_str(), m.data.c_str(), static_cast<int32>(m.index.size()),
                                              m.index.empty() ? nullptr : m.index.data(), or_null(m.problem)});
        c.nindex_maps = static_cast<int32>(s.index_maps.size());
        c.index_maps = st.c_index_maps.back().empty() ? nullptr : st.c_index_maps.back().data();
        c.ngeo_fields = static_cast<int32>(s.geo.size());
        c.geo_fields = fields(s.geo);
        c.ndata_fields = static_cast<int32>(s.data.size());
        c.data_fields = fields(s.data);
        st.c_swaths.push_back(c);
    }
    for (grid_rec &g : st.grids) {
        // The scalars are copied from the record, and the pointers are then set on the copy only.
        hdfu_eos_grid c = g.c;
        c.name = g.name.c_str();
        // Null for an unknown code; `problem` then carries the explanation, unless an earlier
        // failure took its place.
        c.projection_name = projection_name(c.projection);
        c.problem = or_null(g.problem);
        c.ndims = static_cast<int32>(g.dims.size());
        c.dims = dims(g.dims);
        c.nfields = static_cast<int32>(g.fields.size());
        c.fields = fields(g.fields);
        st.c_grids.push_back(c);
    }
    for (point_rec &p : st.points) {
        // The levels are gathered completely first, and their address is taken only after the
        // inner loop.
        st.c_levels.emplace_back();
        for (level_rec &l : p.levels) {
            hdfu_eos_level c{};
            c.name = l.name.c_str();
            c.records = l.records;
            c.nfields = static_cast<int32>(l.fields.size());
            c.fields = fields(l.fields);
            c.problem = or_null(l.problem);
            st.c_levels.back().push_back(c);
        }
        hdfu_eos_point c{};
        c.name = p.name.c_str();
        c.nlevels = static_cast<int32>(p.levels.size());
        c.levels = st.c_levels.back().empty() ? nullptr : st.c_levels.back().data();
        c.problem = or_null(p.problem);
        st.c_points.push_back(c);
    }
    // These addresses are taken after the loops because `c_swaths`, `c_grids` and `c_points` are
    // not reserved and may move with each push_back.
    file->nswaths = static_cast<int32>(st.c_swaths.size());
    file->swaths = st.c_swaths.empty() ? nullptr : st.c_swaths.data();
    file->ngrids = static_cast<int32>(st.c_grids.size());
    file->grids = st.c_grids.empty() ? nullptr : st.c_grids.data();
    file->npoints = static_cast<int32>(st.c_points.size());
    file->points = st.c_points.empty() ? nullptr : st.c_points.data();
}

} // namespace

extern "C" {

// Trouble with a single object goes into that object's `problem` and the call still returns 0. An
// error status is kept for bad arguments, a file that cannot be opened and lack of memory for the
// description. `*out` is null until the description is complete, and the caller releases it with
// hdfu_eos_free.
int hdfu_eos_describe(const char *path, hdfu_eos_file **out, char *why, size_t why_size)
{
    if (path == nullptr || out == nullptr)
        return give(HDF_BAD_REQUEST, why, why_size, "no file name or no result pointer was given");
    *out = nullptr;
    const structure meta(path);
    if (!meta.readable())
        return give(HDF_CALL_FAILED, why, why_size, std::string("HDF4 cannot open ") + path + " as an SD file");
    // One room, sized from the structure metadata, serves all the inquiries in turn; each must be
    // done with its contents before the next.
    inquiry_room room(meta.bytes());
    storage *st = new (std::nothrow) storage;
    hdfu_eos_file *file = new (std::nothrow) hdfu_eos_file{};
    // Either allocation may have failed alone. Deleting a null pointer does nothing, so both are
    // released without a test.
    if (st == nullptr || file == nullptr) {
        delete st;
        delete file;
        return give(HDF_CALL_FAILED, why, why_size, "no memory for the description");
    }
    // The description carries its own storage, so hdfu_eos_free needs only the one pointer.
    file->storage = st;

    std::vector<std::string> swaths = object_names([path](char *list, int32 *size) {
        return SWinqswath(path, list, size);
    });
    // The swath interface is opened only if the file lists a swath, and closing is left to the
    // scope of `f`.
    if (!swaths.empty()) {
        swath_file f(SWopen(path, DFACC_READ));
        for (const std::string &name : swaths) {
            st->swaths.emplace_back();
            st->swaths.back().name = name;
            // A non-empty answer becomes the object's problem, and HDF-EOS2 is not asked to attach
            // that object. The test comes before f.ok(), so this reason is given even when the
            // file could not be opened.
            const std::string unsafe = meta.unsafe('s', name);
            if (!unsafe.empty())
                st->swaths.back().problem = unsafe;
            else if (f.ok())
                describe_swath(st->swaths.back(), path, f.get(), room);
            else
                st->swaths.back().problem = "HDF-EOS2 cannot open the file for its swaths";
        }
    }
    // The same steps as for swaths. The const_cast is there because the grid interface takes a
    // non-const path.
    std::vector<std::string> grids = object_names([path](char *list, int32 *size) {
        return GDinqgrid(const_cast<char *>(path), list, size);
    });
    if (!grids.empty()) {
        grid_file f(GDopen(const_cast<char *>(path), DFACC_READ));
        for (const std::string &name : grids) {
            // The record is added first and described in place through back(); no other grid is
            // added until that is finished.
            st->grids.emplace_back();
            st->grids.back().name = name;
            const std::string unsafe = meta.unsafe('g', name);
            if (!unsafe.empty())
                st->grids.back().problem = unsafe;
            else if (f.ok())
                describe_grid(st->grids.back(), path, f.get(), room, meta);
            else
                st->grids.back().problem = "HDF-EOS2 cannot open the file for its grids";
        }
    }
    // Points are described without the path or the metadata, since nothing in them is compared
    // with the SD datasets.
    std::vector<std::string> points = object_names([path](char *list, int32 *size) {
        return PTinqpoint(const_cast<char *>(path), list, size);
    });
    if (!points.empty()) {
        point_file f(PTopen(const_cast<char *>(path), DFACC_READ));
        for (const std::string &name : points) {
            st->points.emplace_back();
            st->points.back().name = name;
            const std::string unsafe = meta.unsafe('p', name);
            if (!unsafe.empty())
                st->points.back().problem = unsafe;
            else if (f.ok())
                describe_point(st->points.back(), f.get(), room);
            else
                st->points.back().problem = "HDF-EOS2 cannot open the file for its points";
        }
    }
    // Must come after all three kinds are read. The vectors of records move their elements as they
    // grow, and a short string may keep its characters inside the record, so pointers taken
    // earlier could be left dangling.
    make_views(*st, file);
    *out = file;
    return 0;
}

// Releases the whole description at once, so names, lists and problem texts taken from it are
// invalid afterwards. A null pointer is accepted.
void hdfu_eos_free(hdfu_eos_file *file)
{
    if (file == nullptr)
        return;
    // `storage` is cast back to its real type so that its destructor runs, and goes first because
    // it is reached through `file`.
    delete static_cast<storage *>(file->storage);
    delete file;
}

// The text is a string constant that belongs to the library: it outlives any description and must
// not be freed. Unknown codes give null.
const char *hdfu_eos_projection_name(int32 code) { return projection_name(code); }

} // extern "C"
