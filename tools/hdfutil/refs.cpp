// refs: a reference manifest of the file's datasets (JSON, version 1 of the
// byte-range reference form): a Zarr (format 2) group whose arrays' chunks
// are [url, offset, length] ranges of the HDF4 file, so that fsspec's
// reference filesystem with zarr, and xarray on it, read the values with no
// HDF4 at all. The manifest is built whole before anything is written, and
// a file named with -o appears only complete (a temporary, then a rename).
//
// Array attributes decode right under CF readers' defaults: dimension names
// in _ARRAY_DIMENSIONS, the fill value as the array's, the calibration as
// CF scale_factor and add_offset. A dataset that a Zarr reader cannot
// express is listed in the root attribute hdf4_unsupported with the reason,
// and never written; storage information the file contradicts fails the
// file.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sys/stat.h>

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/byte_ranges.hpp>
#include <hdf_utils/calibration.hpp>
#include <hdf_utils/catalog.hpp>
#include <hdf_utils/cf.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/sd_file.hpp>
#include <hdf_utils/storage.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "files.h"
#include "messages.h"
#include "objects.h"
#include "output.h"
#include "output_names.h"
#include "text.h"
#include "refs_combine.h"
#include "selection.h"
#include "status.h"
#include "text.h"
#include "zarr_refs.h"
#include "own_output.h"

