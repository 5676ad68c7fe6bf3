// dump: values of a dataset, one row of the last dimension per line,
// streamed through bounded blocks whatever the dataset's size.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <cstdint>
#include <memory>
#include <optional>

#include <hdf_utils/calibration.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/sd_file.hpp>
#include <hdf_utils/types.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "files.h"
#include "json_doc.h"
#include "output.h"
#include "physical.h"
#include "positions.h"
#include "dates.h"
#include "export_csv.h"
#include "export_npy.h"
#include "objects.h"
#include "selection.h"
#include "slab_options.h"
#include "status.h"
#include "text.h"

namespace hdfutil {

namespace {

// A dump reads at most this many bytes of values at a time, so memory stays
// bounded whatever the file claims.
constexpr std::size_t dump_block_bytes = 4u << 20;

struct dump_options {
    dataset_selection datasets;
    std::string dataset; // the one being dumped, as messages name it
    slab_options slab;
    bool json = false;
    bool geo = false; // latitude and longitude of each value (HDF-EOS2 fields)
    bool csv = false, wide = false;
    bool dates = false; // values as ISO 8601 dates, by the units attribute
    std::string npy; // the .npy file to write; empty for none
    physical_options values;
};

// How much of `row` can be escaped now: all but a UTF-8 sequence that its
// next bytes may still complete, and a backslash at its end.
std::size_t whole_characters(const std::string &row)
{
    std::size_t cut = row.size();
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(row[i]); };
    while (cut > 0 && row.size() - cut < 3 && (byte(cut - 1) & 0xC0) == 0x80)
        --cut;
    if (cut > 0 && byte(cut - 1) >= 0xC0)
        --cut;
    else if (cut < row.size() && (cut == 0 || byte(cut - 1) < 0x80))
        cut = row.size(); // continuation bytes with no lead: escaped as they are
    // A backslash is written by what follows it (bytes_text): it waits too.
    if (cut > 0 && row[cut - 1] == '\\')
        --cut;
    return cut;
}

// The slab in row-major order, one line per row of the last dimension,
// read in blocks of at most dump_block_bytes (slab_blocks); char8 rows are
// quoted texts. From rank 3 on, a blank line parts each plane of the last
// two dimensions from the next. read(pos, edge, buf, n) fills a block,
// text(buf, j) gives value j of it.
template <class T, class Read, class Text> void dump_values(const slab &want, Read &&read, Text &&text_of)
{
    const std::vector<int32> &count = want.count;
    const std::size_t rank = count.size();
    std::vector<T> buf;
    std::string text;
    std::int64_t column = 0; // position in the last dimension
    // A row of char8 values is one text, every byte shown; its bytes are
    // escaped together, so that a UTF-8 letter stays a letter.
    constexpr bool text_rows = std::is_same_v<T, char>;
    std::string row;
    const std::int64_t plane_rows = rank >= 3 ? count[rank - 2] : 0;
    std::int64_t rows = 0;      // rows of the plane written
    bool plane_ended = false;   // a blank line comes before the next row
    const std::size_t block = std::max<std::size_t>(1, dump_block_bytes / sizeof(T));
    slab_blocks(want.start, count, block, [&](const std::vector<int32> &pos, const std::vector<int32> &edge) {
        const std::size_t n = static_cast<std::size_t>(hu::detail::product(edge));
        if (buf.size() < n)
            buf.resize(n);
        read(pos, edge, buf.data(), n);
        for (std::size_t j = 0; j < n; ++j) {
            if (column == 0 && plane_ended) {
                text += '\n';
                plane_ended = false;
            }
            if constexpr (text_rows) {
                if (column == 0)
                    text += '"';
            }
            column = column + 1 == count[rank - 1] ? 0 : column + 1;
            if (column == 0 && plane_rows > 0 && ++rows == plane_rows) {
                rows = 0;
                plane_ended = true;
            }
            if constexpr (text_rows) {
                row += buf[j];
                if (column == 0) {
                    text += bytes_text(row) + "\"\n";
                    row.clear();
                } else if (row.size() >= out_chunk) {
                    const std::size_t whole = whole_characters(row);
                    text += bytes_text(row.substr(0, whole));
                    row.erase(0, whole);
                }
            } else {
                text += text_of(buf.data(), j);
                text += column == 0 ? '\n' : ' ';
            }
            if (text.size() >= out_chunk) {
                put(text);
                text.clear();
            }
        }
    });
    put(text);
}

// The time axis of a dataset's units attribute, for --dates; a dataset
// without one is a request it cannot answer.
time_axis time_axis_for(const hu::dataset &d, const std::string &name, const std::string &path)
{
    const std::string of = "dataset \"" + name + "\" of " + shown(path);
    auto text_of = [&](const char *attr) {
        const std::optional<hu::attribute> a = d.find_attribute(attr);
        return a && a->text() ? *a->text() : std::string();
    };
    const std::string units = text_of(HDFU_ATTR_UNITS);
    std::optional<time_axis> t = time_axis_of(units, text_of(HDFU_ATTR_LONG_NAME), d.info().name, of);
    if (!t)
        throw usage_error("--dates: " + of + " has " + (units.empty() ? "no units" : "units \"" + units + "\"") +
                          ", not a time (\"seconds since 1993-01-01\", \"days since 2000-01-01 00:00:00\")");
    return *t;
}

// A value of the axis as --dates shows it: its date, "_" when masked, the
// number itself beyond the years 0 to 9999.
std::string shown_date(const time_axis &t, double v)
{
    const std::optional<std::string> date = date_text(t, v);
    return !date ? number_text(v) : date->empty() ? "_" : *date;
}

// The block (pos, edge) of the slab `s` (see slab_blocks) into `out`,
// through read(at, n, out, size) on each contiguous piece of the file.
template <class T, class Read>
void read_block(const slab &s, const std::vector<int32> &pos, const std::vector<int32> &edge, T *out, Read &&read)
{
    strided_pieces(s, pos, edge, [&](const std::vector<int32> &at, const std::vector<int32> &n, std::size_t offset) {
        read(at, n, out + offset, static_cast<std::size_t>(hu::detail::product(n)));
    });
}

// The whole slab, in its row-major order.
template <class T> std::vector<T> read_slab(const hu::dataset &d, const slab &s)
{
    std::vector<T> v(static_cast<std::size_t>(hu::detail::product(s.count)));
    read_block(s, s.start, s.count, v.data(), [&](auto &at, auto &n, T *to, std::size_t size) { d.read<T>(at, n, to, size); });
    return v;
}

// char8 values of a slab as JSON: each row of the last dimension one text
// (every byte kept, escaped as the other texts of the JSON output), nested
// by the dimensions before it; a rank-1 slab is a single text.
json text_rows_json(const std::vector<int32> &count, const std::vector<char> &v)
{
    const std::size_t row = static_cast<std::size_t>(count.back());
    std::size_t rows = 1;
    for (std::size_t i = 0; i + 1 < count.size(); ++i)
        rows *= static_cast<std::size_t>(count[i]);
    json texts = json::array();
    for (std::size_t r = 0; r < rows && (r + 1) * row <= v.size(); ++r)
        texts.push_back(text_json(std::string(v.data() + r * row, row)));
    if (count.size() == 1)
        return texts[0];
    return nested_json(std::vector<int32>(count.begin(), count.end() - 1), texts);
}

// The document of a dump: the slab, the values, and with --physical the
// rule and calibration that made them (masked values null); with --geo the
// latitude and longitude of each value. `doc` holds what names the dataset.
json dump_json(const std::string &path, const dump_options &o, const hu::sd_file &f, const hu::dataset &d,
               const slab &want, json doc)
{
    // Positions by the dataset's own name and the object that holds it,
    // however it was named here.
    std::optional<slab_positions> at;
    if (o.geo) {
        check_json_positions(want.count, "dataset \"" + o.dataset + "\" of " + shown(path));
        at = positions_of(path, position_source_of(path, d.info().name, dataset_paths(f, d)), want.start,
                          want.count);
    }
    doc.update({{"start", want.start}, {"count", want.count}, {"physical", o.values.on()}});
    json flat = json::array();
    if (o.values.on() || o.dates) {
        const hu::calibration cal = o.values.calibration_of(d);
        hu::physical<double> p;
        p.values.resize(static_cast<std::size_t>(hu::detail::product(want.count)));
        read_block(want, want.start, want.count, p.values.data(), [&](auto &at, auto &n, double *to, std::size_t size) {
            p.masked += d.read_physical(cal, at, n, to, size);
        });
        for (double v : p.values)
            flat.push_back(number_json(v));
        if (o.dates) {
            // Both the numbers and their dates: a script keeps the one it needs.
            const time_axis t = time_axis_for(d, o.dataset, path);
            json dates = json::array();
            for (double v : p.values) {
                const std::optional<std::string> date = date_text(t, v);
                dates.push_back(date && !date->empty() ? json(*date) : json(nullptr));
            }
            doc["dates"] = nested_json(want.count, dates);
            doc["time"] = {{"units", utf8_escaped(t.units)},
                           {"epoch", *date_text({1, t.epoch, false, ""}, 0)},
                           {"scale", t.tai ? "TAI" : "UTC"}};
        }
        doc["rule"] = hu::rule_name(cal.applied);
        doc["calibration"] = calibration_json(cal);
        doc["masked"] = p.masked;
    } else if (hu::detail::base_type(d.info().number_type) == DFNT_CHAR8) {
        doc["values"] = text_rows_json(want.count, read_slab<char>(d, want));
        return doc;
    } else {
        const int32 type = d.info().number_type;
        const bool known = hu::visit_element(type, [&](auto e) {
            using T = typename decltype(e)::type;
            const std::vector<T> v = read_slab<T>(d, want);
            flat = values_json(type, v.data(), static_cast<int32>(v.size()));
        });
        if (!known || !flat.is_array())
            throw hu::error("dataset \"" + o.dataset + "\" of " + shown(path) + " has number type " +
                                std::to_string(type) + ", which has no JSON form",
                            HDF_BAD_REQUEST, hu::error::reason::bad_request);
    }
    doc["values"] = nested_json(want.count, flat);
    if (at) {
        doc["lat"] = nested_numbers(want.count, at->lat);
        doc["lon"] = nested_numbers(want.count, at->lon);
    }
    return doc;
}

// With --geo: one line per value, with its indices before it and its
// latitude and longitude after it. The slab is read in blocks of
// positions_block values, each block's positions computed before its
// values are read, so that a field without positions fails before
// anything is printed.
void dump_geo(const std::string &path, const dump_options &o, const hu::sd_file &f, const hu::dataset &d,
              const hu::dataset_info &info, const slab &want)
{
    const position_source source = position_source_of(path, info.name, dataset_paths(f, d));
    std::optional<hu::calibration> cal;
    if (o.values.on())
        cal = o.values.calibration_of(d);
    const int32 type = info.number_type;
    if (!cal && !hu::visit_element(type, [](auto) {}))
        throw hu::error("dataset \"" + o.dataset + "\" of " + shown(path) + " has number type " +
                            std::to_string(type) + ", which has no value text",
                        HDF_BAD_REQUEST, hu::error::reason::bad_request);
    // An empty slab prints no values, but is checked as any other.
    if (std::find(want.count.begin(), want.count.end(), 0) != want.count.end())
        positions_of(path, source, want.start, want.count);
    std::string text;
    bool ruled = false;
    auto rule_line = [&] {
        if (cal && !ruled)
            text += "# " + calibration_line(*cal, &d) + "\n";
        ruled = true;
    };
    slab_blocks(want.start, want.count, positions_block, [&](const std::vector<int32> &at, const std::vector<int32> &n) {
        const slab_positions p = positions_of(path, source, at, n);
        std::vector<std::string> values;
        if (cal) {
            for (double v : d.read_physical(*cal, at, n).values)
                values.push_back(number_text(v));
        } else {
            hu::visit_element(type, [&](auto e) {
                using T = typename decltype(e)::type;
                const std::vector<T> v = d.read<T>(at, n);
                for (std::size_t j = 0; j < v.size(); ++j)
                    values.push_back(value_text(type, v.data(), j));
            });
        }
        rule_line();
        std::vector<int32> idx = at;
        for (std::size_t e = 0; e < values.size() && e < p.lat.size(); ++e) {
            for (int32 i : idx)
                text += std::to_string(i) + " ";
            text += values[e] + " " + number_text(p.lat[e]) + " " + number_text(p.lon[e]) + "\n";
            next_index(idx, at, n, idx.size());
            if (text.size() >= out_chunk) {
                put(text);
                text.clear();
            }
        }
    });
    rule_line();
    put(text);
}

void dump_text(const std::string &path, const dump_options &o, const hu::sd_file &f, const hu::dataset &d,
               const hu::dataset_info &info, const slab &want);

// The slab as CSV rows (export_csv.h): stored values as dump writes them,
// physical ones with a masked value an empty cell.
void dump_csv(const dump_options &o, const hu::dataset &d, const hu::dataset_info &info, const slab &want)
{
    std::vector<std::string> dims;
    for (const hu::dimension_info &x : details_of(d).dims)
        dims.push_back(x.name);
    slab_csv csv(info.name, dims, want, o.wide);
    std::string text = csv.header() + "\n";
    auto rows = [&](auto *buf, auto &&read, auto &&cell) {
        using T = std::remove_pointer_t<decltype(buf)>;
        std::vector<T> block;
        slab_blocks(want.start, want.count, std::max<std::size_t>(1, dump_block_bytes / sizeof(T)),
                    [&](const std::vector<int32> &pos, const std::vector<int32> &edge) {
                        const std::size_t n = static_cast<std::size_t>(hu::detail::product(edge));
                        block.resize(n);
                        read_block(want, pos, edge, block.data(), read);
                        csv.add(n, [&](std::size_t j) { return cell(block.data(), j); }, text);
                        if (text.size() >= out_chunk) {
                            put(text);
                            text.clear();
                        }
                    });
    };
    if (o.values.on()) {
        const hu::calibration cal = o.values.calibration_of(d);
        rows(static_cast<double *>(nullptr),
             [&](auto &at, auto &n, double *to, std::size_t size) { d.read_physical(cal, at, n, to, size); },
             [](const double *b, std::size_t j) { return std::isnan(b[j]) ? std::string() : number_text(b[j]); });
    } else {
        const int32 type = info.number_type;
        if (!hu::visit_element(type, [&](auto e) {
                using T = typename decltype(e)::type;
                rows(static_cast<T *>(nullptr),
                     [&](auto &at, auto &n, T *to, std::size_t size) { d.read<T>(at, n, to, size); },
                     [type](const T *b, std::size_t j) { return value_text(type, b, j); });
            }))
            throw hu::error("dataset \"" + o.dataset + "\" has number type " + std::to_string(type) +
                                ", which has no value text",
                            HDF_BAD_REQUEST, hu::error::reason::bad_request);
    }
    put(text);
}

// The slab as a .npy file (export_npy.h), streamed block by block through
// one publishing: the stored type in its stored byte order, or with
// --physical float64 with NaN where masked. Says what it wrote.
json dump_npy(const std::string &path, const dump_options &o, const hu::dataset &d, const hu::dataset_info &info,
              const slab &want, json doc)
{
    refuse_replacing_hdf4(o.npy, ".npy file");
    if (is_directory(o.npy))
        throw usage_error("--npy " + shown(o.npy) + " is a directory: give the name of the .npy file to write");
    const int32 type = info.number_type;
    const std::string descr = o.values.on() ? npy_float64_descr() : npy_descr(type);
    if (descr.empty())
        throw hu::error("dataset \"" + o.dataset + "\" of " + shown(path) + " has number type " +
                            std::to_string(type) + ", which .npy has no dtype of",
                        HDF_BAD_REQUEST, hu::error::reason::bad_request);
    whole_output out(o.npy);
    out.write(npy_header(descr, want.count));
    auto blocks = [&](auto *buf, auto &&read, bool swap) {
        using T = std::remove_pointer_t<decltype(buf)>;
        std::vector<T> block;
        slab_blocks(want.start, want.count, std::max<std::size_t>(1, dump_block_bytes / sizeof(T)),
                    [&](const std::vector<int32> &pos, const std::vector<int32> &edge) {
                        const std::size_t n = static_cast<std::size_t>(hu::detail::product(edge));
                        block.resize(n);
                        read_block(want, pos, edge, block.data(), read);
                        if (swap && sizeof(T) > 1)
                            swap_each(block.data(), n, sizeof(T));
                        out.write(std::string_view(reinterpret_cast<const char *>(block.data()), n * sizeof(T)));
                    });
    };
    if (o.values.on()) {
        const hu::calibration cal = o.values.calibration_of(d);
        blocks(static_cast<double *>(nullptr),
               [&](auto &at, auto &n, double *to, std::size_t size) { d.read_physical(cal, at, n, to, size); }, false);
        doc["rule"] = hu::rule_name(cal.applied);
    } else {
        hu::visit_element(type, [&](auto e) {
            using T = typename decltype(e)::type;
            blocks(static_cast<T *>(nullptr),
                   [&](auto &at, auto &n, T *to, std::size_t size) { d.read<T>(at, n, to, size); },
                   stored_swapped(type));
        });
    }
    out.commit();
    doc.update({{"output", utf8_escaped(o.npy)}, {"dtype", descr}, {"shape", want.count}, {"physical", o.values.on()}});
    if (!o.json) {
        std::string shape;
        for (int32 n : want.count)
            shape += (shape.empty() ? "" : ",") + std::to_string(n);
        put("wrote " + shown(o.npy) + "\ndtype " + descr + "\nshape [" + shape + "]\n");
    }
    return doc;
}

// The slab asked of one dataset, checked as the options ask.
slab checked_slab(const std::string &path, const dump_options &o, const hu::dataset_info &info)
{
    const slab want = o.slab.request(info.dims, "dataset \"" + o.dataset + "\" of " + shown(path));
    if (o.geo && want.strided())
        throw usage_error("--geo takes no --stride: positions are computed for whole slabs (give --count)");
    return want;
}

// One dataset's values (or, with --json, its entry).
json dump_one(const std::string &path, const dump_options &given, const hu::sd_file &f, const hu::dataset &d,
              json doc)
{
    dump_options o = given;
    o.values = given.values.for_dataset(d);
    hu::dataset_info info = d.info();
    if (info.dims.empty())
        return doc;
    const slab want = checked_slab(path, o, info);
    if (!o.npy.empty())
        return dump_npy(path, o, d, info, want, doc);
    if (o.csv) {
        dump_csv(o, d, info, want);
        return doc;
    }
    if (o.json)
        return dump_json(path, o, f, d, want, doc);
    dump_text(path, o, f, d, info, want);
    return doc;
}

int run_dump(const std::string &path, dump_options &o)
{
    hu::sd_file f = open_sd(path);
    if (!o.datasets.many()) {
        o.dataset = o.datasets.single();
        hu::dataset d = select_named(f, o.dataset);
        if (d.info().dims.empty())
            return 0;
        json doc = dump_one(path, o, f, d, {{"dataset", utf8_escaped(o.dataset)}});
        if (o.json)
            print_json(document(path, doc));
        return 0;
    }
    if (o.csv || !o.npy.empty())
        throw usage_error(std::string(o.csv ? "--csv" : "--npy") +
                          " writes one dataset: name one, without a pattern or --where");
    // Each dataset chosen under a line naming it, or as one entry of the
    // document's list; every slab is checked before any value is written.
    const std::vector<chosen_dataset> chosen = o.datasets.resolve(f);
    for (const chosen_dataset &c : chosen) {
        o.dataset = c.name;
        if (const hu::dataset_info info = f.select(c.index).info(); !info.dims.empty())
            checked_slab(path, o, info);
    }
    json list = json::array();
    bool first = true;
    for (const chosen_dataset &c : chosen) {
        o.dataset = c.name;
        if (!o.json) {
            put(std::string(first ? "" : "\n") + "# dataset " + c.label + "\n");
            first = false;
        }
        list.push_back(dump_one(path, o, f, f.select(c.index), chosen_json(c)));
    }
    if (o.json)
        print_json(document(path, {{"datasets", list}}));
    return 0;
}

void dump_text(const std::string &path, const dump_options &o, const hu::sd_file &f, const hu::dataset &d,
               const hu::dataset_info &info, const slab &want)
{
    if (o.geo) {
        dump_geo(path, o, f, d, info, want);
        return;
    }
    if (o.dates) {
        // The axis first, so that the dates never stand without it.
        const time_axis t = time_axis_for(d, o.dataset, path);
        const hu::calibration cal = o.values.calibration_of(d);
        put("# " + time_axis_text(t) + "\n");
        dump_values<double>(
            want,
            [&](auto &pos, auto &edge, double *buf, std::size_t) {
                read_block(want, pos, edge, buf, [&](auto &at, auto &n, double *to, std::size_t size) {
                    d.read_physical(cal, at, n, to, size);
                });
            },
            [&](const double *buf, std::size_t j) { return shown_date(t, buf[j]); });
        return;
    }
    if (o.values.on()) {
        // The rule first, so that the values never stand without it.
        const hu::calibration cal = o.values.calibration_of(d);
        put("# " + calibration_line(cal, &d) + "\n");
        dump_values<double>(
            want,
            [&](auto &pos, auto &edge, double *buf, std::size_t) {
                read_block(want, pos, edge, buf, [&](auto &at, auto &n, double *to, std::size_t size) {
                    d.read_physical(cal, at, n, to, size);
                });
            },
            [](const double *buf, std::size_t j) { return number_text(buf[j]); });
        return;
    }
    const int32 type = info.number_type;
    const bool known = hu::visit_element(type, [&](auto e) {
        using T = typename decltype(e)::type;
        dump_values<T>(
            want,
            [&](auto &pos, auto &edge, T *buf, std::size_t) {
                read_block(want, pos, edge, buf,
                           [&](auto &at, auto &n, T *to, std::size_t size) { d.read<T>(at, n, to, size); });
            },
            [type](const T *buf, std::size_t j) { return value_text(type, buf, j); });
    });
    if (!known)
        throw hu::error("dataset \"" + o.dataset + "\" of " + shown(path) + " has number type " +
                            std::to_string(type) + ", which has no value text",
                        HDF_BAD_REQUEST, hu::error::reason::bad_request);
}

} // namespace

