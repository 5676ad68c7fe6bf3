// vdata: records of a Vdata, streamed in bounded blocks.
#include <algorithm>
#include <cstdint>
#include <memory>

#include <hdf_utils/catalog.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/types.hpp>
#include <hdf_utils/vdata.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "export_csv.h"
#include "files.h"
#include "json_doc.h"
#include "output.h"
#include "status.h"
#include "text.h"

namespace hdfutil {

namespace {

// Records are read at most this many bytes at a time, so memory stays
// bounded whatever the file claims.
constexpr std::size_t vdata_block_bytes = 1u << 20;

// Prints a range of records of one Vdata as tab-separated text, CSV or a JSON document. run_vdata
// checks the range, resolves the wanted fields into chosen, and reads blocks of records into one
// reused buffer. The same field order serves the read, the headings and the decoding, because each
// record is decoded by stepping through the buffer one field size at a time. Text and CSV rows
// collect in one string that is written whenever it reaches out_chunk, while JSON records are kept
// until the end.
struct vdata_options {
    std::string name;
    std::string fields; // empty: every field
    int32 start = 0;
    int32 count = 0;
    bool count_given = false; // else to the end
    bool json = false;
    bool csv = false;
};

// One field value of one record, as text or JSON; char8 as one text.
std::string field_text(const hu::vdata_field &fd, const unsigned char *at)
{
    // For characters the order is the length of the text, so the whole field becomes one quoted
    // string, not a list of letters.
    if (hu::detail::base_type(fd.number_type) == DFNT_CHAR8) {
        std::string s(reinterpret_cast<const char *>(at), static_cast<std::size_t>(fd.order));
        return "\"" + bytes_text(without_nul_padding(s)) + "\"";
    }
    // A field of order 1 is printed bare; order 3 gives the form [1, 2, 3].
    std::string out = fd.order == 1 ? "" : "[";
    for (int32 j = 0; j < fd.order; ++j) {
        if (j)
            out += ", ";
        out += value_text(fd.number_type, at, static_cast<std::size_t>(j));
    }
    return fd.order == 1 ? out : out + "]";
}

json field_json(const hu::vdata_field &fd, const unsigned char *at)
{
    json v = values_json(fd.number_type, at, fd.order);
    // Unwraps the one-element array of an order 1 field, so readers get 5 and not [5]; a value
    // that is no array passes unchanged.
    return (fd.order == 1 && v.is_array()) ? v[0] : v;
}

std::vector<std::string> split_fields(const std::string &list)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    // The test includes equality so that an empty last piece is kept: "a," gives "a" and then "".
    // After the last piece pos is size + 1, which ends the loop.
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        out.push_back(list.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return out;
}

int run_vdata(const std::string &path, const vdata_options &o)
{
    const std::string &name = o.name, &fields_opt = o.fields;
    const int32 start = o.start, count_opt = o.count;
    const bool count_given = o.count_given, as_json = o.json;
    // Checked before the file is opened, and the range test further down relies on both values not
    // being negative.
    if (start < 0 || (count_given && count_opt < 0))
        throw usage_error(start < 0 ? "--start " + std::to_string(start) + " is negative"
                                    : "--count " + std::to_string(count_opt) + " is negative");
    hu::hdf_file h = open_hdf(path);
    hu::vdata v = hu::open_vdata(h, name);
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
            // Fields keep the order they were asked for, not the Vdata's own, and a name given
            // twice is added twice.
            chosen.push_back(*it);
        }
    }
    // With start past the end this gives 0 rather than a negative count, and the next test then
    // reports the bad start.
    int32 count = count_given ? count_opt : std::max<int32>(0, total - start);
    // Added in 64 bits, since two large int32 values could overflow. With 10 records, start 8 and
    // count 3 reach 11 and are refused; start 10 without a count passes and shows no records.
    if (start > total || std::int64_t(start) + count > total)
        throw usage_error("records " + std::to_string(start) + " to " +
                          std::to_string(std::int64_t(start) + count - 1) + " lie beyond the " +
                          std::to_string(total) + " records of Vdata \"" + name + "\" of " +
                          shown(path));
    std::string list;
    for (const auto &fd : chosen)
        list += (list.empty() ? "" : ",") + fd.name;
    const std::size_t record_size = count > 0 ? v.record_size(list) : 0;
    // At least one record per block, even if it is larger than the block, and no more than count.
    // Records of 12 bytes give 1048576 / 12 = 87381 per block, but a count of 500 lowers that to
    // 500. The inner max avoids dividing by the zero record size of an empty range.
    const int32 per_block = static_cast<int32>(std::min<std::size_t>(
        std::max<std::size_t>(1, vdata_block_bytes / std::max<std::size_t>(record_size, 1)),
        static_cast<std::size_t>(std::max(count, 1))));
    std::vector<unsigned char> buf(record_size * static_cast<std::size_t>(per_block));

