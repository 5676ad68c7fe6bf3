// The Zarr store of a conversion, written through the sink interface and
// read back by python's zarr and xarray (tests/zarr/read_stores.py) in one
// process: metadata, chunk keys, values exact, xarray's decoding, and the
// store published whole or not at all.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "sink.h"
#include "support.h"

namespace {

namespace cd = hdf_utils::convert_detail;
namespace fs = std::filesystem;
using cd::out_type;
using json = nlohmann::json;

// A one-member object, spelled out: a braced single pair is read
// differently by GCC and clang.
json member(const char *key, json value)
{
    json out = json::object();
    out[key] = std::move(value);
    return out;
}

// Type and value alike: nlohmann's == takes 2 and 2.0, or 2^53 + 1 and the
// double 2^53, as equal; their texts differ.
#define EXPECT_JSON(got, want) EXPECT_EQ(json(got).dump(), json(want).dump())

template <class T> constexpr bool is_float = std::is_floating_point_v<T>;

// A number as read_stores.py prints it.
template <class T> json as_json(T v)
{
    // JSON has no NaN or infinity and nlohmann dumps them as null, so they are compared as names.
    // A float is widened exactly: 0.1f is expected as 0.10000000149011612.
    if constexpr (is_float<T>) {
        if (std::isnan(v))
            return "NaN";
        if (std::isinf(v))
            return v > 0 ? "Infinity" : "-Infinity";
        return static_cast<double>(v);
    } else {
        // Integers keep their integer type, so 2^53 + 1 is printed with its last digit intact
        // instead of passing through a double.
        return v;
    }
}

// float gets a NaN fill and double a plain 13, so both ways of matching a fill are covered. 13 is
// also what 3i + 1 gives at index 4, so for the types other than float the ramp already holds the
// fill there.
template <class T> T fill_of() { return is_float<T> && sizeof(T) == 4 ? std::numeric_limits<T>::quiet_NaN() : T(13); }

// 35 values: the type's extremes, one value only the type holds exactly
// (an integer beyond 2^53, an infinity), then 3i + 1; index 4 is the fill.
template <class T> std::vector<T> series(std::size_t n)
{
    std::vector<T> v(n);
    // The ramp ends at 3 * 34 + 1 = 103, which still fits an int8; a longer series or a steeper
    // slope would overflow the narrowest type.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<T>(3 * i + 1);
    // lowest(), not min(): for floating types min() is the smallest positive normal number.
    v[0] = std::numeric_limits<T>::lowest();
    v[1] = std::numeric_limits<T>::max();
    if constexpr (std::is_same_v<T, std::int64_t>)
        v[2] = (std::int64_t{1} << 53) + 1;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        v[2] = ~std::uint64_t{0} - 2;
    else if constexpr (is_float<T>)
        v[2] = sizeof(T) == 4 ? std::numeric_limits<T>::infinity() : -std::numeric_limits<T>::infinity();
    v[4] = fill_of<T>();
    return v;
}

// The table's checks, one template per element type.
template <class T> json raw_expected()
{
    // The values as stored: the fill at index 4 stays as it is, unlike in decoded_expected.
    json out = json::array();
    for (T v : series<T>(35))
        out.push_back(as_json(v));
    return out;
}
template <class T> json decoded_expected()
{
    // What xarray is to show once the fill is masked: the fill becomes NaN and the rest are
    // doubles, even for integer types. 10 is expected as 10.0, and in the int64 series 2^53 + 1
    // rounds to 2^53.
    json out = json::array();
    const T fill = fill_of<T>();
    for (T v : series<T>(35)) {
        // NaN is unequal to itself, so == alone would miss float's fill. The casts to double let
        // the same expression compile for integer types, where is_float already makes it false.
        const bool masked = v == fill || (is_float<T> && std::isnan(static_cast<double>(v)) &&
                                          std::isnan(static_cast<double>(fill)));
        out.push_back(masked ? json("NaN") : as_json(static_cast<double>(v)));
    }
    return out;
}

template <class T> void write_series(cd::sink &s, cd::sink::var v)
{
    const std::vector<T> values = series<T>(35);
    const T fill = fill_of<T>();
    // The fill has to come before the first write; the sink refuses one set after values, as
    // RefusesWhatTheStoreCannotHold checks.
    s.set_fill(v, &fill);
    // 7 rows of 5 in slabs of 2, 4 and 1 rows: whole bands of 2, then the
    // last band short.
    std::size_t row = 0;
    // The slabs start at rows 0, 2 and 6, that is at elements 0, 10 and 30. Rows must follow on
    // without a gap, since the sink refuses a slab that does not start at its next row.
    for (std::size_t rows : {2, 4, 1}) {
        s.write(v, {row, 0}, {rows, 5}, values.data() + row * 5);
        row += rows;
    }
}

// One row of the type table. The function pointers hide the element type, so a single loop can
// write, and another check, variables of different types.
struct typed {
    out_type type;
    const char *name;
    const char *dtype;
    void (*write)(cd::sink &, cd::sink::var);
    json (*raw)();
    json (*decoded)();
};
// T and the out_type are given separately and nothing ties them together: a mismatched pair would
// compile and have the sink read the buffer with the wrong element type.
template <class T> typed entry(out_type type, const char *name, const char *dtype)
{
    return {type, name, dtype, write_series<T>, raw_expected<T>, decoded_expected<T>};
}
// The dtypes are numpy's notation: "<" is little-endian, "|" means byte order does not apply, and
// the digit is the size in bytes.
const typed numeric_types[] = {
    entry<std::int8_t>(out_type::i8, "i8", "|i1"),      entry<std::uint8_t>(out_type::u8, "u8", "|u1"),
    entry<std::int16_t>(out_type::i16, "i16", "<i2"),   entry<std::uint16_t>(out_type::u16, "u16", "<u2"),
    entry<std::int32_t>(out_type::i32, "i32", "<i4"),   entry<std::uint32_t>(out_type::u32, "u32", "<u4"),
    entry<std::int64_t>(out_type::i64, "i64", "<i8"),   entry<std::uint64_t>(out_type::u64, "u64", "<u8"),
    entry<float>(out_type::f32, "f32", "<f4"),          entry<double>(out_type::f64, "f64", "<f8"),
};

// 9007199254740993, the first positive integer a double cannot hold; a detour through double turns
// it into ...992 and the comparison fails.
constexpr std::int64_t beyond_double = (std::int64_t{1} << 53) + 1;
constexpr std::int64_t grid_fill = (std::int64_t{1} << 62) + 1;
// Covers an empty string, multi-byte UTF-8 and a length above 255. The pointers handed to the sink
// in write_everything point into these strings.
const std::vector<std::string> strings = {"alpha", "", "\xc3\xa9t\xc3\xa9", std::string(300, 'w'), "end"};
// Five rows of four characters padded with nulls: "ab", "cdef", "g", "hijk", "l". The literal
// spells out 19 bytes and its own terminator is the 20th, so adding or dropping a character shifts
// the rows.
const char text_rows[] = "ab\0\0cdefg\0\0\0hijkl\0\0";

// Attributes of every type, with what python reads back: one value alone,
// several as a list, text as a string (Latin-1 taken byte for byte).
struct attribute_case {
    const char *name;
    out_type type;
    // The elements in native memory layout. For out_type::string these are the bytes of an array
    // of char pointers, not of the characters.
    std::vector<unsigned char> bytes;
    // Counts elements, not bytes: 2 for two int32 values in 8 bytes, the number of pointers for
    // strings, the number of bytes for text.
    std::size_t count;
    json expected;
};
std::vector<attribute_case> attribute_cases()
{
    using support::bytes_of;
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    static const char *const two[] = {"one", "two"};
    static const char *const alone[] = {"alone"};
    // Copies the pointers themselves. They point to string literals, which live as long as the
    // program, so they stay good after this function returns.
    auto pointers = [](const char *const *p, std::size_t n) {
        return std::vector<unsigned char>(reinterpret_cast<const unsigned char *>(p),
                                          reinterpret_cast<const unsigned char *>(p + n));
    };
    // No terminator is included, so the count must be the exact byte length: the 11 characters of
    // the a_text case take 13 bytes, two of them being two bytes wide in UTF-8.
    auto text = [](const std::string &s) { return std::vector<unsigned char>(s.begin(), s.end()); };
    return {
        {"a_i8", out_type::i8, bytes_of<std::int8_t>({-128, 127}), 2, {-128, 127}},
        {"a_u8", out_type::u8, bytes_of<std::uint8_t>({200}), 1, 200},
        {"a_i16", out_type::i16, bytes_of<std::int16_t>({-32768}), 1, -32768},
        {"a_u16", out_type::u16, bytes_of<std::uint16_t>({65535, 0}), 2, {65535, 0}},
        {"a_i32", out_type::i32, bytes_of<std::int32_t>({INT32_MIN, 1}), 2, {INT32_MIN, 1}},
        {"a_u32", out_type::u32, bytes_of<std::uint32_t>({UINT32_MAX}), 1, UINT32_MAX},
        {"a_i64", out_type::i64, bytes_of<std::int64_t>({INT64_MIN, beyond_double}), 2, {INT64_MIN, beyond_double}},
        {"a_u64", out_type::u64, bytes_of<std::uint64_t>({UINT64_MAX}), 1, UINT64_MAX},
        {"a_f32", out_type::f32, bytes_of<float>({1.5f, nanf, 0.1f}), 3, {1.5, "NaN", static_cast<double>(0.1f)}},
        {"a_f64", out_type::f64, bytes_of<double>({0.1, -inf, 1e300}), 3, {0.1, "-Infinity", 1e300}},
        {"a_f64_one", out_type::f64, bytes_of<double>({2.0}), 1, 2.0},
        {"a_text", out_type::text, text("h\xc3\xa9llo w\xc3\xb6rld"), 13, "h\xc3\xa9llo w\xc3\xb6rld"},
        {"a_latin1", out_type::text, text("caf\xe9"), 4, "caf\xc3\xa9"},
        {"a_empty", out_type::text, {}, 0, ""},
        {"a_strings", out_type::string, pointers(two, 2), 2, {"one", "two"}},
        {"a_string", out_type::string, pointers(alone, 1), 1, "alone"},
    };
}

// One store holding every case the reader checks.
void write_everything(const std::string &path)
{
    std::unique_ptr<cd::sink> s = cd::open_zarr(path);
    // Group 0 is the root. The unlimited t starts at length 0 and takes its length from the rows
    // written, 7 in the end.
    s->add_dimension(0, "t", 0, true);
    s->add_dimension(0, "x", 5, false);
    s->add_dimension(0, "nc", 4, false);
    s->add_dimension(0, "none", 0, false);
    for (const attribute_case &a : attribute_cases())
        s->put_attribute(0, cd::sink::no_var, a.name, a.type, a.bytes.data(), a.count);

    // Every numeric type over (t, x) in chunks of 2 x 2: edge chunks along
    // x, the last band along t short of its rows.
    for (const typed &t : numeric_types)
        t.write(*s, s->add_variable(0, std::string("v_") + t.name, t.type, {"t", "x"}, {{2, 2}, 4, false}));

    // Contiguous (the default chunking) with shuffle, in slabs that do not
    // meet its chunks.
    const std::vector<std::int32_t> shuffled = {-70000, 1, 65536, 0x01020304, -1};
    // The empty chunk list gives one chunk of the whole length 5, so the slabs of 3 and 2 both end
    // up in the same chunk.
    const cd::sink::var sh = s->add_variable(0, "shuffled", out_type::i32, {"x"}, {{}, 6, true});
    s->write(sh, {0}, {3}, shuffled.data());
    s->write(sh, {3}, {2}, shuffled.data() + 3);

    // No fill, and fewer rows than the shared unlimited dimension: the rest
    // reads as netCDF's default fill, unmasked.
    const cd::sink::var sh16 = s->add_variable(0, "short", out_type::i16, {"t", "x"}, {{2, 5}, 0, false});
    const std::vector<std::int16_t> three_rows(15, 7);
    // Three rows fill the first band of 2 and half of the second. The test expects 7 rows and four
    // chunks all the same, with the missing 4 * 5 = 20 cells holding the default fill.
    s->write(sh16, {0, 0}, {3, 5}, three_rows.data());

    // A fill given as the _FillValue attribute, nothing written.
    const cd::sink::var unwritten = s->add_variable(0, "unwritten", out_type::f32, {"x"}, {{2}, 1, false});
    const float minus_one = -1;
    // The attribute has to end up as the array's fill_value: with no chunk in the store, the -1
    // the reader sees can come from nowhere else.
    s->put_attribute(0, unwritten, "_FillValue", out_type::f32, &minus_one, 1);

    s->add_variable(0, "nothing", out_type::u8, {"none"}, {});
    // A scalar has no dimensions, so its write takes an empty start and an empty count and still
    // stores one value, under the chunk key "0".
    const cd::sink::var scalar = s->add_variable(0, "scalar", out_type::f64, {}, {{}, 9, false});
    const double two_and_half = 2.5;
    s->write(scalar, {}, {}, &two_and_half);

    // Strings in chunks of 2 from slabs of 3 and 2: a band waits for the
    // next slab.
    const cd::sink::var str = s->add_variable(0, "names", out_type::string, {"x"}, {{2}, 1, false});
    // A string slab is an array of char pointers, one for each element.
    std::vector<const char *> ptrs;
    for (const std::string &t : strings)
        ptrs.push_back(t.c_str());
    // The first slab completes chunk 0 and half of chunk 1; the second completes chunk 1 and
    // leaves "end" alone in chunk 2.
    s->write(str, {0}, {3}, ptrs.data());
    s->write(str, {3}, {2}, ptrs.data() + 3);

    const cd::sink::var chars = s->add_variable(0, "chars", out_type::text, {"x", "nc"}, {{5, 4}, 0, false});
    s->write(chars, {0, 0}, {5, 4}, text_rows);

    // Nested groups; the inner one's variable uses the root's x and its own y.
    const cd::sink::group g = s->add_group(0, "g");
    s->put_text(g, cd::sink::no_var, "title", "outer");
    const cd::sink::group h = s->add_group(g, "h");
    // y belongs to the inner group, while x is found by looking up through the parents to the
    // root.
    s->add_dimension(h, "y", 3, false);
    // 5 x 3 cells in chunks of 3 x 2 make two bands of rows (3 and 2) by two columns of chunks (2
    // and 1).
    const cd::sink::var grid = s->add_variable(h, "grid", out_type::i64, {"x", "y"}, {{3, 2}, 5, true});
    // The fill is itself beyond a double's precision, and no cell equals it, so nothing in this
    // grid is masked.
    s->set_fill(grid, &grid_fill);
    s->put_text(h, grid, "units", "m");
    const std::int64_t range[] = {0, std::int64_t{1} << 60};
    s->put_attribute(h, grid, "valid_range", out_type::i64, range, 2);
    std::vector<std::int64_t> cells(15);
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<std::int64_t>(i) * 1000;
    cells[2] = beyond_double;
    s->write(grid, {0, 0}, {3, 3}, cells.data());
    s->write(grid, {3, 0}, {2, 3}, cells.data() + 9);
    // Only this call puts the store at its path; without it the sink's destruction would leave
    // nothing behind.
    s->finish();
}

json read_stores(const std::vector<std::string> &paths)
{
    // Empty output stands for a missing python3 and becomes a null document, on which the caller
    // skips its checks.
    const std::string text = support::python_output("tests/zarr/read_stores.py", paths);
    return text.empty() ? json() : json::parse(text);
}

// The temporaries left in a directory.
std::vector<std::string> leftovers(const std::string &dir, const std::string &except)
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename() != except)
            out.push_back(e.path().filename().string());
    // directory_iterator gives entries in no particular order, so they are sorted to compare with
    // a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ZarrSink, StoreReadsBackThroughZarrAndXarray)
{
    support::temp_dir dir;
    const std::string path = dir.file("all.zarr");
    write_everything(path);
    // Checked before python is needed, so it also runs where the rest of the test is skipped.
    EXPECT_EQ(leftovers(dir.path(), "all.zarr"), std::vector<std::string>{});
    json stores = read_stores({path});
    if (stores.is_null())
        GTEST_SKIP() << "Debian's python3 was not found: the store is not read back";
    // operator[] on a mutable json adds a missing key as null, so an array the reader did not
    // report fails its comparison with a value instead of ending the test. The references taken
    // here stay valid through such additions, as the objects are std::map.
    json &raw = stores[path]["raw"];
    json &root = raw["arrays"];
    json &xr = stores[path]["xarray"];

    for (const attribute_case &a : attribute_cases())
        EXPECT_JSON(raw["attrs"][a.name], a.expected) << a.name;
    EXPECT_JSON(xr[""]["attrs"], raw["attrs"]) << "consolidated metadata differs from .zattrs";

    // 7 rows in bands of 2 make 4, and 5 columns in chunks of 2 make 3: twelve keys, band first.
    const std::vector<std::string> band_keys = {"0.0", "0.1", "0.2", "1.0", "1.1", "1.2",
                                                "2.0", "2.1", "2.2", "3.0", "3.1", "3.2"};
    for (const typed &t : numeric_types) {
        const std::string name = std::string("v_") + t.name;
        json &a = root[name];
        EXPECT_JSON(a["dtype"], t.dtype) << name;
        EXPECT_JSON(a["shape"], json({7, 5})) << name;
        EXPECT_JSON(a["chunks"], json({2, 2})) << name;
        // nlohmann keeps object keys sorted, so the order they are written in here does not affect
        // the compared text.
        EXPECT_JSON(a["compressor"], json({{"id", "zlib"}, {"level", 4}})) << name;
        EXPECT_JSON(a["filters"], json()) << name;
        EXPECT_JSON(a["keys"], json(band_keys)) << name;
        EXPECT_JSON(a["values"], t.raw()) << name;
        EXPECT_JSON(a["attrs"]["_ARRAY_DIMENSIONS"], json({"t", "x"})) << name;
        json &v = xr[""]["vars"][name];
        EXPECT_JSON(v["dims"], json({"t", "x"})) << name;
        EXPECT_JSON(v["values"], t.decoded()) << name;
    }
    EXPECT_JSON(root["v_i64"]["fill_value"], 13);
    EXPECT_JSON(root["v_f32"]["fill_value"], "NaN");
    EXPECT_JSON(xr[""]["sizes"], json({{"t", 7}, {"x", 5}, {"none", 0}})) << "nc is the characters' own";

    json &sh = root["shuffled"];
    // json::array, because a braced single value such as json({5}) may be read as a copy of the
    // number rather than a list of one.
    EXPECT_JSON(sh["chunks"], json::array({5}));
    EXPECT_JSON(sh["filters"], json::array({json({{"id", "shuffle"}, {"elementsize", 4}})}));
    EXPECT_JSON(sh["values"], json({-70000, 1, 65536, 0x01020304, -1}));
    EXPECT_JSON(sh["fill_value"], json());

    json short_values = json(std::vector<int>(15, 7));
    // 35 cells less the 15 written. They are integers in xarray's result too: masking would have
    // turned them into floating point.
    for (int i = 0; i < 20; ++i)
        short_values.push_back(-32767);
    EXPECT_JSON(root["short"]["values"], short_values);
    EXPECT_JSON(root["short"]["keys"], json({"0.0", "1.0", "2.0", "3.0"}));
    EXPECT_JSON(root["short"]["compressor"], json());
    EXPECT_JSON(xr[""]["vars"]["short"]["values"], short_values) << "a store without fill is masked";

    // No chunk was stored, so zarr supplies -1 for each cell, and xarray, taking -1 as the fill,
    // shows NaN instead.
    EXPECT_JSON(root["unwritten"]["keys"], json::array());
    EXPECT_JSON(root["unwritten"]["fill_value"], -1.0);
    EXPECT_JSON(root["unwritten"]["values"], json(std::vector<double>(5, -1.0)));
    EXPECT_JSON(xr[""]["vars"]["unwritten"]["values"], json(std::vector<std::string>(5, "NaN")));

    EXPECT_JSON(root["nothing"]["shape"], json::array({0}));
    EXPECT_JSON(root["nothing"]["values"], json::array());
    EXPECT_JSON(xr[""]["vars"]["nothing"]["dims"], json::array({"none"}));

    EXPECT_JSON(root["scalar"]["shape"], json::array());
    EXPECT_JSON(root["scalar"]["keys"], json::array({"0"}));
    EXPECT_JSON(xr[""]["vars"]["scalar"]["values"], json::array({2.5}));

    EXPECT_JSON(root["names"]["dtype"], "|O");
    EXPECT_JSON(root["names"]["filters"], json::array({member("id", "vlen-utf8")}));
    EXPECT_JSON(root["names"]["keys"], json({"0", "1", "2"}));
    EXPECT_JSON(root["names"]["values"], json(strings));
    EXPECT_JSON(xr[""]["vars"]["names"]["values"], json(strings));

    EXPECT_JSON(root["chars"]["dtype"], "|S1");
    // Single characters, row by row; numpy drops trailing nulls from its byte strings, so a
    // padding null reads as "".
    EXPECT_JSON(root["chars"]["values"], json(std::vector<std::string>{
                                           "a", "b", "", "", "c", "d", "e", "f", "g", "", "", "",
                                           "h", "i", "j", "k", "l", "", "", ""}));
    // xarray joins the last dimension of a character array into strings, so nc is gone and the
    // padding with it.
    EXPECT_JSON(xr[""]["vars"]["chars"]["dims"], json({"x"}));
    EXPECT_JSON(xr[""]["vars"]["chars"]["values"], json({"ab", "cdef", "g", "hijk", "l"}));

    EXPECT_JSON(raw["groups"], json::array({"g"}));
    EXPECT_JSON(raw["children"]["g"]["attrs"], member("title", "outer"));
    json &grid = raw["children"]["g"]["children"]["h"]["arrays"]["grid"];
    // The same cells as in write_everything; a change to either has to be made in both.
    std::vector<std::int64_t> cells(15);
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<std::int64_t>(i) * 1000;
    cells[2] = beyond_double;
    EXPECT_JSON(grid["values"], json(cells));
    EXPECT_JSON(grid["fill_value"], grid_fill);
    EXPECT_JSON(grid["keys"], json({"0.0", "0.1", "1.0", "1.1"}));
    // The fill is expected in fill_value alone, not among the attributes.
    EXPECT_JSON(grid["attrs"], json({{"_ARRAY_DIMENSIONS", {"x", "y"}}, {"units", "m"},
                                   {"valid_range", {0, std::int64_t{1} << 60}}}));
    json &decoded_grid = xr["g/h"]["vars"]["grid"];
    EXPECT_JSON(decoded_grid["dims"], json({"x", "y"}));
    EXPECT_JSON(xr["g/h"]["sizes"], json({{"x", 5}, {"y", 3}}));
    EXPECT_JSON(decoded_grid["attrs"]["units"], "m");
    // Decoding with a fill goes through double, so 9007199254740993 arrives as 9007199254740992.0,
    // while the raw values above keep it exact.
    EXPECT_JSON(decoded_grid["values"][2], static_cast<double>(beyond_double));
    EXPECT_JSON(xr["g"]["attrs"]["title"], "outer");
}

