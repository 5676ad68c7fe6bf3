// hdfutil: inspect HDF4 files from the shell.
//
// Exit status: 0 success; 1 a named dataset, attribute, object or Vdata is
// not in the file; 2 a usage error, or a file that cannot be opened or read
// as HDF4. Every failure is one line on standard error naming what failed
// and the file. Text output comes from the library's own printers and value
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
#include <string>
#include <sys/stat.h>
#include <vector>

#include "text.h"

namespace hu = hdf_utils;
using nlohmann::json;

namespace {

constexpr int exit_not_found = 1;
constexpr int exit_usage = 2;

// Rows of a dump are read in blocks of about this many bytes, so a large
// dataset streams through one buffer instead of being held whole.
constexpr std::size_t dump_block_bytes = 4u << 20;

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Refuses, with the reason, what HDF4 would only answer with a bare -1.
// The HDF4 signature itself is looked at only after an open has failed:
// opening a large file twice would cost a second walk of its object list.
void check_path(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw hu::error("cannot open " + path + ": " + std::strerror(errno), hu::hdf_fail,
                        hu::error::reason::cannot_open);
    if (S_ISDIR(st.st_mode))
        throw hu::error("cannot open " + path + ": is a directory", hu::hdf_fail,
                        hu::error::reason::cannot_open);
    if (std::FILE *f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        throw hu::error("cannot open " + path + ": " + std::strerror(errno), hu::hdf_fail,
                        hu::error::reason::cannot_open);
    if (st.st_size == 0)
        throw hu::error(path + " is empty, not an HDF4 file", hu::hdf_fail,
                        hu::error::reason::cannot_open);
}

[[noreturn]] void refuse_unopened(const std::string &path, const hu::error &e)
{
    if (!Hishdf(path.c_str()))
        throw hu::error(path + " is not an HDF4 file", hu::hdf_fail,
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
        throw hu::error(path + " is not an HDF4 file", hu::hdf_fail,
                        hu::error::reason::cannot_open);
}

void print_json(const json &doc) { std::printf("%s\n", doc.dump(2).c_str()); }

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
    }
}

json dims_json(const std::vector<int32> &dims) { return json(dims); }

// ---- ls ------------------------------------------------------------------

int cmd_ls(const std::string &path, bool with_attrs, bool as_json)
{
    hu::sd_file f = open_sd(path);
    auto [nds, natts] = f.counts();
    if (as_json) {
        json doc = {{"file", path}};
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
        json doc = {{"file", path}};
        if (has_dataset)
            doc["dataset"] = hdfutil::utf8_escaped(dataset_name);
        doc["attributes"] = attrs;
        print_json(doc);
        return 0;
    }
    print_attributes(owner, n, [](att_record a) {
        print_att_vals(a);
        if (a.data == nullptr)
            std::fputc('\n', stdout); // the printer leaves a valueless line open
    });
    return 0;
}

// ---- dump ----------------------------------------------------------------

template <class T>
void dump_values(const hu::dataset &d, const hu::dataset_info &info, std::vector<int32> start,
                 std::vector<int32> count)
{
    const std::size_t rank = count.size();
    std::int64_t row_len = count[rank - 1];
    std::int64_t slice = 1; // values per step of dimension 0
    for (std::size_t i = 1; i < rank; ++i)
        slice *= count[i];
    if (slice == 0 || count[0] == 0)
        return;
    std::int64_t per_block = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(dump_block_bytes / sizeof(T)) / slice);
    std::vector<T> buf;
    for (int32 done = 0; done < count[0];) {
        int32 step = static_cast<int32>(std::min<std::int64_t>(per_block, count[0] - done));
        std::vector<int32> s = start, c = count;
        s[0] = start[0] + done;
        c[0] = step;
        buf.resize(static_cast<std::size_t>(slice * step));
        d.read<T>(s, c, buf.data(), buf.size());
        for (std::size_t k = 0; k < buf.size(); ++k) {
            char *text = fmt_hdf_val(buf.data(), static_cast<int32>(k), info.number_type);
            std::fputs(text, stdout);
            std::free(text);
            std::fputc((std::int64_t(k) + 1) % row_len == 0 ? '\n' : ' ', stdout);
        }
        done += step;
    }
}

