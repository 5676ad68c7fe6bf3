// The netCDF-4 sink's deflated variables, whose chunks it compresses and
// writes whole: several slabs each, partial edge chunks, shuffle on and
// off, an unlimited dimension, a subgroup, a variable named after a
// dimension it does not index, slabs off the chunk boundaries, and
// variables defined after others were written. Read back by netCDF-C
// through python3-netcdf4, in one process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sink.h"
#include "support.h"

namespace {

namespace cd = hdf_utils::convert_detail;
using cd::out_type;
using json = nlohmann::json;

struct var_case {
    const char *path; // as python's netCDF4 finds it
    out_type type;
    std::vector<const char *> dims;
    std::vector<std::size_t> sizes; // as written, the unlimited one included
    cd::var_layout layout;
    std::size_t slab_rows; // whole chunks along the first dimension, as the converter writes
};

// Signed, unsigned and fractional values that differ in every byte, so a
// chunk put at a wrong offset or a shuffle skipped shows.
template <class T> std::vector<T> pattern(std::size_t n)
{
    std::vector<T> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const long long k = static_cast<long long>(i * 2654435761u % 100003) - 50000;
        if constexpr (std::is_floating_point_v<T>)
            out[i] = static_cast<T>(k) / 8;
        else
            out[i] = static_cast<T>(std::is_signed_v<T> ? k : k + 50000);
    }
    return out;
}

template <class F> void with_type(out_type t, F &&f)
{
    switch (t) {
    case out_type::u8: f(std::uint8_t{}); break;
    case out_type::i16: f(std::int16_t{}); break;
    case out_type::u16: f(std::uint16_t{}); break;
    case out_type::i32: f(std::int32_t{}); break;
    case out_type::f32: f(float{}); break;
    case out_type::f64: f(double{}); break;
    default: f(std::int64_t{}); break;
    }
}

// Nested lists of the values, row-major, as netCDF4 gives them.
template <class T> json nested(const std::vector<T> &v, const std::vector<std::size_t> &sizes, std::size_t dim = 0,
                               std::size_t at = 0)
{
    std::size_t inner = 1;
    for (std::size_t i = dim + 1; i < sizes.size(); ++i)
        inner *= sizes[i];
    json out = json::array();
    for (std::size_t i = 0; i < sizes[dim]; ++i)
        out.push_back(dim + 1 == sizes.size() ? json(v[at + i]) : nested(v, sizes, dim + 1, at + i * inner));
    return out;
}

// The variable's path, less the "#digest" that asks for a digest of its values.
std::string variable_path(const var_case &c)
{
    const std::string p = c.path;
    const std::size_t hash = p.find('#');
    return hash == std::string::npos ? p : p.substr(0, hash);
}

