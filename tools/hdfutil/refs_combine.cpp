// refs --combine (see refs_combine.h): per-file manifests in workers, read
// back in input order and written out as one reference set as they come.
//
// What is held between files: for each array, the first file's metadata
// and, for each attribute, its first value and whether a later file's
// differs. A differing attribute becomes a variable over the leading
// dimension, its values spooled to an unlinked file from the first file
// that differs (the files before it all had the first value), so that the
// archive's attributes never sit in memory. Chunk entries are written as
// each file is read and never kept.
#include "refs_combine.h"
#include "refs_combine_parts.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

#include <hdf_utils/error.hpp>
#include <nlohmann/json.hpp>

#include "batch.h"
#include "files.h"
#include "inputs.h"
#include "messages.h"
#include "output.h"
#include "parsers.h"
#include "status.h"
#include "workers.h"
#include "zarr_refs.h"

namespace hdfutil {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The calibration a reader applies: it must be the same in every file, or
// the one CF form written would decode some files wrong.
const char *const calibration_attributes[] = {HDFU_ATTR_SCALE_FACTOR, HDFU_ATTR_ADD_OFFSET};

// One combined array: the files of one shape (all of them, unless
// --group-by-shape splits them), their metadata from the first.
struct array_group {
    std::string name;  // the array's key in each file's manifest
    std::string key;   // in the combination
    std::string shape; // "360x720", naming a second shape's array and dimensions
    int place = 0;     // 0: the first shape met of this name
    json zarray;       // the first file's
    // Raw JSON text of scale_factor and add_offset as the first file wrote them. difference()
    // compares the text, not the number, and a missing entry means the file has no such attribute.
    std::map<std::string, std::string> calibration;
    std::vector<std::string> inner_dims;
    // The position of a file in this list is its index along the leading dimension, so a group
    // that holds files 0 and 2 of the combination gives them leading indexes 0 and 1.
    std::vector<std::uint64_t> files; // the combined files' indexes, in order
    attribute_table attrs;
    std::vector<std::string> masked; // missing_value's items in any file, first seen first
    std::string first_path;
};

// What a file's array must agree on with the first one's, in the order a
// refusal names them.
const char *const agreed_fields[] = {"shape", "dtype", "chunks", "compressor", "filters", "fill_value", "order"};

// Joins the sizes with "x", so [360,720] gives "360x720". An array without dimensions gives
// "scalar", so that the text can still serve as a suffix.
std::string shape_text(const json &shape)
{
    std::string s;
    for (const json &d : shape)
        s += (s.empty() ? "" : "x") + d.dump();
    return s.empty() ? "scalar" : s;
}

// The first way an array differs from a group's, or nothing.
std::optional<std::string> difference(const array_group &g, const json &zarray,
                                      const std::map<std::string, std::string> &calibration)
{
    for (const char *field : agreed_fields) {
        // A field the metadata leaves out reads as null here, so leaving out "filters" agrees with
        // "filters": null.
        const json mine = zarray.value(field, json()), theirs = g.zarray.value(field, json());
        if (mine != theirs)
            return std::string(field) + " " + mine.dump() + " where " + shown(g.first_path) + "'s has " + theirs.dump();
    }
    for (const char *name : calibration_attributes) {
        auto mine = calibration.find(name), theirs = g.calibration.find(name);
        const std::string a = mine == calibration.end() ? "none" : mine->second,
                          b = theirs == g.calibration.end() ? "none" : theirs->second;
        if (a != b)
            return std::string(name) + " " + a + " where " + shown(g.first_path) + "'s has " + b;
    }
    return std::nullopt;
}

// ---- the combination -------------------------------------------------------

class combination {
public:
    // The options are kept by reference, so they must outlive the combination. The two directories
    // are set only when chunk urls must be turned from relative to the current directory into
    // relative to the output's. With a prefix or standard output they stay empty, and url_here()
    // then returns urls unchanged.
    combination(const combine_options &o) : o_(o), out_(o.out)
    {
        std::error_code ec;
        if (o_.url_prefix.empty() && !o_.out.empty()) {
            cwd_ = fs::weakly_canonical(fs::current_path(ec), ec);
            out_dir_ = fs::weakly_canonical(fs::absolute(fs::path(o_.out), ec).parent_path(), ec);
        }
    }