    json records = json::array();
    std::string text;
    if (o.csv) {
        text = vdata_csv_header(chosen) + "\n";
    } else if (!as_json) {
        for (std::size_t i = 0; i < chosen.size(); ++i)
            text += (i ? "\t" : "") + shown(chosen[i].name);
        text += "\n";
    }
    for (int32 done = 0; done < count;) {
        const int32 step = std::min(per_block, count - done);
        const int32 got = v.read(list, start + done, step, buf.data(), buf.size());
        for (int32 r = 0; r < got; ++r) {
            // Records lie back to back in the buffer, record_size bytes apart.
            const unsigned char *at = buf.data() + record_size * static_cast<std::size_t>(r);
            if (o.csv) {
                text += vdata_csv_row(chosen, at) + "\n";
                if (text.size() >= out_chunk) {
                    put(text);
                    text.clear();
                }
                continue;
            }
            json rec = json::array();
            for (std::size_t i = 0; i < chosen.size(); ++i) {
                if (as_json)
                    rec.push_back(field_json(chosen[i], at));
                else
                    text += (i ? "\t" : "") + field_text(chosen[i], at);
                // Moves to the next field; this holds only while chosen and list name the same
                // fields in the same order.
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
    // Writes the rows still below out_chunk, or just the header when there were no records; for
    // JSON the string is empty.
    put(text);
    if (as_json) {
        json fields = json::array();
        for (const auto &fd : chosen)
            fields.push_back({{"name", utf8_escaped(fd.name)},
                              {"type", hu::type_name(fd.number_type)},
                              {"type_code", fd.number_type},
                              {"order", fd.order}});
        print_json(document(path, {{"vdata", utf8_escaped(name)},
                                   {"records_total", total},
                                   {"start", start},
                                   {"fields", fields},
                                   {"records", records}}));
    }
    return 0;
}

} // namespace

command vdata_command()
{
    return {"vdata", "records of a Vdata", [](CLI::App &sub) {
                auto o = std::make_shared<vdata_options>();
                sub.add_option("NAME", o->name, "Vdata: NAME, #N (as ls numbers it) or VGROUP/.../NAME")->required();
                sub.add_option("--fields", o->fields, "fields to show, e.g. a,b (default: all)");
                sub.add_option("--start", o->start, "first record (default 0)");
                CLI::Option *count =
                    sub.add_option("--count", o->count, "records to show (default: to the end)");
                CLI::Option *as_json = sub.add_flag("--json", o->json, "one JSON document");
                sub.add_flag("--csv", o->csv,
                             "CSV: a header, then one row per record, a field of order N as NAME[0] .. NAME[N-1]")
                    ->excludes(as_json);
                return [o, count](const std::string &file) {
                    // Known only after parsing, so it is read here and not while the options are
                    // declared. It tells an explicit --count 0, which shows no records, from a
                    // missing one, which shows all up to the end.
                    o->count_given = count->count() > 0;
                    return run_vdata(file, *o);
                };
            }};
}

} // namespace hdfutil
