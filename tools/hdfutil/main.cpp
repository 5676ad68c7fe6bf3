// hdfutil: inspect HDF4 files from the shell.
//
// Exit status: 0 success; 1 a named dataset, attribute, object or Vdata is
// not in the file; 2 a usage error, or a file that cannot be opened or read
// as HDF4; 3 the output could not be written. Every failure is one line on
// standard error naming what failed and the file. Text output comes from the library's own printers and value
// texts; --json output is built whole before anything is written, so a
// failure never leaves half a document.
#include <hdf_utils.hpp>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <charconv>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "text.h"

namespace hu = hdf_utils;
using nlohmann::json;

namespace {

constexpr int exit_not_found = 1;
constexpr int exit_usage = 2;
constexpr int exit_output = 3;

// A dump reads at most this many bytes of values at a time, and a vdata
// listing this many bytes of records, so memory stays bounded whatever the
// file claims; text is handed to stdio in pieces of about out_chunk bytes.
constexpr std::size_t dump_block_bytes = 4u << 20;
constexpr std::size_t vdata_block_bytes = 1u << 20;
constexpr std::size_t out_chunk = 64u << 10;

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Standard output failed (a full disk, /dev/full, a closed descriptor, a
// reader gone): the run stops and says so instead of claiming success.
struct output_error : std::runtime_error {
    explicit output_error(int err)
        : std::runtime_error(std::string("cannot write the output: ") +
                             (err ? std::strerror(err) : "write error"))
    {
    }
};

// Every write to standard output goes through put(), or is followed by
// check_output() when one of the library's printers wrote it.
void check_output()
{
    if (std::ferror(stdout))
        throw output_error(errno);
}

void put(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw output_error(errno);
}

// The last of the output: stdio's buffer, then the descriptor itself.
void finish_output()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw output_error(errno);
    if (std::fclose(stdout) != 0)
        throw output_error(errno);
}

std::string shown(const std::string &name) { return hdfutil::shown_name(name); }

// What a path is when it is not a regular file, from stat alone: opening a
// FIFO would wait for a writer, and a device or socket is no stored file.
const char *not_regular(mode_t mode)
{
    if (S_ISDIR(mode))
        return "is a directory";
    if (S_ISFIFO(mode))
        return "is a FIFO";
    if (S_ISCHR(mode))
        return "is a character device";
    if (S_ISBLK(mode))
        return "is a block device";
    if (S_ISSOCK(mode))
        return "is a socket";
    return S_ISREG(mode) ? nullptr : "is not a regular file";
}

// Refuses, with the reason, what HDF4 would only answer with a bare -1.
// The HDF4 signature itself is looked at only after an open has failed:
// opening a large file twice would cost a second walk of its object list.
void check_path(const std::string &path)
{
    auto refuse = [&](const std::string &why) {
        throw hu::error("cannot open " + shown(path) + ": " + why, hu::hdf_fail,
                        hu::error::reason::cannot_open);
    };
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        refuse(std::strerror(errno));
    if (const char *what = not_regular(st.st_mode))
        refuse(what);
    // Files of /proc and /sys show a size of 0 and yield text when read.
    struct statfs fs;
    if (statfs(path.c_str(), &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC ||
                                           fs.f_type == SYSFS_MAGIC))
        refuse(fs.f_type == PROC_SUPER_MAGIC ? "is a file of the /proc filesystem"
                                             : "is a file of the /sys filesystem");
    if (std::FILE *f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        refuse(std::strerror(errno));
    if (st.st_size == 0)
        throw hu::error(shown(path) + " is empty, not an HDF4 file", hu::hdf_fail,
                        hu::error::reason::cannot_open);
}

[[noreturn]] void refuse_unopened(const std::string &path, const hu::error &e)
{
    if (!Hishdf(path.c_str()))
        throw hu::error(shown(path) + " is not an HDF4 file", hu::hdf_fail,
                        hu::error::reason::cannot_open);
    throw e;
}

hu::sd_file open_sd(const std::string &path)
{
    check_path(path);
    try {
        return hu::sd_file(path);
    } catch (const hu::error &e) {
        refuse_unopened(path, e);
    }
}

// For the routines that open the file themselves (GetFileDesc).
void check_file(const std::string &path)
{
    check_path(path);
    if (!Hishdf(path.c_str()))
        throw hu::error(shown(path) + " is not an HDF4 file", hu::hdf_fail,
                        hu::error::reason::cannot_open);
}

void print_json(const json &doc) { put(doc.dump(2) + "\n"); }

// A file name as JSON text: non-UTF-8 bytes escaped like any other text.
json file_json(const std::string &path) { return hdfutil::utf8_escaped(path); }

// A C record of a held dataset, for the library's printers.
sds_record record_of(const hu::dataset &d, const hu::dataset_info &info)
{
    sds_record r{};
    r.sds_id = d.id();
    std::snprintf(r.name, sizeof r.name, "%s", info.name.c_str());
    r.rank = info.rank;
    std::copy(info.dims.begin(), info.dims.end(), r.dims);
    r.number_type = info.number_type;
    r.natts = info.natts;
    return r;
}

// Each attribute of `owner` through load_att, handed to `print` (one of the
// library's printers) and released again.
template <class Printer> void print_attributes(int32 owner, int32 n, Printer print)
{
    for (int32 i = 0; i < n; ++i) {
        att_record a{};
        load_att(owner, i, &a);
        print(a);
        std::free(a.data);
        check_output();
    }
}

json dims_json(const std::vector<int32> &dims) { return json(dims); }

// ---- ls ------------------------------------------------------------------

int cmd_ls(const std::string &path, bool with_attrs, bool as_json)
{
    hu::sd_file f = open_sd(path);
    auto [nds, natts] = f.counts();
    if (as_json) {
        json doc = {{"file", file_json(path)}};
        if (with_attrs) {
            json attrs = json::array();
            for (const auto &a : f.attributes())
                attrs.push_back(hdfutil::attribute_json(a));
            doc["attributes"] = attrs;
        }
        json sets = json::array();
        for (int32 i = 0; i < nds; ++i) {
            hu::dataset d = f.select(i);
            hu::dataset_info info = d.info();
            json entry = {{"index", i},
                          {"name", hdfutil::utf8_escaped(info.name)},
                          {"type", hu::type_name(info.number_type)},
                          {"type_code", info.number_type},
                          {"rank", info.rank},
                          {"dims", dims_json(info.dims)}};
            if (with_attrs) {
                json attrs = json::array();
                for (const auto &a : d.attributes())
                    attrs.push_back(hdfutil::attribute_json(a));
                entry["attributes"] = attrs;
            }
            sets.push_back(entry);
        }
        doc["datasets"] = sets;
        print_json(doc);
        return 0;
    }
    if (with_attrs)
        print_attributes(f.id(), natts, print_att_info);
    for (int32 i = 0; i < nds; ++i) {
        hu::dataset d = f.select(i);
        hu::dataset_info info = d.info();
        print_sds_info(record_of(d, info));
        check_output();
        if (with_attrs)
            print_attributes(d.id(), info.natts, print_att_info);
    }
    return 0;
}

// ---- attrs ---------------------------------------------------------------

int cmd_attrs(const std::string &path, const std::string &dataset_name, bool has_dataset,
              bool as_json)
{
    hu::sd_file f = open_sd(path);
    hu::dataset d;
    int32 owner = f.id();
    int32 n = f.counts().second;
    if (has_dataset) {
        d = f.select(dataset_name);
        owner = d.id();
        n = d.info().natts;
    }
    if (as_json) {
        json attrs = json::array();
        for (const auto &a : has_dataset ? d.attributes() : f.attributes())
            attrs.push_back(hdfutil::attribute_json(a));
        json doc = {{"file", file_json(path)}};
        if (has_dataset)
            doc["dataset"] = hdfutil::utf8_escaped(dataset_name);
        doc["attributes"] = attrs;
        print_json(doc);
        return 0;
    }
    print_attributes(owner, n, [](att_record a) {
        print_att_vals(a);
        if (a.data == nullptr)
            put("\n"); // the printer leaves a valueless line open
    });
    return 0;
}

// ---- dump ----------------------------------------------------------------

// One --start or --count list: a whole number of at least 0 for every item
// between the commas.
std::vector<std::int64_t> index_list(const char *option, const std::string &text)
{
    std::vector<std::int64_t> out;
    for (std::size_t pos = 0;;) {
        std::size_t comma = std::min(text.find(',', pos), text.size());
        const std::string item = text.substr(pos, comma - pos);
        auto refuse = [&](const std::string &why) {
            throw usage_error(std::string(option) + " " + shown(text) + ": item " +
                              std::to_string(out.size() + 1) + " " + why);
        };
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
        if (item.empty())
            refuse("is empty");
        if (ec == std::errc::result_out_of_range)
            refuse("(" + item + ") is too large");
        if (ec != std::errc() || end != item.data() + item.size())
            refuse("(" + item + ") is not a whole number");
        if (v < 0)
            refuse("(" + item + ") is negative");
        out.push_back(v);
        if (comma == text.size())
            return out;
        pos = comma + 1;
    }
}

struct slab {
    std::vector<int32> start, count;
};

// The whole request checked against the dataset before anything is read,
// in the terms the user gave it.
slab dump_request(const std::string &path, const std::string &name, const hu::dataset_info &info,
                  const std::optional<std::string> &start_opt,
                  const std::optional<std::string> &count_opt)
{
    const std::size_t rank = info.dims.size();
    const std::string of = "dataset \"" + name + "\" of " + shown(path);
    std::vector<std::int64_t> start = start_opt ? index_list("--start", *start_opt)
                                                : std::vector<std::int64_t>(rank, 0);
    std::vector<std::int64_t> count;
    if (count_opt)
        count = index_list("--count", *count_opt);
    if (start.size() != rank || (count_opt && count.size() != rank))
        throw usage_error(of + " has rank " + std::to_string(rank) +
                          ": --start and --count need " + std::to_string(rank) +
                          " numbers each");
    slab s;
    std::int64_t values = 1;
    for (std::size_t i = 0; i < rank; ++i) {
        const std::int64_t dim = info.dims[i];
        std::string asked = "--start " + std::to_string(start[i]);
        if (count_opt)
            asked += " --count " + std::to_string(count[i]);
        else
            count.push_back(std::max<std::int64_t>(0, dim - start[i]));
        if (start[i] > dim || count[i] > dim - start[i])
            throw usage_error(asked + " lies beyond dimension " + std::to_string(i) + " (size " +
                              std::to_string(dim) + ") of " + of);
        if (__builtin_mul_overflow(values, count[i], &values))
            throw usage_error("--count asks for more than 2^63 values of " + of);
        s.start.push_back(static_cast<int32>(start[i]));
        s.count.push_back(static_cast<int32>(count[i]));
    }
    return s;
}

// The slab in row-major order, one line per row of the last dimension. A
// block holds whole trailing dimensions from dimension k on, as many steps
// of k as fit in dump_block_bytes; a single row larger than that is read in
// pieces of itself (k is then the last dimension).
template <class T> void dump_values(const hu::dataset &d, int32 number_type, const slab &want)
{
    const std::vector<int32> &start = want.start, &count = want.count;
    const std::size_t rank = count.size();
    if (std::find(count.begin(), count.end(), 0) != count.end())
        return;
    const std::int64_t block = std::max<std::int64_t>(1, dump_block_bytes / sizeof(T));
    std::size_t k = rank - 1;
    std::int64_t inner = 1; // values of one step of dimension k
    while (k > 0 && inner * count[k] <= block)
        inner *= count[k--];
    const std::int64_t step = std::max<std::int64_t>(1, block / inner);

    std::vector<int32> pos = start, edge = count;
    std::fill(edge.begin(), edge.begin() + static_cast<std::ptrdiff_t>(k), 1);
    std::vector<T> buf(static_cast<std::size_t>(std::min<std::int64_t>(step, count[k]) * inner));
    std::string text;
    std::int64_t column = 0; // position in the last dimension
    for (;;) {
        for (std::int64_t done = 0; done < count[k]; done += edge[k]) {
            edge[k] = static_cast<int32>(std::min<std::int64_t>(step, count[k] - done));
            pos[k] = static_cast<int32>(start[k] + done);
            const std::size_t n = static_cast<std::size_t>(edge[k] * inner);
            d.read<T>(pos, edge, buf.data(), n);
            for (std::size_t j = 0; j < n; ++j) {
                char *value = fmt_hdf_val(buf.data(), static_cast<int32>(j), number_type);
                text += value ? value : "";
                std::free(value);
                column = column + 1 == count[rank - 1] ? 0 : column + 1;
                text += column == 0 ? '\n' : ' ';
                if (text.size() >= out_chunk) {
                    put(text);
                    text.clear();
                }
            }
        }
        // The next index of the dimensions before k, last fastest.
        std::size_t i = k;
        for (;;) {
            if (i == 0) {
                put(text);
                return;
            }
            --i;
            if (++pos[i] < start[i] + count[i])
                break;
            pos[i] = start[i];
        }
    }
}

int cmd_dump(const std::string &path, const std::string &name,
             const std::optional<std::string> &start, const std::optional<std::string> &count)
{
    hu::sd_file f = open_sd(path);
    hu::dataset d = f.select(name);
    hu::dataset_info info = d.info();
    if (info.dims.empty())
        return 0;
    const slab want = dump_request(path, name, info, start, count);
    const int32 type = info.number_type;
    switch (hu::detail::base_type(type)) {
    case DFNT_CHAR8: dump_values<char>(d, type, want); break;
    case DFNT_UCHAR8:
    case DFNT_UINT8: dump_values<std::uint8_t>(d, type, want); break;
    case DFNT_INT8: dump_values<std::int8_t>(d, type, want); break;
    case DFNT_INT16: dump_values<std::int16_t>(d, type, want); break;
    case DFNT_UINT16: dump_values<std::uint16_t>(d, type, want); break;
    case DFNT_INT32: dump_values<std::int32_t>(d, type, want); break;
    case DFNT_UINT32: dump_values<std::uint32_t>(d, type, want); break;
    case DFNT_INT64: dump_values<std::int64_t>(d, type, want); break;
    case DFNT_UINT64: dump_values<std::uint64_t>(d, type, want); break;
    case DFNT_FLOAT32: dump_values<float>(d, type, want); break;
    case DFNT_FLOAT64: dump_values<double>(d, type, want); break;
    default:
        throw hu::error("dataset \"" + name + "\" of " + shown(path) + " has number type " +
                            std::to_string(type) + ", which has no value text",
                        HDF_BAD_REQUEST, hu::error::reason::bad_request);
    }
    return 0;
}

// ---- desc ----------------------------------------------------------------

// GetFileDesc answers both "none" and "unreadable" with nothing; only a file
// that opens and holds no description annotation has none.
bool holds_no_description(const std::string &path)
{
    int32 file = Hopen(path.c_str(), DFACC_READ, 0);
    if (file == hu::hdf_fail)
        return false;
    bool none = Hnumber(file, DFTAG_FD) == 0;
    Hclose(file);
    return none;
}

int cmd_desc(const std::string &path)
{
    check_file(path);
    const char *text = GetFileDesc(path.c_str());
    if (text == nullptr && !holds_no_description(path))
        throw hu::error("cannot read the file description of " + shown(path), hu::hdf_fail,
                        hu::error::reason::call_failed);
    if (text == nullptr || *text == '\0')
        throw hu::error("no file description in " + shown(path), hu::hdf_fail,
                        hu::error::reason::not_found);
    std::size_t n = std::strlen(text);
    put(text);
    if (text[n - 1] != '\n')
        put("\n");
    return 0;
}

// ---- meta ----------------------------------------------------------------

void warn(const std::string &message)
{
    std::fprintf(stderr, "hdfutil: warning: %s\n", hdfutil::one_line(message).c_str());
}

int cmd_meta(const std::string &path, const std::string &object, const std::string &attr,
             bool list, bool as_json)
{
    if (!list && object.empty())
        throw usage_error("meta needs an OBJECT name, or --list");
    hu::sd_file f = open_sd(path);
    std::vector<std::string> attrs;
    if (!attr.empty())
        attrs.push_back(attr);
    else
        attrs = hu::metadata_attributes();
    // (attribute, its joined text) for each one the file holds.
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto &a : attrs) {
        auto joined = f.metadata_joined(a);
        if (!joined)
            continue;
        if (!joined->missing.empty()) {
            std::string names;
            for (const auto &m : joined->missing)
                names += (names.empty() ? "" : ", ") + m;
            warn("no " + names + " in " + shown(path) + ": joined the parts that are there");
        }
        texts.emplace_back(a, std::move(joined->text));
    }
    if (texts.empty())
        throw hu::error(attr.empty() ? "no HDF-EOS metadata attribute in " + shown(path)
                                     : "attribute \"" + attr + "\" not found in " + shown(path),
                        hu::hdf_fail, hu::error::reason::not_found);

    if (list) {
        json doc = {{"file", file_json(path)}, {"attributes", json::array()}};
        for (const auto &[a, text] : texts) {
            json objects = json::array();
            if (!as_json)
                put(a + ":\n");
            for (const auto &o : hu::odl_objects(text)) {
                if (as_json)
                    objects.push_back(
                        {{"name", hdfutil::utf8_escaped(o.name)},
                         {"value", o.value ? json(hdfutil::utf8_escaped(*o.value)) : json()}});
                else if (o.value)
                    put("  " + o.name + " = " + *o.value + "\n");
                else
                    put("  " + o.name + "\n");
            }
            if (as_json)
                doc["attributes"].push_back(
                    {{"attribute", hdfutil::utf8_escaped(a)}, {"objects", objects}});
        }
        if (as_json)
            print_json(doc);
        return 0;
    }

    for (const auto &[a, text] : texts) {
        if (auto v = hu::odl_value(text, object)) {
            if (as_json)
                print_json({{"file", file_json(path)},
                            {"attribute", hdfutil::utf8_escaped(a)},
                            {"object", hdfutil::utf8_escaped(object)},
                            {"value", hdfutil::utf8_escaped(*v)}});
            else
                put(*v + "\n");
            return 0;
        }
    }
    for (const auto &[a, text] : texts)
        for (const auto &o : hu::odl_objects(text))
            if (o.name == object)
                throw hu::error("object \"" + object + "\" in " + a + " of " + shown(path) +
                                    " has no VALUE of its own (try meta --list)",
                                hu::hdf_fail, hu::error::reason::not_found);
    std::string searched;
    for (const auto &t : texts)
        searched += (searched.empty() ? "" : ", ") + t.first;
    throw hu::error("object \"" + object + "\" not found in " + searched + " of " + shown(path),
                    hu::hdf_fail, hu::error::reason::not_found);
}

// ---- vdata ---------------------------------------------------------------

// One field value of one record, as text (fmt_hdf_val) or JSON.
std::string field_text(const hu::vdata_field &fd, const unsigned char *at)
{
    if (fd.number_type == DFNT_CHAR8) {
        std::string s(reinterpret_cast<const char *>(at), static_cast<std::size_t>(fd.order));
        return "\"" + s.substr(0, s.find('\0')) + "\"";
    }
    std::string out = fd.order == 1 ? "" : "[";
    for (int32 j = 0; j < fd.order; ++j) {
        if (j)
            out += ", ";
        out += hdfutil::value_text(at, j, fd.number_type);
    }
    return fd.order == 1 ? out : out + "]";
}

json field_json(const hu::vdata_field &fd, const unsigned char *at)
{
    json v = hdfutil::values_json(fd.number_type, at, fd.order);
    return (fd.number_type != DFNT_CHAR8 && fd.order == 1 && v.is_array()) ? v[0] : v;
}

std::vector<std::string> split_fields(const std::string &list)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        out.push_back(list.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return out;
}

int cmd_vdata(const std::string &path, const std::string &name, const std::string &fields_opt,
              int32 start, bool count_given, int32 count_opt, bool as_json)
{
    if (start < 0 || (count_given && count_opt < 0))
        throw usage_error(start < 0 ? "--start " + std::to_string(start) + " is negative"
                                    : "--count " + std::to_string(count_opt) + " is negative");
    check_path(path);
    hu::hdf_file h;
    try {
        h = hu::hdf_file(path);
    } catch (const hu::error &e) {
        refuse_unopened(path, e);
    }
    hu::vdata v(h, name);
    int32 total = v.records();
    std::vector<hu::vdata_field> all = v.fields(), chosen;
    if (fields_opt.empty()) {
        chosen = all;
    } else {
        for (const auto &want : split_fields(fields_opt)) {
            auto it = std::find_if(all.begin(), all.end(),
                                   [&](const hu::vdata_field &fd) { return fd.name == want; });
            if (it == all.end())
                throw hu::error("field \"" + want + "\" not found in Vdata \"" + name + "\" of " +
                                    shown(path),
                                hu::hdf_fail, hu::error::reason::not_found);
            chosen.push_back(*it);
        }
    }
    int32 count = count_given ? count_opt : std::max<int32>(0, total - start);
    if (start > total || std::int64_t(start) + count > total)
        throw usage_error("records " + std::to_string(start) + " to " +
                          std::to_string(std::int64_t(start) + count - 1) + " lie beyond the " +
                          std::to_string(total) + " records of Vdata \"" + name + "\" of " +
                          shown(path));
    std::string list;
    for (const auto &fd : chosen)
        list += (list.empty() ? "" : ",") + fd.name;
    const std::size_t record_size = count > 0 ? v.record_size(list) : 0;
    const int32 per_block = static_cast<int32>(std::min<std::size_t>(
        std::max<std::size_t>(1, vdata_block_bytes / std::max<std::size_t>(record_size, 1)),
        static_cast<std::size_t>(std::max(count, 1))));
    std::vector<unsigned char> buf(record_size * static_cast<std::size_t>(per_block));

    json records = json::array();
    std::string text;
    if (!as_json) {
        for (std::size_t i = 0; i < chosen.size(); ++i)
            text += (i ? "\t" : "") + chosen[i].name;
        text += "\n";
    }
    for (int32 done = 0; done < count;) {
        const int32 step = std::min(per_block, count - done);
        const int32 got = v.read(list, start + done, step, buf.data(), buf.size());
        for (int32 r = 0; r < got; ++r) {
            const unsigned char *at = buf.data() + record_size * static_cast<std::size_t>(r);
            json rec = json::array();
            for (std::size_t i = 0; i < chosen.size(); ++i) {
                if (as_json)
                    rec.push_back(field_json(chosen[i], at));
                else
                    text += (i ? "\t" : "") + field_text(chosen[i], at);
                at += chosen[i].size;
            }
            if (as_json) {
                records.push_back(rec);
            } else {
                text += "\n";
                if (text.size() >= out_chunk) {
                    put(text);
                    text.clear();
                }
            }
        }
        if (got < step)
            break; // HDF4 handed over all the records it had
        done += step;
    }
    put(text);
    if (as_json) {
        json fields = json::array();
        for (const auto &fd : chosen)
            fields.push_back({{"name", hdfutil::utf8_escaped(fd.name)},
                              {"type", hu::type_name(fd.number_type)},
                              {"type_code", fd.number_type},
                              {"order", fd.order}});
        print_json({{"file", file_json(path)},
                    {"vdata", hdfutil::utf8_escaped(name)},
                    {"records_total", total},
                    {"start", start},
                    {"fields", fields},
                    {"records", records}});
    }
    return 0;
}

// ---- the command line ----------------------------------------------------

// With standard output closed, the first file opened would take descriptor
// 1, and output would be written into it; a read-only placeholder keeps the
// slot, so every write fails and is reported.
void hold_stdout_slot()
{
    while (fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF) {
        int fd = open("/dev/null", O_RDONLY);
        if (fd < 0 || fd > STDOUT_FILENO) {
            if (fd >= 0)
                close(fd);
            return;
        }
    }
}

// The word typed where a command was expected, when it names none.
std::optional<std::string> unknown_command(CLI::App &app, int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (!word.empty() && word[0] == '-')
            continue;
        for (const CLI::App *sub : app.get_subcommands({}))
            if (sub->get_name() == word)
                return std::nullopt;
        return word;
    }
    return std::nullopt;
}