    // Counts the files taken so far. add() appends to names_ after its checks and chunk entries,
    // so until then this is also the index of the file being added, and 0 marks the first one.
    std::uint64_t files() const { return names_.size(); }

    // Adds the file's manifest, or gives the reason it is left out.
    std::optional<std::string> add(const std::string &path, const std::string &manifest_text)
    {
        // Everything up to the header write below only reads and compares. A file that is refused
        // or does not parse in that stretch leaves no group, no attribute and no output behind.
        const json doc = json::parse(manifest_text);
        const json &refs = doc.at("refs");
        // Its arrays, each matched to a group before anything is written.
        std::map<std::string, array_group *> chosen;
        struct start {
            std::string name;
            json zarray;
            std::map<std::string, std::string> calibration;
        };
        // New groups are only noted here and made once the whole file is accepted, since a later
        // array of the same file may still refuse it.
        std::vector<start> fresh; // arrays that start a group
        std::map<std::string, members> attrs;
        for (auto it = refs.begin(); it != refs.end(); ++it) {
            const std::string &k = it.key();
            // The suffix "/.zarray" has 8 characters; what stands before it is the array's name,
            // so "T/.zarray" gives "T".
            if (k.size() < 8 || k.compare(k.size() - 8, 8, "/.zarray") != 0)
                continue;
            const std::string name = k.substr(0, k.size() - 8);
            const json zarray = json::parse(it.value().get<std::string>());
            const auto z = refs.find(name + "/.zattrs");
            attrs[name] = z == refs.end() ? members{} : members_of(z->get<std::string>());
            std::map<std::string, std::string> calibration;
            for (const auto &[a, raw] : attrs[name])
                for (const char *c : calibration_attributes)
                    if (a == c)
                        calibration[a] = raw;
            array_group *match = nullptr;
            std::optional<std::string> why;
            // Several groups share a name when shapes were split. The search stops at the first
            // that agrees; otherwise the difference kept is the one from the group started first,
            // which is what the refusal quotes.
            auto range = by_name_.equal_range(name);
            for (auto g = range.first; g != range.second && !match; ++g) {
                auto d = difference(*g->second, zarray, calibration);
                if (!d)
                    match = g->second;
                else if (!why)
                    why = d;
            }
            if (match) {
                chosen[name] = match;
                continue;
            }
            // After the first file, a new group is allowed only with --group-by-shape. When groups
            // of this name exist but none matched, the loop above has set the reason, so it can be
            // dereferenced below.
            if (files() > 0 && !o_.group_by_shape) {
                if (range.first == range.second)
                    return "its array \"" + shown(name) + "\" is not in " + shown(first_path_);
                return "its array \"" + shown(name) + "\" has " + *why + " (give --group-by-shape for an array per shape)";
            }
            fresh.push_back({name, zarray, calibration});
            // The null holds the name's place, so that the check for absent arrays sees it;
            // start_group() supplies the pointer before it is used.
            chosen[name] = nullptr;
        }
        // The opposite check: an array of the first file that this one lacks would leave a hole
        // along the leading dimension.
        if (files() > 0 && !o_.group_by_shape)
            for (const auto &[name, g] : by_name_)
                if (!chosen.count(name))
                    return "it has no array \"" + shown(name) + "\", which " + shown(first_path_) + " has";

        // Taken: the file is combined.
        if (files() == 0) {
            first_path_ = path;
            // The header waits for the first accepted file, so nothing is written when all are
            // refused. It includes the .zgroup entry because entry() puts a comma before each key
            // and needs something ahead of it.
            out_.write("{\"version\":1,\"refs\":{\".zgroup\":" + quoted_json("{\"zarr_format\":2}"));
        }
        for (const start &f : fresh)
            chosen[f.name] = start_group(f.name, f.zarray, f.calibration, attrs[f.name], path);
        const std::uint64_t index = files();
        for (auto &[name, g] : chosen) {
            // The index must be appended before the chunk entries below are written, because their
            // leading index is this list's size less one.
            g->files.push_back(index);
            const auto &members = attrs[name];
            // start_group() does not record attributes, so the group's first file goes through
            // here like the later ones.
            g->attrs.add_file(members);
            // Collects the union of the missing_value items, compared as JSON text and kept in
            // order of first sight. The linear search preserves that order.
            for (const auto &[a, raw] : members)
                if (a == HDFU_ATTR_MISSING_VALUE)
                    for (const std::string &item : items_of(raw))
                        if (std::find(g->masked.begin(), g->masked.end(), item) == g->masked.end())
                            g->masked.push_back(item);
        }
        // A manifest repeats its url in chunk after chunk; remembering the result spares a path
        // lookup in the file system for each of them.
        std::map<std::string, std::string> urls; // as the manifest has them -> here
        for (auto it = refs.begin(); it != refs.end(); ++it) {
            const std::string &k = it.key();
            const std::size_t slash = k.rfind('/');
            // Skips the metadata, which is not copied chunk by chunk: root keys have no slash, and
            // .zarray and .zattrs have a dot right after it. A chunk key has a digit there, or a 0
            // for a scalar.
            if (slash == std::string::npos || k.compare(slash + 1, 1, ".") == 0)
                continue;
            auto g = chosen.find(k.substr(0, slash));
            if (g == chosen.end())
                continue;
            // Puts the file's index in the group before its own chunk index: "T/0.3" from the
            // third file of the group becomes "T/2.0.3".
            const std::string key = g->second->key + "/" + std::to_string(g->second->files.size() - 1) + "." +
                                    k.substr(slash + 1);
            const json &v = it.value();
            // A range has its url rewritten and keeps its offset and length. Other values, such as
            // inline base64 strings, do not depend on a path and pass through as they are.
            if (v.is_array() && v.size() == 3) {
                const std::string url = v[0].get<std::string>();
                auto u = urls.find(url);
                if (u == urls.end())
                    u = urls.emplace(url, url_here(url)).first;
                entry(key, "[" + quoted_json(u->second) + "," + v[1].dump() + "," + v[2].dump() + "]");
            } else {
                entry(key, v.dump());
            }
        }
        const auto root_text = refs.find(".zattrs");
        const auto root = root_text == refs.end() ? members{} : members_of(root_text->get<std::string>());
        root_.add_file(root);
        names_.push_back(base_name(path));
        const auto t = granule_time(root);
        // A file without a time still adds a 0, which keeps this list in step with names_. One
        // such file clears timed_ for good, and the coordinates then hold file names instead of
        // times.
        times_.push_back(t.value_or(0));
        timed_ = timed_ && t.has_value();
        return std::nullopt;
    }