namespace hdfutil {

namespace {

namespace fs = std::filesystem;

struct refs_options {
    dataset_selection datasets;
    std::string out;        // empty: standard output
    std::string url_prefix; // empty: the file's path relative to the manifest
    const CLI::App *sub = nullptr;
    std::string combine;    // --combine's DIM
    bool group_by_shape = false;
};

struct array_entry {
    int32 index;
    std::string name;
    std::string key;
    std::vector<hu::dimension_info> dims;
};

// Dimension names xarray accepts: one size per name across the group, no
// name twice in one array, and a name shared with an array only when that
// array is the one-dimensional coordinate of it. A name that breaks one
// of these gets a suffix _1, _2, ... (the same for every array).
class dimension_names {
public:
    explicit dimension_names(const std::vector<array_entry> &arrays)
    {
        for (const array_entry &a : arrays) {
            const bool coordinate = a.dims.size() == 1 && shown_dim(a.dims[0].name, 0) == a.key;
            keys_[a.key] = coordinate ? a.dims[0].size : -1;
        }
    }
    std::vector<std::string> of(const array_entry &a)
    {
        std::vector<std::string> out;
        std::map<std::pair<std::string, int32>, int> seen; // in this array
        for (std::size_t i = 0; i < a.dims.size(); ++i) {
            const std::string base = shown_dim(a.dims[i].name, i);
            const int32 size = a.dims[i].size;
            const int repeat = seen[{base, size}]++;
            const auto at = std::make_tuple(base, size, repeat);
            auto it = given_.find(at);
            if (it == given_.end()) {
                std::string name = base;
                for (int n = 1; clashes(name, size, out); ++n)
                    name = base + "_" + std::to_string(n);
                sizes_[name] = size;
                it = given_.emplace(at, name).first;
            }
            out.push_back(it->second);
        }
        return out;
    }

private:
    static std::string shown_dim(const std::string &name, std::size_t i)
    {
        return name.empty() ? "dim_" + std::to_string(i) : utf8_escaped(name);
    }
    bool clashes(const std::string &name, int32 size, const std::vector<std::string> &in_array) const
    {
        if (std::find(in_array.begin(), in_array.end(), name) != in_array.end())
            return true;
        if (auto s = sizes_.find(name); s != sizes_.end() && s->second != size)
            return true;
        if (auto k = keys_.find(name); k != keys_.end() && k->second != size)
            return true;
        return false;
    }
    std::map<std::string, int32> keys_;  // array key -> size when it is a 1-D coordinate, else -1
    std::map<std::string, int32> sizes_; // dimension name given -> size
    std::map<std::tuple<std::string, int32, int>, std::string> given_;
};

// ---- where the manifest goes -------------------------------------------------

// The file's path below the directory of the command line (given with -r)
// that holds it, or its name when none does: what follows --url-prefix, so
// that an archive mirrored elsewhere keeps its layout.
std::string path_below_given(const std::string &file, const CLI::App *sub)
{
    const CLI::Option *given = sub ? sub->get_option_no_throw("FILE") : nullptr;
    if (given != nullptr) {
        std::error_code ec;
        const fs::path f = fs::weakly_canonical(fs::absolute(file, ec), ec);
        for (const std::string &g : given->results()) {
            if (!is_directory(g))
                continue;
            const fs::path dir = fs::weakly_canonical(fs::absolute(g, ec), ec);
            const fs::path rel = f.lexically_relative(dir);
            if (!ec && !rel.empty() && *rel.begin() != "..")
                return rel.generic_string();
        }
    }
    return base_name(file);
}

// The url of the file in the manifest: PREFIX and the file's path below
// the directory given (its name for a file given itself), or the file's
// path from the directory the manifest is written to (the current one for
// standard output).
std::string url_of(const std::string &file, const std::string &manifest, const std::string &prefix,
                   const CLI::App *sub)
{
    if (!prefix.empty())
        return prefix + (prefix.back() == '/' ? "" : "/") + path_below_given(file, sub);
    std::error_code ec;
    const fs::path from = manifest.empty() ? fs::current_path(ec) : fs::absolute(fs::path(manifest), ec).parent_path();
    const fs::path to = fs::absolute(fs::path(file), ec);
    fs::path rel = fs::weakly_canonical(to, ec).lexically_relative(fs::weakly_canonical(from, ec));
    if (ec || rel.empty())
        rel = to;
    return rel.generic_string();
}

std::int64_t size_of_file(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw hu::error("cannot open " + shown(path) + ": " + std::strerror(errno), hu::hdf_fail,
                        hu::error::reason::cannot_open);
    return static_cast<std::int64_t>(st.st_size);
}

// ---- chunks never written -------------------------------------------------
//
// fsspec's reference filesystem before 2023 fails a read that meets a key
// the manifest leaves out, so every chunk never written is given inline:
// its values as HDF4 reads them (the fill value, else HDF4's default).

// Bytes given inline for the never-written chunks of an uncompressed
// dataset that also has chunks in the file, at most; more is left out of
// the manifest rather than bloating it.
constexpr std::int64_t inline_raw_bytes = 16ll << 20;

// A manifest is built whole in memory before it is written, so it holds at
// most the larger of this and the size of its file; a dataset whose entries
// would take it further is listed unsupported with the sizes.
constexpr std::int64_t manifest_ceiling = 256ll << 20;

std::string past_ceiling(const manifest &m, const std::string &what)
{
    return what + " would take the manifest past its ceiling of " + std::to_string(m.ceiling()) +
           " bytes (the larger of " + std::to_string(manifest_ceiling) + " and the file's size)";
}

// The calibration attributes CF readers apply: those written are the CF
// form of the rule that applies, and an original attribute of the same
// name with another value is kept as hdf4_NAME. Without a usable
// calibration, none is left for a reader to apply.
void add_calibration(attribute_list &attrs, const std::vector<hu::attribute> &originals,
                     const std::optional<hu::cf_scaling> &cf)
{
    auto original = [&](const char *name) -> const hu::attribute * {
        for (const hu::attribute &a : originals)
            if (a.name == name)
                return &a;
        return nullptr;
    };
    const std::pair<const char *, double> wanted[] = {{HDFU_ATTR_SCALE_FACTOR, cf ? cf->scale_factor : 0.0},
                                                      {HDFU_ATTR_ADD_OFFSET, cf ? cf->add_offset : 0.0}};
    for (const auto &[name, value] : wanted) {
        const hu::attribute *a = original(name);
        const std::string written = cf ? float_json(value) : std::string();
        if (a && value_json(a->value) != written)
            attrs.add(std::string("hdf4_") + name, value_json(a->value));
        if (cf)
            attrs.add(name, written);
    }
}

// The .zarray and .zattrs of one array, and its chunks; or the reason it
// cannot be one.
std::optional<std::string> add_array(manifest &m, const hu::sd_file &f, const array_entry &a,
                                     const std::vector<std::string> &dim_names, std::int64_t file_size)
{
    hu::dataset d = f.select(a.index);
    // The chunks a file claims are counted before they are located: each
    // takes an entry of at least its key, a digit and a dot per dimension,
    // and a range ([url,0,1]) or the shortest inline stream ("base64:" and
    // 12 digits).
    if (const hu::storage_info s = hu::storage_of(d); s.layout == hu::layout::chunked) {
        const std::int64_t min_entry = static_cast<std::int64_t>(quoted_json(a.key).size() + 2 * s.chunk.size()) +
                                       2 + std::min<std::int64_t>(21, m.url_bytes() + 6);
        const std::int64_t chunks = hu::chunk_count(d.info().dims, s.chunk);
        if (chunks < 0)
            return "its chunks are more than a manifest can list";
        if (chunks > (m.ceiling() - m.size()) / min_entry)
            return past_ceiling(m, "its " + std::to_string(chunks) + " chunks");
    }
    const hu::data_location loc = hu::data_location_of(d);
    const hu::chunk_layout layout =
        hu::chunk_layout_of(loc, file_size, "dataset " + shown(a.name) + " of " + shown(f.path()));
    if (!layout.grid)
        return layout.unsupported;
    const hu::chunk_grid &g = *layout.grid;

    // The chunks never written, and what each holds.
    const std::int64_t missing = g.count - static_cast<std::int64_t>(g.chunks.size());
    bool zlib = g.codec == hu::chunk_codec::zlib;
    std::string filler;
    if (missing > 0) {
        if (!loc.unwritten)
            return "its chunks never written have no value HDF4 gives them";
        const std::string unit = stored_bytes_of(*loc.unwritten, loc.number_type);
        const std::int64_t chunk_bytes =
            hu::checked_product(hu::detail::product(g.chunk), static_cast<std::int64_t>(unit.size()));
        if (g.chunks.empty())
            zlib = true; // nothing stored: the array's chunks are all given inline, deflated
        if (zlib) {
            // Its stream takes about a byte for every 800 (1024 here, to be sure).
            if (chunk_bytes < 0 || chunk_bytes / 1024 > m.ceiling() - m.size())
                return past_ceiling(m, "its chunks never written, of " +
                                           (chunk_bytes < 0 ? std::string("more than 2^63") : std::to_string(chunk_bytes)) +
                                           " bytes each,");
            filler = deflated_repeats(unit, chunk_bytes);
        } else {
            const std::int64_t needed = hu::checked_product(chunk_bytes, missing);
            if (needed < 0 || needed > inline_raw_bytes)
                return std::to_string(missing) + " of its chunks were never written, and giving them inline "
                       "would take " + (needed < 0 ? std::string("more than 2^63") : std::to_string(needed)) +
                       " bytes";
            for (std::int64_t i = 0; i * static_cast<std::int64_t>(unit.size()) < chunk_bytes; ++i)
                filler += unit;
        }
        filler = quoted_json("base64:" + base64(filler));
    }

    json zarray;
    zarray["zarr_format"] = 2;
    zarray["shape"] = g.shape;
    zarray["chunks"] = g.chunk;
    zarray["dtype"] = zarr_dtype(loc.number_type);
    zarray["order"] = "C";
    zarray["filters"] = nullptr;
    zarray["compressor"] = zlib ? json{{"id", "zlib"}, {"level", g.level > 0 ? g.level : 9}} : json(nullptr);
    // Every chunk is in the manifest, so the fill value is only what CF
    // readers mask: the dataset's own, or none.
    zarray["fill_value"] = loc.fill_value ? zarr_fill(*loc.fill_value) : json(nullptr);

    attribute_list attrs;
    std::string dims = "[";
    for (std::size_t i = 0; i < dim_names.size(); ++i)
        dims += (i ? "," : "") + quoted_json(dim_names[i]);
    attrs.add("_ARRAY_DIMENSIONS", dims + "]");
    const std::vector<hu::attribute> originals = d.attributes();
    std::optional<hu::calibration> cal;
    std::string problem;
    try {
        cal = d.calibration();
    } catch (const hu::error &e) {
        if (e.why() != hu::error::reason::bad_calibration)
            throw;
        // The reason, without the dataset and file the message begins with.
        const std::string what = e.what(), lead = "dataset \"" + d.name() + "\" of " + f.path() + ": ";
        problem = what.rfind(lead, 0) == 0 ? what.substr(lead.size()) : what;
    }
    if (cal)
        problem = cal->c.problem; // a range attribute set aside, or none
    else
        cal = hu::unscaled_calibration(d);
    const std::optional<std::vector<double>> masked_range =
        cal ? hu::range_masks(d, loc, *cal) : std::vector<double>();
    const bool listed = masked_range && !masked_range->empty();
    for (const hu::attribute &o : originals) {
        if (o.name == HDFU_ATTR_SCALE_FACTOR || o.name == HDFU_ATTR_ADD_OFFSET)
            continue;
        if (o.name == HDFU_ATTR_MISSING_VALUE && listed) {
            attrs.add("hdf4_missing_value", value_json(o.value));
            continue;
        }
        // A range the calibration set aside (reversed) masks nothing, so no
        // reader that applies valid ranges may meet it under its own name.
        if (cal && !cal->valid_min && !cal->valid_max &&
            (o.name == HDFU_ATTR_VALID_RANGE || o.name == HDFU_ATTR_VALID_MIN || o.name == HDFU_ATTR_VALID_MAX)) {
            attrs.add("hdf4_" + o.name, value_json(o.value));
            continue;
        }
        if (o.name == HDFU_ATTR_UNITS)
            if (auto text = std::get_if<std::string>(&o.value))
                if (auto iso = hu::cf_time_units(without_nul_padding(*text))) {
                    attrs.add("hdf4_units", value_json(o.value));
                    attrs.add(o.name, quoted_json(*iso));
                    continue;
                }
        attrs.add(o.name, value_json(o.value));
    }
    add_calibration(attrs, originals, cal ? hu::cf_scaling_of(*cal) : std::nullopt);
    if (listed) {
        std::string list = "[";
        if (cal->missing)
            list += (hu::detail::base_type(loc.number_type) == DFNT_FLOAT32 ||
                             hu::detail::base_type(loc.number_type) == DFNT_FLOAT64
                         ? float_json(*cal->missing)
                         : std::to_string(static_cast<long long>(*cal->missing))) +
                    ",";
        const bool floating = hu::detail::base_type(loc.number_type) == DFNT_FLOAT32 ||
                              hu::detail::base_type(loc.number_type) == DFNT_FLOAT64;
        for (double v : *masked_range)
            list += (floating ? float_json(v) : std::to_string(static_cast<long long>(v))) + ",";
        list.back() = ']';
        attrs.add(HDFU_ATTR_MISSING_VALUE, list);
    } else if (!masked_range) {
        attrs.add("hdf4_masking_problem",
                  quoted_json("more than " + std::to_string(hu::max_range_masks) + " distinct stored values lie outside "
                              "the valid range, more than missing_value lists: a reader that applies no valid range "
                              "leaves them unmasked"));
    }
    if (!problem.empty() && hu::detail::base_type(loc.number_type) != DFNT_CHAR8)
        attrs.add("hdf4_calibration_problem", quoted_json(utf8_escaped(problem)));
    if (a.key != a.name)
        attrs.add("hdf4_name", text_json(a.name).dump());

    m.metadata(a.key + "/.zarray", zarray.dump());
    m.metadata(a.key + "/.zattrs", attrs.text());
    for (const hu::chunk_range &c : g.chunks) {
        std::string key = a.key + "/";
        for (std::size_t i = 0; i < c.coord.size(); ++i)
            key += (i ? "." : "") + std::to_string(c.coord[i]);
        m.chunk(key, c.offset, c.length);
    }
    // The others, in the grid's row-major order, inline.
    std::vector<int32> coord(g.shape.size(), 0), along(g.shape.size());
    for (std::size_t i = 0; i < g.shape.size(); ++i)
        along[i] = g.shape[i] / g.chunk[i] + (g.shape[i] % g.chunk[i] != 0);
    std::size_t next = 0;
    for (std::int64_t n = 0; n < g.count && missing > 0; ++n) {
        if (next < g.chunks.size() && g.chunks[next].coord == coord) {
            ++next;
        } else {
            std::string key = a.key + "/";
            for (std::size_t i = 0; i < coord.size(); ++i)
                key += (i ? "." : "") + std::to_string(coord[i]);
            m.inline_chunk(key, filler);
        }
        for (std::size_t i = coord.size(); i-- > 0;) {
            if (++coord[i] < along[i])
                break;
            coord[i] = 0;
        }
    }
    return std::nullopt;
}

int run_refs(const std::string &path, const refs_options &o)
{
    hu::sd_file f = open_sd(path);
    const std::int64_t file_size = size_of_file(path);
    const std::string out = own_output(o.out, path, ".json", "manifest", "is the HDF4 file itself");
    const std::string url = url_of(path, out, o.url_prefix, o.sub);
    if (!is_utf8(url))
        throw usage_error("the url of " + shown(path) + " is not UTF-8, which a manifest cannot hold "
                          "(give --url-prefix, or rename the file)");

    // Array keys: a dataset's name when it can be a key and is the first
    // of its name (which NAME selects), else NAME#N or #N by its index.
    const int32 count = f.counts().first;
    std::vector<std::string> names;
    for (int32 i = 0; i < count; ++i)
        names.push_back(f.select(i).name());
    std::vector<int32> chosen;
    try {
        for (const chosen_dataset &c : o.datasets.resolve(f))
            chosen.push_back(c.index);
    } catch (const hu::error &e) {
        const std::vector<std::string> &given = o.datasets.given();
        if (e.not_found() && std::any_of(given.begin(), given.end(), [](const std::string &spec) {
                return hdf4_signature(spec) == signature::hdf4;
            }))
            throw hu::error(std::string(e.what()) + "; to make manifests of several files, give "
                                                    "them with -r DIR or --files-from LIST",
                            e.status(), e.why());
        throw;
    }
    std::set<std::string> keys;
    std::map<std::string, int32> first_of;
    for (int32 i = 0; i < count; ++i)
        first_of.emplace(names[static_cast<std::size_t>(i)], i);
    std::vector<array_entry> arrays;
    attribute_list unsupported;
    hu::dimension_cache cache;
    std::vector<std::string> skipped;
    for (int32 index : chosen) {
        const std::string &name = names[static_cast<std::size_t>(index)];
        if (hu::unwritten_scale(f.select(index))) {
            if (o.datasets.asked())
                skipped.push_back("dataset " + shown(name) + " is left out of the manifest: it is the coordinate "
                                  "variable of a dimension given no scale");
            continue;
        }
        std::string key = name;
        const std::string numbered = "#" + std::to_string(index);
        if (!usable_key(name) || first_of[name] != index || keys.count(name))
            key = usable_key(name + numbered) && !keys.count(name + numbered) ? name + numbered : numbered;
        while (keys.count(key))
            key += numbered;
        keys.insert(key);
        array_entry a{index, name, key, {}};
        try {
            // A rank beyond HDF4's bound (a damaged file) is refused here.
            a.dims = hu::dimensions_of(f.select(index), &cache);
        } catch (const hu::error &e) {
            if (e.why() != hu::error::reason::bad_request)
                throw;
            unsupported.add(key, quoted_json("its rank is beyond the " + std::to_string(H4_MAX_VAR_DIMS) +
                                             " dimensions HDF4 supports"));
            continue;
        }
        arrays.push_back(std::move(a));
    }

    manifest m(url, std::max(manifest_ceiling, file_size));
    m.metadata(".zgroup", "{\"zarr_format\":2}");
    dimension_names dims(arrays);
    for (const array_entry &a : arrays) {
        const std::vector<std::string> dim_names = dims.of(a);
        std::optional<std::string> why;
        const std::int64_t before = m.size();
        try {
            why = add_array(m, f, a, dim_names, file_size);
        } catch (const manifest_full &) {
            why = past_ceiling(m, "its entries");
        }
        if (why) {
            m.truncate(before);
            unsupported.add(a.key, quoted_json(*why));
            if (o.datasets.asked())
                skipped.push_back("dataset " + shown(a.name) + " is left out of the manifest: " + *why);
        }
    }
    attribute_list root;
    for (const hu::attribute &fa : f.attributes())
        root.add(fa.name, value_json(fa.value));
    root.add("hdf4_unsupported", unsupported.text());
    m.metadata(".zattrs", root.text());

    const std::string text = m.text();
    f.close();
    if (out.empty())
        put(text);
    else {
        make_output_directory(o.out);
        write_whole(out, text);
    }
    for (const std::string &s : skipped)
        warn(s);
    return 0;
}

} // namespace

command refs_command()
{
    auto o = std::make_shared<refs_options>();
    command c = {"refs", "a reference manifest that lets fsspec, zarr and xarray read the datasets without HDF4",
            [o](CLI::App &sub) {
                o->datasets.bind(sub, true, true);
                sub.add_option("-o,--output", o->out,
                               "write the manifest to OUT (a directory, made when OUT ends in /: OUT/FILE.json; {} stands for the file "
                               "as given, {/} for its name) instead of standard output")
                    ->type_name("OUT");
                sub.add_option("--url-prefix", o->url_prefix,
                               "the file's url is PREFIX/NAME (default: its path relative to the manifest)")
                    ->type_name("PREFIX");
                CLI::Option *combine =
                    sub.add_option("--combine", o->combine,
                                   "one manifest of every file, its arrays given a leading dimension DIM (default: "
                                   "granule) with one index per file, in input order; a DIM that names an existing "
                                   "file is the first file")
                        ->expected(0, 1)
                        ->type_name("[DIM]");
                sub.get_option("DATASET")->excludes(combine);
                sub.add_flag("--group-by-shape", o->group_by_shape,
                             "with --combine, an array of each shape its files have, instead of refusing the files "
                             "whose arrays differ from the first file's")
                    ->needs(combine);
                o->sub = &sub;
                return [o](const std::string &file) { return run_refs(file, *o); };
            }};
    c.output = file_per_input{&o->out, ".json", "manifest"};
    // --combine: each file's manifest made by a worker on its standard
    // output, urls relative to the current directory, and combined there.
    c.whole = [o](const std::vector<std::string> &files, const batch_options &batch) -> std::optional<int> {
        const CLI::Option *given = o->sub->get_option_no_throw("--combine");
        if (given == nullptr || given->count() == 0)
            return std::nullopt;
        combine_options co;
        std::vector<std::string> inputs = files;
        if (!o->combine.empty() && fs::exists(o->combine))
            inputs.insert(inputs.begin(), o->combine);
        else if (!o->combine.empty())
            co.dim = o->combine;
        co.group_by_shape = o->group_by_shape;
        co.out = o->out;
        co.url_prefix = o->url_prefix;
        auto per_file = [o](const std::string &file) {
            refs_options one = *o;
            one.out.clear();
            return run_refs(file, one);
        };
        return run_combine(co, inputs, batch, per_file);
    };
    return c;
}

} // namespace hdfutil