// A store is at its name whole or not at all: a write that fails on the
// file system (here the file size limit, in a child) leaves neither the
// store nor its temporary, nor does a sink dropped before finish; a second
// store replaces the first only when it is finished.
TEST(ZarrSink, PublishedWholeOrNotAtAll)
{
    support::temp_dir dir;
    const std::string path = dir.file("out.zarr");
    // One uncompressed chunk holds the n values, so the file v/0 is n * 4 bytes of plain int32.
    // With finish false the sink is destroyed at the end of the lambda with its values written but
    // unpublished.
    auto write_ints = [&](std::size_t n, bool finish) {
        std::unique_ptr<cd::sink> s = cd::open_zarr(path);
        s->add_dimension(0, "n", n, false);
        const cd::sink::var v = s->add_variable(0, "v", out_type::i32, {"n"}, {{n}, 0, false});
        std::vector<std::int32_t> values(n, 5);
        s->write(v, {0}, {n}, values.data());
        if (finish)
            s->finish();
    };

    write_ints(4, false);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(leftovers(dir.path(), ""), std::vector<std::string>{});

    // The size limit and the signal setting apply to a whole process, and an unprivileged process
    // cannot raise a hard limit again, so they are confined to a child.
    const support::child_result r = support::run_in_child([&] {
        // By default SIGXFSZ kills the process; when it is ignored, the write fails with EFBIG
        // instead and the sink can report it and clean up.
        std::signal(SIGXFSZ, SIG_IGN);
        // 100000 values take 400000 bytes, far above 4096. That relies on the chunk being
        // uncompressed, as equal values would shrink greatly under zlib.
        const rlimit small = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &small);
        try {
            write_ints(100000, true);
        } catch (const std::runtime_error &e) {
            std::fprintf(stderr, "%s\n", e.what());
            // The sink was already destroyed while the exception unwound write_ints, so its
            // cleanup has run. _Exit then skips the destructors and exit handlers the child shares
            // with the parent, such as the one of dir.
            std::_Exit(0);
        }
        // Reached when the store was finished despite the limit, which the parent sees as a
        // failure.
        std::_Exit(1);
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.streams.err;
    EXPECT_NE(r.streams.err.find(path + ": cannot write"), std::string::npos) << r.streams.err;
    EXPECT_NE(r.streams.err.find("File too large"), std::string::npos) << r.streams.err;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(leftovers(dir.path(), ""), std::vector<std::string>{});

    write_ints(3, true);
    write_ints(6, false);
    // Still the three values of the finished store: the abandoned one of 6 has not touched it. The
    // length is given because the bytes contain nulls.
    EXPECT_EQ(support::read_file(path + "/v/0"), std::string("\5\0\0\0\5\0\0\0\5\0\0\0", 12));
    // Replacing leaves 2 * 4 = 8 bytes, nothing of the earlier 12.
    write_ints(2, true);
    EXPECT_EQ(support::read_file(path + "/v/0").size(), 8u);
    EXPECT_EQ(leftovers(dir.path(), "out.zarr"), std::vector<std::string>{});
}

// Targets refused before anything is written, with the path and the cause.
TEST(ZarrSink, UnwritableTargets)
{
    support::temp_dir dir;
    const std::string file = dir.file("plain");
    support::write_bytes(file, "not a store");
    fs::create_directory(dir.file("busy"));
    support::write_bytes(dir.file("busy/keep"), "x");
    // In turn: a parent that is a plain file, a parent that does not exist, a target that is a
    // plain file, and a directory with something other than a store in it.
    const struct {
        std::string path, message;
    } cases[] = {
        {file + "/out.zarr", file + "/out.zarr: cannot create the temporary store"},
        {dir.file("missing/out.zarr"), "No such file or directory"},
        {file, file + ": exists and is not a Zarr store; not replaced"},
        {dir.file("busy"), "is not a Zarr store"},
    };
    for (const auto &c : cases) {
        try {
            // The refusal has to come from opening; no dimension or value is ever given.
            cd::open_zarr(c.path);
            ADD_FAILURE() << c.path << ": opened";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.path << ": " << e.what();
        }
    }
    EXPECT_EQ(support::read_file(file), "not a store");
    EXPECT_EQ(support::read_file(dir.file("busy/keep")), "x");
    // Just the two entries made above: a refused target leaves no temporary either.
    EXPECT_EQ(leftovers(dir.path(), ""), (std::vector<std::string>{"busy", "plain"}));
}

// Calls outside the interface's contract are refused with what was wrong.
TEST(ZarrSink, RefusesWhatTheStoreCannotHold)
{
    support::temp_dir dir;
    std::unique_ptr<cd::sink> s = cd::open_zarr(dir.file("s.zarr"));
    s->add_dimension(0, "t", 0, true);
    s->add_dimension(0, "x", 4, false);
    const cd::sink::var v = s->add_variable(0, "v", out_type::u8, {"x"}, {{2}, 0, false});
    const unsigned char bytes[4] = {1, 2, 3, 4};
    // Puts the variable at row 2 of 4, which the cases for slabs and for the late fill depend on.
    s->write(v, {0}, {2}, bytes);
    const struct {
        const char *what;
        std::function<void()> call;
        const char *message;
    } cases[] = {
        {"unknown dimension", [&] { s->add_variable(0, "w", out_type::u8, {"y"}, {}); },
         "/w: no dimension \"y\""},
        {"unlimited not first", [&] { s->add_variable(0, "w", out_type::u8, {"x", "t"}, {}); },
         "the unlimited dimension \"t\" can only be its first"},
        {"name with a slash", [&] { s->add_group(0, "a/b"); }, "cannot name a group or variable"},
        {"Zarr's own key", [&] { s->add_group(0, ".zattrs"); }, "cannot name a group or variable"},
        {"name twice", [&] { s->add_group(0, "v"); }, "/v is defined twice"},
        {"chunks of another rank", [&] { s->add_variable(0, "w", out_type::u8, {"x"}, {{2, 2}, 0, false}); },
         "2 chunk sizes for 1 dimensions"},
        {"slab out of order", [&] { s->write(v, {3}, {1}, bytes); }, "the next row is 2, not 3"},
        {"slab past the end", [&] { s->write(v, {2}, {3}, bytes); }, "rows 2 to 5 run past its length 4"},
        {"fill after values", [&] { s->set_fill(v, bytes); }, "fill value is set after its values"},
    };
    // The cases share one sink, so a refused call that still moved the next row or defined "w"
    // would upset a later case or the final write.
    for (const auto &c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // Refused calls change nothing: the store still finishes whole.
    s->write(v, {2}, {2}, bytes + 2);
    s->finish();
    // Rows 2 and 3 form the second chunk of 2, stored as plain bytes because the level is 0.
    EXPECT_EQ(support::read_file(dir.file("s.zarr/v/1")), "\3\4");
}

} // namespace