    // The metadata, the coordinates and the attributes that differ; then
    // the output is published.
    void finish()
    {
        // The leading dimension and the array keys are reserved before unique() hands out a name,
        // so that an attribute's variable cannot take the key of an array written later.
        taken_.insert(o_.dim);
        for (auto &g : groups_)
            taken_.insert(g->key);
        for (auto &g : groups_) {
            // A group uses the shared leading dimension only if it has every file and is the sole
            // group of its name. Otherwise its length or files may differ, so it gets a dimension
            // of its own, such as granule_T for key T, with a coordinate listing just its files.
            const bool whole = g->files.size() == files() && by_name_.count(g->name) == 1;
            const std::string dim = whole ? o_.dim : unique(o_.dim + "_" + g->key);
            if (!whole)
                coordinate(dim, &g->files);
            json zarray = g->zarray;
            // Twelve files of shape [360,720] in chunks of [90,90] become shape [12,360,720] in
            // chunks of [1,90,90]. The leading chunk size of 1 is what lets each file's chunks
            // keep their own layout under its index.
            zarray["shape"].insert(zarray["shape"].begin(), g->files.size());
            zarray["chunks"].insert(zarray["chunks"].begin(), 1);
            entry(g->key + "/.zarray", quoted_json(zarray.dump()));
            attribute_list list;
            std::string dims = "[" + quoted_json(dim);
            // The inner dimensions of a second shape carry the shape as suffix, YDim becoming
            // YDim_360x720, since a dimension name shared within the group must have one size.
            for (const std::string &d : g->inner_dims)
                dims += "," + quoted_json(g->place == 0 ? d : d + "_" + g->shape);
            list.add("_ARRAY_DIMENSIONS", dims + "]");
            for (const std::string &name : g->attrs.names()) {
                if (name == "_ARRAY_DIMENSIONS")
                    continue;
                attribute_column &c = g->attrs.column(name);
                if (name == HDFU_ATTR_MISSING_VALUE && c.differs()) {
                    // Masked in one file is masked in all: the valid range agrees.
                    std::string items;
                    for (const std::string &m : g->masked)
                        items += (items.empty() ? "" : ",") + m;
                    // A single item is written bare and several as a JSON list.
                    list.add(name, g->masked.size() == 1 ? items : "[" + items + "]");
                } else if (auto v = c.agreed()) {
                    list.add(name, *v);
                } else {
                    // The variable is written to the output at once, while this array's remaining
                    // attributes gather in the list; that is why .zattrs is written after the
                    // loop.
                    variable(g->key + "." + name, dim, c, g->key, name);
                }
            }
            entry(g->key + "/.zattrs", quoted_json(list.text()));
        }
        coordinate(o_.dim, nullptr);
        attribute_list root;
        for (const std::string &name : root_.names()) {
            attribute_column &c = root_.column(name);
            if (auto v = c.agreed())
                root.add(name, *v);
            else
                variable(name, o_.dim, c, "", name);
        }
        root.add("hdf4_combined_along", quoted_json(o_.dim));
        entry(".zattrs", quoted_json(root.text()));
        // Closes the refs object and the document that add() opened with the first file, so
        // finish() needs at least one file taken.
        out_.write("}}\n");
        out_.commit();
    }

private:
    array_group *start_group(const std::string &name, const json &zarray,
                             const std::map<std::string, std::string> &calibration,
                             const members &attrs, const std::string &path)
    {
        auto g = std::make_unique<array_group>();
        g->name = name;
        g->zarray = zarray;
        g->shape = shape_text(zarray.value("shape", json::array()));
        // Counts the groups this name already has, so it must be read before the new group is put
        // in by_name_ below.
        g->place = static_cast<int>(by_name_.count(name));
        // A second shape's array is NAME_SHAPE; an array named as the
        // leading dimension gives way to its coordinate.
        const std::string base = g->place == 0 ? name : name + "_" + g->shape;
        g->key = base;
        // Numbering starts at 2. If an array called T_360x720 already holds that key, a second
        // shape of T becomes T_360x720_2.
        for (int n = 2; keys_.count(g->key) || g->key == o_.dim; ++n)
            g->key = base + "_" + std::to_string(n);
        keys_.insert(g->key);
        g->calibration = calibration;
        g->first_path = path;
        for (const auto &[a, raw] : attrs)
            if (a == "_ARRAY_DIMENSIONS")
                for (const std::string &d : items_of(raw))
                    g->inner_dims.push_back(text_of(d));
        // Without dimension names in the metadata they are made from the position, dim_0, dim_1
        // and so on; a scalar keeps an empty list.
        if (g->inner_dims.empty())
            for (std::size_t i = 0; i < g->zarray.value("shape", json::array()).size(); ++i)
                g->inner_dims.push_back("dim_" + std::to_string(i));
        // The group lives on the heap, so this pointer, held by by_name_ and by add(), stays valid
        // when groups_ grows and moves its owners.
        array_group *raw = g.get();
        by_name_.emplace(name, raw);
        groups_.push_back(std::move(g));
        return raw;
    }