std::string command_names(CLI::App &app)
{
    std::string names;
    for (const CLI::App *sub : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// The C++ layer names the file as it was given; in a message it is shown
// like every name hdfutil writes itself.
std::string with_file_shown(std::string message, const std::string &file)
{
    const std::string as_shown = shown(file);
    if (file.empty() || as_shown == file)
        return message;
    for (std::size_t at = 0; (at = message.find(file, at)) != std::string::npos;
         at += as_shown.size())
        message.replace(at, file.size(), as_shown);
    return message;
}

// One line on standard error, after whatever output came before it.
int fail(int status, const std::string &message, bool flush_output = true)
{
    if (flush_output)
        std::fflush(stdout);
    std::fprintf(stderr, "hdfutil: %s\n", hdfutil::one_line(message).c_str());
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    hold_stdout_slot();
    CLI::App app{"Inspect HDF4 files: datasets, attributes, values, Vdata, the file description "
                 "and HDF-EOS metadata.",
                 "hdfutil"};
    app.set_version_flag("--version", "hdfutil " HDFUTIL_VERSION);
    app.require_subcommand(1, 1);
    app.footer("Exit status: 0 success, 1 a named dataset, attribute, object or Vdata is not "
               "found, 2 a usage error or a file that cannot be read as HDF4, 3 the output "
               "could not be written.");

    std::string file, name, attr, fields, start, count;
    bool all = false, as_json = false, list = false;
    int32 rec_start = 0, rec_count = 0;

    CLI::App *ls = app.add_subcommand("ls", "one line per dataset in file order");
    ls->add_option("FILE", file, "HDF4 file")->required();
    ls->add_flag("-a,--all", all, "file attribute lines first, and each dataset's attribute lines");
    ls->add_flag("--json", as_json, "one JSON document");

    CLI::App *attrs = app.add_subcommand("attrs", "every attribute of the file or of one dataset");
    attrs->add_option("FILE", file, "HDF4 file")->required();
    CLI::Option *attrs_ds = attrs->add_option("DATASET", name, "dataset (default: the file)");
    attrs->add_flag("--json", as_json, "one JSON document");

    // The lists are read whole by index_list, and given once: CLI11 would
    // join repeated lists and skip empty items.
    CLI::App *dump = app.add_subcommand("dump", "values of a dataset, one row per line");
    dump->add_option("FILE", file, "HDF4 file")->required();
    dump->add_option("DATASET", name, "dataset name")->required();
    CLI::Option *dump_start =
        dump->add_option("--start", start, "first index in each dimension, e.g. 0,10");
    CLI::Option *dump_count =
        dump->add_option("--count", count, "values in each dimension (default: to the end)");

    CLI::App *desc = app.add_subcommand("desc", "the file description");
    desc->add_option("FILE", file, "HDF file")->required();

    CLI::App *meta = app.add_subcommand("meta", "the value of one HDF-EOS metadata (ODL) object");
    meta->add_option("FILE", file, "HDF4 file")->required();
    meta->add_option("OBJECT", name, "ODL object name, e.g. LOCALGRANULEID");
    meta->add_option("--attr", attr, "search only this attribute (NAME.0, NAME.1, ... joined)");
    meta->add_flag("--list", list, "every object name with its value");
    meta->add_flag("--json", as_json, "one JSON document");

    CLI::App *vd = app.add_subcommand("vdata", "records of a Vdata");
    vd->add_option("FILE", file, "HDF4 file")->required();
    vd->add_option("NAME", name, "Vdata name")->required();
    vd->add_option("--fields", fields, "fields to show, e.g. a,b (default: all)");
    vd->add_option("--start", rec_start, "first record (default 0)");
    CLI::Option *vd_count =
        vd->add_option("--count", rec_count, "records to show (default: to the end)");
    vd->add_flag("--json", as_json, "one JSON document");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) { // --help, --version
            int status = app.exit(e);
            try {
                finish_output();
            } catch (const output_error &oe) {
                return fail(exit_output, oe.what(), false);
            }
            return status;
        }
        if (auto typed = unknown_command(app, argc, argv))
            return fail(exit_usage, "unknown command \"" + *typed + "\"; the commands are " +
                                        command_names(app) + " (try hdfutil --help)");
        return fail(exit_usage, std::string(e.what()) + " (try hdfutil --help)");
    }

    auto given = [](const CLI::Option *o, const std::string &v) {
        return o->count() > 0 ? std::optional<std::string>(v) : std::nullopt;
    };
    try {
        int status = exit_usage;
        if (ls->parsed())
            status = cmd_ls(file, all, as_json);
        else if (attrs->parsed())
            status = cmd_attrs(file, name, attrs_ds->count() > 0, as_json);
        else if (dump->parsed())
            status = cmd_dump(file, name, given(dump_start, start), given(dump_count, count));
        else if (desc->parsed())
            status = cmd_desc(file);
        else if (meta->parsed())
            status = cmd_meta(file, name, attr, list, as_json);
        else if (vd->parsed())
            status = cmd_vdata(file, name, fields, rec_start, vd_count->count() > 0, rec_count,
                               as_json);
        finish_output();
        return status;
    } catch (const output_error &e) {
        return fail(exit_output, e.what(), false);
    } catch (const hu::error &e) {
        return fail(e.not_found() ? exit_not_found : exit_usage, with_file_shown(e.what(), file));
    } catch (const usage_error &e) {
        return fail(exit_usage, std::string(e.what()) + " (try hdfutil --help)");
    } catch (const std::exception &e) {
        return fail(exit_usage, shown(file) + ": " + e.what());
    }
}