int cmd_dump(const std::string &path, const std::string &name, std::vector<int32> start,
             std::vector<int32> count)
{
    hu::sd_file f = open_sd(path);
    hu::dataset d = f.select(name);
    hu::dataset_info info = d.info();
    std::size_t rank = info.dims.size();
    if (rank == 0)
        return 0;
    if (start.empty())
        start.assign(rank, 0);
    if (start.size() != rank || (!count.empty() && count.size() != rank))
        throw usage_error("dataset \"" + name + "\" of " + path + " has rank " +
                          std::to_string(rank) + ": --start and --count need " +
                          std::to_string(rank) + " numbers each");
    if (count.empty())
        for (std::size_t i = 0; i < rank; ++i)
            count.push_back(std::max<int32>(0, info.dims[i] - start[i]));
    switch (info.number_type & ~(DFNT_NATIVE | DFNT_LITEND)) {
    case DFNT_CHAR8: dump_values<char>(d, info, start, count); break;
    case DFNT_UCHAR8:
    case DFNT_UINT8: dump_values<std::uint8_t>(d, info, start, count); break;
    case DFNT_INT8: dump_values<std::int8_t>(d, info, start, count); break;
    case DFNT_INT16: dump_values<std::int16_t>(d, info, start, count); break;
    case DFNT_UINT16: dump_values<std::uint16_t>(d, info, start, count); break;
    case DFNT_INT32: dump_values<std::int32_t>(d, info, start, count); break;
    case DFNT_UINT32: dump_values<std::uint32_t>(d, info, start, count); break;
    case DFNT_INT64: dump_values<std::int64_t>(d, info, start, count); break;
    case DFNT_UINT64: dump_values<std::uint64_t>(d, info, start, count); break;
    case DFNT_FLOAT32: dump_values<float>(d, info, start, count); break;
    case DFNT_FLOAT64: dump_values<double>(d, info, start, count); break;
    default:
        throw hu::error("dataset \"" + name + "\" of " + path + " has number type " +
                            std::to_string(info.number_type) + ", which has no value text",
                        HDF_BAD_REQUEST, hu::error::reason::bad_request);
    }
    return 0;
}

// ---- desc ----------------------------------------------------------------

int cmd_desc(const std::string &path)
{
    check_file(path);
    const char *text = GetFileDesc(path.c_str());
    if (text == nullptr || *text == '\0')
        throw hu::error("no file description in " + path, hu::hdf_fail, hu::error::reason::not_found);
    std::size_t n = std::strlen(text);
    std::fputs(text, stdout);
    if (text[n - 1] != '\n')
        std::fputc('\n', stdout);
    return 0;
}