    // The value must already be JSON. Metadata documents are therefore passed through quoted_json
    // first, as the reference form holds them as strings within the manifest.
    void entry(const std::string &key, const std::string &value_json)
    {
        out_.write("," + quoted_json(key) + ":" + value_json);
    }

    // A chunk's url relative to the combination's directory, as the file's
    // own manifest had it relative to the current one.
    std::string url_here(const std::string &url) const
    {
        if (out_dir_.empty() || url.find("://") != std::string::npos)
            return url;
        std::error_code ec;
        // With the current directory /data and the output in /data/out, "in/a.hdf" resolves to
        // /data/in/a.hdf and is written as "../in/a.hdf". If no relative path can be formed, the
        // url stays as it was.
        const fs::path to = fs::weakly_canonical(fs::path(url).is_absolute() ? fs::path(url) : cwd_ / url, ec);
        const fs::path rel = to.lexically_relative(out_dir_);
        return ec || rel.empty() ? url : rel.generic_string();
    }

    // Returns a key not yet used and reserves it. A taken name gets underscores until it is free,
    // and a name that cannot be a key is replaced by "attribute", which then follows the same
    // rule.
    std::string unique(std::string key)
    {
        while (taken_.count(key) || !usable_key(key))
            key = usable_key(key) ? key + "_" : "attribute";
        taken_.insert(key);
        return key;
    }