TEST(NetcdfSink, DeflatedChunksWrittenWholeReadBackAsWritten)
{
    support::temp_dir dir;
    const std::string nc = dir.file("chunks.nc");
    const std::vector<var_case> cases = {
        // Edge chunks in both dimensions, three slabs, the last short.
        {"plain", out_type::i16, {"y", "x"}, {10, 7}, {{4, 3}, 4, false}, 4},
        {"shuffled", out_type::i32, {"y", "x"}, {10, 7}, {{4, 3}, 6, true}, 8},
        {"one_chunk_rows", out_type::f32, {"y", "x"}, {10, 7}, {{1, 7}, 1, true}, 3},
        {"cube", out_type::f64, {"y", "z", "w"}, {10, 4, 3}, {{3, 3, 2}, 5, true}, 6},
        {"bytes", out_type::u8, {"x"}, {7}, {{2}, 9, true}, 2},
        // Grows as slabs land: its length is what was written.
        {"series", out_type::u16, {"time", "x"}, {11, 7}, {{2, 4}, 4, true}, 4},
        {"inner/nested", out_type::i16, {"x", "y"}, {7, 10}, {{5, 4}, 2, false}, 5},
        // Slabs off the chunk boundaries: the first written whole, the
        // others by netCDF-C into chunks HDF5 decodes.
        {"unaligned", out_type::i32, {"y", "x"}, {10, 7}, {{4, 3}, 2, true}, 3},
        // Named after a dimension it does not index: netCDF-C stores it
        // under another name.
        {"x", out_type::i32, {"y", "x"}, {10, 7}, {{5, 2}, 3, true}, 5},
        // One slab larger than the converter's slabs (a deflated stream
        // read whole), compressed where it lies: checked by its digest.
        {"big#digest", out_type::u8, {"rows", "cols"}, {4100, 4096}, {{1024, 4096}, 1, false}, 4100},
    };
    const std::int16_t fill = -9999;
    {
        std::unique_ptr<cd::sink> out = cd::open_netcdf(nc);
        out->add_dimension(0, "y", 10, false);
        out->add_dimension(0, "x", 7, false);
        out->add_dimension(0, "z", 4, false);
        out->add_dimension(0, "w", 3, false);
        out->add_dimension(0, "time", 0, true);
        out->add_dimension(0, "rows", 4100, false);
        out->add_dimension(0, "cols", 4096, false);
        const cd::sink::group inner = out->add_group(0, "inner");
        // Each defined after the one before is written, as the converter does.
        for (const var_case &c : cases) {
            const std::string path = variable_path(c);
            const bool nested_group = path.find('/') != std::string::npos;
            const cd::sink::group g = nested_group ? inner : 0;
            const std::vector<std::string> dims(c.dims.begin(), c.dims.end());
            const cd::sink::var v =
                out->add_variable(g, nested_group ? path.substr(path.find('/') + 1) : path, c.type, dims, c.layout);
            if (c.type == out_type::i16)
                out->set_fill(v, &fill);
            out->put_text(g, v, "long_name", path);
            with_type(c.type, [&](auto t) {
                using T = decltype(t);
                std::size_t n = 1, row = 1;
                for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                    n *= c.sizes[i];
                    row *= i ? c.sizes[i] : 1;
                }
                const std::vector<T> values = pattern<T>(n);
                std::vector<std::size_t> start(c.sizes.size(), 0), count = c.sizes;
                for (std::size_t first = 0; first < c.sizes[0]; first += c.slab_rows) {
                    start[0] = first;
                    count[0] = std::min(c.slab_rows, c.sizes[0] - first);
                    out->write(v, start, count, values.data() + first * row);
                }
            });
        }
        // A variable netCDF-C writes itself, between them and the end.
        const cd::sink::var text = out->add_variable(0, "label", out_type::text, {"x"}, {});
        out->write(text, {0}, {7}, "abcdefg");
        out->finish();
    }

    std::vector<std::string> args = {nc};
    for (const var_case &c : cases)
        args.push_back(c.path);
    const std::string printed = support::python_output("tests/convert/described_values.py", args);
    if (printed.empty())
        GTEST_SKIP() << "Debian's python3 was not found";
    const json got = json::parse(printed);
    const json &root = got["file"];
    EXPECT_EQ(root["dimensions"]["time"], json({{"length", 11}, {"unlimited", true}}));
    EXPECT_EQ(root["variables"]["label"]["values"], json({"a", "b", "c", "d", "e", "f", "g"}));
    for (const var_case &c : cases) {
        const std::string path = variable_path(c);
        const json &d = path.find('/') == std::string::npos ? root["variables"][path]
                                                            : root["groups"]["inner"]["variables"]["nested"];
        EXPECT_EQ(d["chunks"], json(c.layout.chunks)) << path;
        EXPECT_EQ(d["deflate"], c.layout.deflate) << path;
        EXPECT_EQ(d["shuffle"], c.layout.shuffle) << path;
        EXPECT_EQ(d["attributes"]["long_name"], path) << path;
        if (c.type == out_type::i16)
            EXPECT_EQ(d["attributes"]["_FillValue"], fill) << path;
        with_type(c.type, [&](auto t) {
            using T = decltype(t);
            std::size_t n = 1;
            for (std::size_t s : c.sizes)
                n *= s;
            const std::vector<T> want = pattern<T>(n);
            if (path != c.path) {
                long long digest = 0;
                for (std::size_t i = 0; i < n; ++i)
                    digest += static_cast<long long>(want[i]) * static_cast<long long>(i % 251 + 1);
                EXPECT_EQ(got["values"][c.path], digest) << path;
            } else {
                EXPECT_EQ(got["values"][path], nested(want, c.sizes)) << path;
            }
        });
    }
}

} // namespace