// ---- meta ----------------------------------------------------------------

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
    for (const auto &a : attrs)
        if (auto t = f.metadata_text(a))
            texts.emplace_back(a, *t);
    if (texts.empty())
        throw hu::error(attr.empty() ? "no HDF-EOS metadata attribute in " + path
                                     : "attribute \"" + attr + "\" not found in " + path,
                        hu::hdf_fail, hu::error::reason::not_found);

    if (list) {
        json doc = {{"file", path}, {"attributes", json::array()}};
        for (const auto &[a, text] : texts) {
            json objects = json::array();
            if (!as_json)
                std::printf("%s:\n", a.c_str());
            for (const auto &o : hu::odl_objects(text)) {
                if (as_json)
                    objects.push_back(
                        {{"name", hdfutil::utf8_escaped(o.name)},
                         {"value", o.value ? json(hdfutil::utf8_escaped(*o.value)) : json()}});
                else if (o.value)
                    std::printf("  %s = %s\n", o.name.c_str(), o.value->c_str());
                else
                    std::printf("  %s\n", o.name.c_str());
            }
            if (as_json)
                doc["attributes"].push_back({{"attribute", a}, {"objects", objects}});
        }
        if (as_json)
            print_json(doc);
        return 0;
    }

    for (const auto &[a, text] : texts) {
        if (auto v = hu::odl_value(text, object)) {
            if (as_json)
                print_json({{"file", path},
                            {"attribute", a},
                            {"object", hdfutil::utf8_escaped(object)},
                            {"value", hdfutil::utf8_escaped(*v)}});
            else
                std::printf("%s\n", v->c_str());
            return 0;
        }
    }
    for (const auto &[a, text] : texts)
        for (const auto &o : hu::odl_objects(text))
            if (o.name == object)
                throw hu::error("object \"" + object + "\" in " + a + " of " + path +
                                    " has no VALUE of its own (try meta --list)",
                                hu::hdf_fail, hu::error::reason::not_found);
    std::string searched;
    for (const auto &t : texts)
        searched += (searched.empty() ? "" : ", ") + t.first;
    throw hu::error("object \"" + object + "\" not found in " + searched + " of " + path, hu::hdf_fail,
                    hu::error::reason::not_found);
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
              int32 start, int32 count_opt, bool as_json)
{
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
                                    path,
                                hu::hdf_fail, hu::error::reason::not_found);
            chosen.push_back(*it);
        }
    }
    int32 count = count_opt < 0 ? std::max<int32>(0, total - start) : count_opt;
    if (start < 0 || start > total || std::int64_t(start) + count > total)
        throw usage_error("records " + std::to_string(start) + " to " +
                          std::to_string(std::int64_t(start) + count - 1) + " lie beyond the " +
                          std::to_string(total) + " records of Vdata \"" + name + "\" of " + path);
    std::string list;
    std::size_t record_size = 0;
    for (const auto &fd : chosen) {
        list += (list.empty() ? "" : ",") + fd.name;
        record_size += static_cast<std::size_t>(fd.size);
    }
    std::vector<unsigned char> buf(record_size * static_cast<std::size_t>(count) + 1);
    int32 got = count > 0 ? v.read(list, start, count, buf.data()) : 0;

    json records = json::array();
    if (!as_json) {
        for (std::size_t i = 0; i < chosen.size(); ++i)
            std::printf(i ? "\t%s" : "%s", chosen[i].name.c_str());
        std::printf("\n");
    }
    for (int32 r = 0; r < got; ++r) {
        const unsigned char *at = buf.data() + record_size * static_cast<std::size_t>(r);
        json rec = json::array();
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            if (as_json)
                rec.push_back(field_json(chosen[i], at));
            else
                std::printf(i ? "\t%s" : "%s", field_text(chosen[i], at).c_str());
            at += chosen[i].size;
        }
        if (as_json)
            records.push_back(rec);
        else
            std::printf("\n");
    }
    if (as_json) {
        json fields = json::array();
        for (const auto &fd : chosen)
            fields.push_back({{"name", fd.name},
                              {"type", hu::type_name(fd.number_type)},
                              {"type_code", fd.number_type},
                              {"order", fd.order}});
        print_json({{"file", path},
                    {"vdata", hdfutil::utf8_escaped(name)},
                    {"records_total", total},
                    {"start", start},
                    {"fields", fields},
                    {"records", records}});
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Inspect HDF4 files: datasets, attributes, values, Vdata, the file description "
                 "and HDF-EOS metadata.",
                 "hdfutil"};
    app.set_version_flag("--version", "hdfutil " HDFUTIL_VERSION);
    app.require_subcommand(1, 1);
    app.footer("Exit status: 0 success, 1 a named dataset, attribute, object or Vdata is not "
               "found, 2 a usage error or a file that cannot be read as HDF4.");

    std::string file, name, attr, fields;
    bool all = false, as_json = false, list = false;
    std::vector<int32> start, count;
    int32 rec_start = 0, rec_count = -1;

    CLI::App *ls = app.add_subcommand("ls", "one line per dataset in file order");
    ls->add_option("FILE", file, "HDF4 file")->required();
    ls->add_flag("-a,--all", all, "file attribute lines first, and each dataset's attribute lines");
    ls->add_flag("--json", as_json, "one JSON document");

    CLI::App *attrs = app.add_subcommand("attrs", "every attribute of the file or of one dataset");
    attrs->add_option("FILE", file, "HDF4 file")->required();
    CLI::Option *attrs_ds = attrs->add_option("DATASET", name, "dataset (default: the file)");
    attrs->add_flag("--json", as_json, "one JSON document");

    CLI::App *dump = app.add_subcommand("dump", "values of a dataset, one row per line");
    dump->add_option("FILE", file, "HDF4 file")->required();
    dump->add_option("DATASET", name, "dataset name")->required();
    dump->add_option("--start", start, "first index in each dimension, e.g. 0,10")->delimiter(',');
    dump->add_option("--count", count, "values in each dimension (default: to the end)")
        ->delimiter(',');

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
    vd->add_option("--count", rec_count, "records to show (default: to the end)");
    vd->add_flag("--json", as_json, "one JSON document");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return app.exit(e); // --help, --version
        std::fprintf(stderr, "hdfutil: %s (try hdfutil --help)\n", e.what());
        return exit_usage;
    }

    try {
        if (ls->parsed())
            return cmd_ls(file, all, as_json);
        if (attrs->parsed())
            return cmd_attrs(file, name, attrs_ds->count() > 0, as_json);
        if (dump->parsed())
            return cmd_dump(file, name, start, count);
        if (desc->parsed())
            return cmd_desc(file);
        if (meta->parsed())
            return cmd_meta(file, name, attr, list, as_json);
        if (vd->parsed())
            return cmd_vdata(file, name, fields, rec_start, rec_count, as_json);
    } catch (const hu::error &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "hdfutil: %s\n", e.what());
        return e.not_found() ? exit_not_found : exit_usage;
    } catch (const usage_error &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "hdfutil: %s (try hdfutil --help)\n", e.what());
        return exit_usage;
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "hdfutil: %s: %s\n", file.c_str(), e.what());
        return exit_usage;
    }
    return exit_usage;
}