    // Writes the metadata of a one-dimensional array and opens the string of its single chunk. The
    // caller must follow with exactly n values in base64 and the closing quote before any other
    // entry. Extra attributes are raw JSON text and must begin with a comma. The chunk size is at
    // least 1 even when n is 0.
    void array_head(const std::string &key, std::uint64_t n, const std::string &dtype, const std::string &dim,
                    const std::string &more_attrs)
    {
        json z = {{"zarr_format", 2},
                  {"shape", json::array({n})},
                  {"chunks", json::array({std::max<std::uint64_t>(n, 1)})},
                  {"dtype", dtype},
                  {"order", "C"},
                  {"compressor", nullptr},
                  {"fill_value", nullptr},
                  {"filters", nullptr}};
        if (dtype == "|O")
            z["filters"] = json::array({json{{"id", "vlen-utf8"}}});
        entry(key + "/.zarray", quoted_json(z.dump()));
        entry(key + "/.zattrs", quoted_json("{\"_ARRAY_DIMENSIONS\":[" + quoted_json(dim) + "]" + more_attrs + "}"));
        out_.write("," + quoted_json(key + "/0") + ":\"base64:");
    }

    // Texts as Zarr's vlen-utf8 codec has them: the count, then each length and its bytes.
    template <class Next> void texts(const std::string &key, std::uint64_t n, const std::string &dim,
                                     const std::string &more_attrs, Next next)
    {
        array_head(key, n, "|O", dim, more_attrs);
        base64_stream b(out_);
        b.little<std::uint32_t>(static_cast<std::uint32_t>(n));
        // Calls next once for each index, in ascending order. variable() depends on this, as its
        // callback ignores the index and reads the next line of a spool.
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::string s = next(i);
            b.little<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
            b.bytes(s.data(), s.size());
        }
        b.finish();
        out_.write("\"");
    }

    // The file names along `dim` (of the files `which`, all when null).
    void coordinate(const std::string &dim, const std::vector<std::uint64_t> *which)
    {
        if (timed_) {
            time_coordinate(dim, which);
            return;
        }
        const std::uint64_t n = which ? which->size() : files();
        texts(dim, n, dim, "", [&](std::uint64_t i) { return names_[which ? (*which)[i] : i]; });
    }