command dump_command()
{
    return {"dump", "values of a dataset, one row per line", [](CLI::App &sub) {
                auto o = std::make_shared<dump_options>();
                o->datasets.bind(sub, true);
                o->slab.bind(sub, false, true);
                CLI::Option *as_json = sub.add_flag("--json", o->json, "one JSON document, the values as nested arrays (char8 rows as texts)");
                CLI::Option *csv = sub.add_flag("--csv", o->csv,
                                                "CSV: a header, then one row per value with its index in each dimension");
                sub.add_flag("--wide", o->wide, "with --csv, one row per row of the last dimension")->needs(csv);
                CLI::Option *npy = sub.add_option("--npy", o->npy,
                                                  "write the slab to FILE as a NumPy .npy array (the stored type and byte "
                                                  "order; float64 with NaN where masked with --physical)")
                                       ->type_name("FILE");
                csv->excludes(as_json)->excludes(npy);
                CLI::Option *dates = sub.add_flag("--dates", o->dates,
                             "times as ISO 8601 UTC dates, by the units attribute (\"seconds since 1993-01-01\", "
                             "MODIS's TAI with its leap seconds); JSON keeps the numbers beside them")
                    ->excludes(csv)
                    ->excludes(npy);
                sub.add_flag("--geo", o->geo,
                             "latitude and longitude of each value of an HDF-EOS2 swath or grid field")
                    ->excludes(csv)
                    ->excludes(npy)
                    ->excludes(dates);
                o->values.bind(sub);
                return [o](const std::string &file) { return run_dump(file, *o); };
            }};
}

} // namespace hdfutil