    void time_coordinate(const std::string &dim, const std::vector<std::uint64_t> *which)
    {
        const std::uint64_t n = which ? which->size() : files();
        // Looks at the times of all files, not just those chosen, so that every time coordinate of
        // the combination has the same unit. Times are in microseconds: 2000000 alone is written
        // as 2 seconds, but a 1500000 beside it switches all to microseconds.
        bool seconds = true;
        for (std::int64_t t : times_)
            seconds = seconds && t % 1000000 == 0;
        array_head(dim, n, "<i8", dim,
                   std::string(",\"units\":") +
                       quoted_json(std::string(seconds ? "seconds" : "microseconds") + " since 1970-01-01 00:00:00") +
                       ",\"calendar\":\"proleptic_gregorian\"");
        base64_stream b(out_);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::int64_t t = times_[which ? (*which)[i] : i];
            b.little<std::int64_t>(seconds ? t / 1000000 : t);
        }
        b.finish();
        out_.write("\"");
    }

    // An attribute whose value differs between files, as a variable along `dim`.
    void variable(const std::string &wanted, const std::string &dim, attribute_column &c, const std::string &of,
                  const std::string &name)
    {
        const std::string key = unique(wanted);
        const std::string more = (of.empty() ? std::string() : ",\"hdf4_attribute_of\":" + quoted_json(of)) +
                                 ",\"hdf4_attribute\":" + quoted_json(name);
        // A spool line stands for one file. An empty line means the file lacks the attribute;
        // otherwise the first character is a marker to skip and the rest is the value's JSON text.
        line_spool &s = c.spool();
        s.rewind();
        bool numeric = true, integral = true;
        std::uint64_t n = 0;
        // A first pass settles the type and the count, which the array's metadata needs before any
        // value. Values 1 and 2 give integers, 1 and an absent one give doubles with NaN, and one
        // value that is not a number makes the whole variable text.
        for (std::string line; s.next(line); ++n) {
            if (line.empty()) {
                integral = false; // absent: NaN
                continue;
            }
            const std::string raw = line.substr(1);
            numeric = numeric && number_of(raw).has_value();
            integral = integral && integral_text(raw);
        }
        s.rewind();
        if (numeric) {
            array_head(key, n, integral ? "<i8" : "<f8", dim, more);
            base64_stream b(out_);
            for (std::string line; s.next(line);) {
                // An empty line has cleared integral in the first pass, so here there is a marker
                // character to step over.
                if (integral)
                    b.little<std::int64_t>(std::strtoll(line.c_str() + 1, nullptr, 10));
                else
                    b.little<double>(line.empty() ? std::nan("") : *number_of(line.substr(1)));
            }
            b.finish();
            out_.write("\"");
            return;
        }
        std::string line;
        texts(key, n, dim, more, [&](std::uint64_t) {
            s.next(line);
            // In a text variable an absent attribute becomes an empty string, so the two cannot be
            // told apart there.
            return line.empty() ? std::string() : text_of(line.substr(1));
        });
    }

    const combine_options &o_;
    output_stream out_;
    fs::path cwd_, out_dir_;
    std::string first_path_;
    std::vector<std::unique_ptr<array_group>> groups_;
    std::multimap<std::string, array_group *> by_name_;
    // keys_ grows as groups start and keeps array keys apart; taken_ is filled in finish() and
    // also covers the extra dimensions and variables.
    std::set<std::string> keys_, taken_;
    attribute_table root_;
    std::vector<std::string> names_;
    // Microseconds since 1970, one for each entry of names_; the values count only while timed_
    // holds.
    std::vector<std::int64_t> times_;
    bool timed_ = true;
};

std::string read_whole(int fd)
{
    std::string text(static_cast<std::size_t>(size_of(fd)), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        // Reads at explicit offsets, so the descriptor's own position does not matter. An
        // interrupted read is repeated; an error or an early end stops the loop, and the text is
        // cut to what arrived. JSON cut before its closing brace then fails to parse in add() and
        // the file is reported as not combined.
        const ssize_t n = pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

} // namespace

// Makes the manifests in parallel but combines them strictly in input order. A file that fails or
// does not fit is reported and left out, and the others are still combined.
int run_combine(const combine_options &o, const std::vector<std::string> &paths, const batch_options &batch,
                const std::function<int(const std::string &file)> &manifest_of)
{
    const batch_numbers n = checked_numbers(batch);
    if (n.shard_n > 1)
        throw usage_error("--shard with --combine: a combination takes every input (combine each shard's "
                          "files with --files-from instead)");
    if (!o.dim.empty() && !usable_key(o.dim))
        throw usage_error("--combine " + shown(o.dim) + ": the dimension's name cannot be a Zarr key");
    if (!o.out.empty()) {
        if (o.out.back() == '/' || is_directory(o.out))
            throw usage_error("-o " + shown(o.out) + " is a directory: --combine writes one manifest, give its "
                              "file name");
        refuse_replacing_hdf4(o.out, "combined manifest");
    }
    wait_for_leased_files(n.timeout > 0);
    input_spool spool;
    // The inputs are gathered before any work starts, so that the total is known for the number of
    // jobs, the end of the loop and the summary.
    gather_inputs(spool, paths, batch.files_from, batch.recursive, nullptr);
    const std::uint64_t total = spool.count();
    if (total == 0)
        throw usage_error("no files to combine: give them, a directory with -r or a list with --files-from");

    combination c(o);
    std::uint64_t failed = 0;
    int worst = 0;
    {
        // The pool has a scope of its own, so it is gone before the combination is finished.
        worker_pool pool(manifest_of, n.timeout);
        // Sixteen jobs for three files come down to three, and the result is at least one.
        const unsigned jobs = static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(n.jobs, total)));
        // Bounds the jobs held, finished ones included. With 4 jobs, a slow first file lets at
        // most 16 entries queue up before starting pauses, so waiting outputs do not pile up with
        // the length of the input.
        const std::size_t window = 4 * static_cast<std::size_t>(jobs);
        std::uint64_t started = 0;
        while (true) {
            for (; started < total && pool.running() < jobs && pool.size() < window; ++started) {
                input in;
                // A refused input is queued like a job, so its message comes out in its turn and
                // it counts as a failure.
                if (!spool.next(in))
                    pool.refuse("", "the list of inputs could not be read back");
                else if (!in.refusal.empty())
                    pool.refuse(in.path, in.refusal, in.usage);
                else
                    pool.start(in.path);
            }
            // Only the front is taken, even if later jobs are done. The order decides each file's
            // leading index and which file supplies the metadata the others are compared with.
            while (!pool.empty() && pool.front().finished) {
                const job &j = pool.front();
                const job_end e = end_of(j, n.timeout);
                std::optional<std::string> refused;
                if (e.status == 0 && e.keep_output && j.out.fd >= 0) {
                    try {
                        refused = c.add(j.path, read_whole(j.out.fd));
                    } catch (const json::exception &x) {
                        refused = std::string("its manifest cannot be read: ") + x.what();
                    } catch (const std::runtime_error &x) {
                        // A failure to write the output concerns the whole combination, not this
                        // file, so it is passed on instead of being counted as a refusal.
                        if (dynamic_cast<const output_error *>(&x))
                            throw;
                        refused = std::string("its manifest cannot be read: ") + x.what();
                    }
                }
                // The worker's messages are copied when its turn comes, which keeps them in input
                // order and ahead of any refusal of the same file.
                if (j.err.fd >= 0)
                    copy_out(j.err.fd, STDERR_FILENO);
                if (e.parent_says)
                    write_all(STDERR_FILENO, error_line(e.message));
                if (refused)
                    write_all(STDERR_FILENO, error_line(shown(j.path) + ": not combined: " + *refused));
                if (e.status != 0 || refused) {
                    ++failed;
                    // Keeps the highest status met. A file whose worker succeeded but which could
                    // not be combined counts as a usage error.
                    worst = std::max(worst, e.status != 0 ? e.status : exit_usage);
                }
                // The job is a reference to the front of the pool, so it is removed only after its
                // last use.
                pool.pop();
            }
            if (pool.empty() && started == total)
                break;
            // With no job running there is nothing to wait for, and the loop goes round to start
            // more.
            if (pool.running() > 0)
                pool.wait(0);
        }
    }
    // The summary once the combination is written: a failed write says so instead.
    if (c.files() > 0)
        c.finish();
    write_all(STDERR_FILENO, std::string(message_prefix) + std::to_string(total) + (total == 1 ? " file: " : " files: ") +
                                 std::to_string(c.files()) + " combined, " + std::to_string(failed) + " failed\n");
    // Nothing was taken, so finish() was not called; this ends in an error rather than a status.
    if (c.files() == 0)
        throw usage_error("no file could be combined" + std::string(o.out.empty() ? "" : ", and " + shown(o.out) +
                                                                                       " is not written"));
    // May be non-zero although the manifest was written: that tells the caller that some inputs
    // are not in it.
    return worst;
}

} // namespace hdfutil
