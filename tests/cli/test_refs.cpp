// hdfutil refs: reference manifests that fsspec, zarr and xarray read with
// no HDF4. Fixtures are written with raw HDF4 calls, one dataset per layout
// and per layout Zarr cannot express; what the manifest says is checked
// here, and what a reader gets from it is checked by tests/refs/read_refs.py
// in a process of its own that never loads HDF4, against the arrays pyhdf
// read in another one (tests/refs/pyhdf_arrays.py).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <dfsd.h>
#include <mfhdf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <sys/stat.h>
#include <vector>

#include "run.h"
#include "support.h"

using nlohmann::json;
using clitest::run_result;

namespace {

namespace fs = std::filesystem;

const std::string python = HDFU_PYTHON3;
const std::string refs_dir = HDF_UTILS_SOURCE_DIR "/tests/refs";

run_result hdfutil(const std::vector<std::string> &args) { return clitest::hdfutil(args); }

// A command's exit status and standard output and error together.
struct shell_result {
    int status = -1;
    std::string out;
};

shell_result shell(const std::string &cmd)
{
    shell_result r;
    std::FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return r;
}

std::string q(const std::string &s) { return "'" + s + "'"; }

// The manifest as a document, with every metadata text (.zgroup, .zarray,
// .zattrs) parsed as the JSON it holds.
struct manifest {
    json doc;
    json refs;
    json meta(const std::string &key) const { return json::parse(refs.at(key).get<std::string>()); }
    bool has(const std::string &key) const { return refs.contains(key); }
    json unsupported() const { return meta(".zattrs").at("hdf4_unsupported"); }
};

manifest load(const std::string &path)
{
    manifest m;
    m.doc = json::parse(support::read_file(path));
    m.refs = m.doc.at("refs");
    return m;
}

// What a process without HDF4 reads through the manifest, compared with
// pyhdf's arrays: the report of read_refs.py (arrays compared, datasets
// declared unsupported, xarray's decoding of each `physical` array against
// the library's physical values of that dataset).
json read_back(const std::string &hdf, const std::string &manifest_path,
               const std::vector<std::string> &physical = {},
               const std::map<std::string, std::string> &expect = {}, bool masks = false)
{
    const std::string dir = fs::path(manifest_path).parent_path().string();
    const std::string arrays = manifest_path + ".npz", report = manifest_path + ".report";
    shell_result dump = shell(python + " " + q(refs_dir + "/pyhdf_arrays.py") + " " + q(hdf) + " " + q(arrays));
    EXPECT_EQ(dump.status, 0) << dump.out;
    std::string cmd = python + " " + q(refs_dir + "/read_refs.py") + " " + q(manifest_path) + " " + q(arrays) +
                      " --report " + q(report);
    for (const auto &[key, npy] : expect)
        cmd += " --expect " + q(key + "=" + npy);
    if (masks)
        cmd += " --masks " + q(HDFUTIL_PATH) + " " + q(hdf);
    for (const std::string &key : physical) {
        const std::string values = dir + "/" + key + ".physical.json";
        run_result r = hdfutil({"dump", "--physical", "--json", hdf, key});
        EXPECT_EQ(r.status, 0) << r.err;
        support::write_bytes(values, r.out);
        cmd += " --physical " + q(key + "=" + values);
    }
    shell_result read = shell(cmd);
    EXPECT_EQ(read.status, 0) << read.out;
    if (read.status != 0)
        return json::object();
    return json::parse(support::read_file(report));
}

// Values as a NumPy .npy file (format 1.0), in this machine's byte order,
// which the test asserts is little-endian.
template <class T>
void write_npy(const std::string &path, const char *descr, const std::vector<int32> &shape, const std::vector<T> &v)
{
    const std::uint16_t probe = 1;
    ASSERT_EQ(*reinterpret_cast<const unsigned char *>(&probe), 1) << "a big-endian machine";
    std::string dims;
    for (int32 d : shape)
        dims += std::to_string(d) + ", ";
    std::string header = std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (" + dims + "), }";
    while ((10 + header.size() + 1) % 64 != 0)
        header += ' ';
    header += '\n';
    std::string bytes = "\x93NUMPY\x01";
    bytes += '\0';
    bytes += static_cast<char>(header.size() & 0xFF);
    bytes += static_cast<char>(header.size() >> 8);
    bytes += header;
    bytes.append(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
    support::write_bytes(path, bytes);
}

// ---- fixtures, written with raw HDF4 ----------------------------------------

int32 create(int32 sd, const char *name, int32 nt, std::vector<int32> dims)
{
    const int32 sds = SDcreate(sd, name, nt, static_cast<int32>(dims.size()), dims.data());
    EXPECT_NE(sds, support::hdf_fail) << name;
    return sds;
}

void write_all(int32 sds, const std::vector<int32> &dims, const void *data)
{
    std::vector<int32> start(dims.size(), 0);
    EXPECT_EQ(SDwritedata(sds, start.data(), nullptr, const_cast<int32 *>(dims.data()), const_cast<void *>(data)), 0);
}

template <class T> std::vector<T> ramp(std::size_t n, T step = T(1))
{
    std::vector<T> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<T>(static_cast<T>(i % 30011) * step);
    return v;
}

void chunked(int32 sds, std::vector<int32> lengths, comp_coder_t coder = COMP_CODE_NONE, int level = 0)
{
    HDF_CHUNK_DEF def;
    std::memset(&def, 0, sizeof def);
    for (std::size_t i = 0; i < lengths.size(); ++i)
        def.comp.chunk_lengths[i] = lengths[i];
    def.comp.comp_type = coder;
    if (coder == COMP_CODE_DEFLATE)
        def.comp.cinfo.deflate.level = level;
    if (coder == COMP_CODE_SKPHUFF)
        def.comp.cinfo.skphuff.skp_size = 2;
    EXPECT_EQ(SDsetchunk(sds, def, coder == COMP_CODE_NONE ? HDF_CHUNK : HDF_CHUNK | HDF_COMP), 0);
}

void compressed(int32 sds, comp_coder_t coder, int level = 6)
{
    comp_info c;
    std::memset(&c, 0, sizeof c);
    if (coder == COMP_CODE_DEFLATE)
        c.deflate.level = level;
    if (coder == COMP_CODE_SKPHUFF)
        c.skphuff.skp_size = 2;
    EXPECT_EQ(SDsetcompress(sds, coder, &c), 0);
}

// An unlimited int16 [rows, 5] dataset appended 3 rows at a time, the file
// closed between appends so that each append after the first is a linked
// block of `block` bytes of its own.
void append_linked(const std::string &path, const char *name, int32 block, int appends)
{
    std::vector<int16> v = ramp<int16>(static_cast<std::size_t>(appends) * 15);
    for (int w = 0; w < appends; ++w) {
        const int32 sd = SDstart(path.c_str(), DFACC_RDWR);
        ASSERT_NE(sd, support::hdf_fail);
        int32 sds = w == 0 ? create(sd, name, DFNT_INT16, {SD_UNLIMITED, 5}) : SDselect(sd, SDnametoindex(sd, name));
        if (w == 0)
            EXPECT_EQ(SDsetblocksize(sds, block), 0);
        int32 start[2] = {w * 3, 0}, edge[2] = {3, 5};
        EXPECT_EQ(SDwritedata(sds, start, nullptr, edge, v.data() + w * 15), 0);
        SDendaccess(sds);
        // Another element after it, so that the next append cannot grow it in place.
        const std::string other = std::string(name) + "_after_" + std::to_string(w);
        int32 o = create(sd, other.c_str(), DFNT_INT16, {8});
        write_all(o, {8}, v.data());
        SDendaccess(o);
        SDend(sd);
    }
}

// Every layout a manifest expresses, each dataset with the layout in its name.
void write_layouts(const std::string &path)
{
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, support::hdf_fail);
    {   // 17.6 MB of whole rows: cut into chunks of rows that divide the rows evenly.
        int32 s = create(sd, "contiguous_big", DFNT_FLOAT32, {1100, 4096});
        write_all(s, {1100, 4096}, ramp<float32>(1100u * 4096, 0.5f).data());
        SDendaccess(s);
    }
    {   // 1031 rows, a prime: chunks of 256 rows, the last one reaching past the data.
        int32 s = create(sd, "contiguous_ragged", DFNT_INT16, {1031, 8192});
        write_all(s, {1031, 8192}, ramp<int16>(1031u * 8192).data());
        SDendaccess(s);
    }
    {
        int32 s = create(sd, "deflated", DFNT_INT32, {300, 200});
        compressed(s, COMP_CODE_DEFLATE, 5);
        write_all(s, {300, 200}, ramp<int32>(300u * 200, 7).data());
        SDendaccess(s);
    }
    {   // Chunks of 10 x 10, four of twelve written, with a fill value.
        int32 s = create(sd, "chunked_sparse", DFNT_INT16, {40, 30});
        int16 fill = -7;
        EXPECT_EQ(SDsetfillvalue(s, &fill), 0);
        chunked(s, {10, 10});
        const std::vector<int16> v = ramp<int16>(300);
        for (auto [r, c] : {std::pair{0, 0}, {0, 1}, {0, 2}, {3, 2}}) {
            int32 start[2] = {r * 10, c * 10}, edge[2] = {10, 10};
            EXPECT_EQ(SDwritedata(s, start, nullptr, edge, const_cast<int16 *>(v.data())), 0);
        }
        SDendaccess(s);
    }
    {   // Deflated chunks with edges past the array, two of six written, no fill value.
        int32 s = create(sd, "chunked_deflated", DFNT_FLOAT64, {25, 16});
        chunked(s, {10, 8}, COMP_CODE_DEFLATE, 6);
        const std::vector<float64> v = ramp<float64>(80, 0.25);
        int32 start[2] = {0, 8}, edge[2] = {10, 8};
        EXPECT_EQ(SDwritedata(s, start, nullptr, edge, const_cast<float64 *>(v.data())), 0);
        int32 start2[2] = {20, 0}, edge2[2] = {5, 8};
        EXPECT_EQ(SDwritedata(s, start2, nullptr, edge2, const_cast<float64 *>(v.data())), 0);
        SDendaccess(s);
    }
    {
        int32 s = create(sd, "little_float", DFNT_LFLOAT32, {7, 5});
        write_all(s, {7, 5}, ramp<float32>(35, -1.25f).data());
        SDendaccess(s);
        s = create(sd, "little_short", DFNT_LINT16, {6});
        write_all(s, {6}, ramp<int16>(6, -300).data());
        SDendaccess(s);
    }
    {
        int32 s = create(sd, "text", DFNT_CHAR8, {4, 6});
        const char text[] = "abcdefghij\xff\x01klmnopqrstuvwx";
        write_all(s, {4, 6}, text);
        SDendaccess(s);
    }
    {   // Never written and no fill value: HDF4's default of the type.
        int32 s = create(sd, "never_written", DFNT_UINT16, {50, 20});
        SDendaccess(s);
        // Sizes for each way the inline chunk's stream ends: too short to
        // copy (stored), a copy of 2 bytes left over, of 4 bytes left over.
        SDendaccess(create(sd, "never_short", DFNT_INT8, {2}));
        s = create(sd, "never_split", DFNT_INT16, {131});
        int16 five = 5;
        EXPECT_EQ(SDsetfillvalue(s, &five), 0);
        SDendaccess(s);
        SDendaccess(create(sd, "never_words", DFNT_INT32, {131}));
        // A chunk of many 64 KiB pieces of the pattern, and a part of one.
        s = create(sd, "never_large", DFNT_FLOAT32, {300, 1000});
        float32 fill = 2.5f;
        EXPECT_EQ(SDsetfillvalue(s, &fill), 0);
        SDendaccess(s);
    }
    EXPECT_EQ(SDend(sd), 0);
    append_linked(path, "linked_rows", 60, 4); // blocks of 6 whole rows
}

// What Zarr cannot express, with the words its reason must hold.
struct unsupported_case {
    const char *name;
    const char *reason;
};
const unsupported_case unsupported_cases[] = {
    {"rle", "compressed with RLE, which no Zarr codec decodes"},
    {"skipping_huffman", "compressed with skipping Huffman"},
    {"nbit", "compressed with N-bit"},
    {"chunked_huffman", "compressed with skipping Huffman"},
    {"szip", "compressed with SZIP"},
    {"external", "its values are kept in the external file \""},
    {"linked_misaligned", "linked blocks that do not fall on chunk boundaries"},
};

void write_unsupported(const std::string &path, const std::string &external)
{
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, support::hdf_fail);
    const std::vector<int16> v = ramp<int16>(400);
    for (auto [name, coder] : {std::pair{"rle", COMP_CODE_RLE}, {"skipping_huffman", COMP_CODE_SKPHUFF},
                               {"szip", COMP_CODE_DEFLATE}}) {
        int32 s = create(sd, name, DFNT_INT16, {20, 20});
        compressed(s, coder);
        write_all(s, {20, 20}, v.data());
        SDendaccess(s);
    }
    int32 s = create(sd, "nbit", DFNT_INT16, {20, 20});
    EXPECT_NE(SDsetnbitdataset(s, 11, 12, 0, 0), support::hdf_fail);
    write_all(s, {20, 20}, v.data());
    SDendaccess(s);
    s = create(sd, "chunked_huffman", DFNT_INT16, {20, 20});
    chunked(s, {10, 10}, COMP_CODE_SKPHUFF);
    write_all(s, {20, 20}, v.data());
    SDendaccess(s);
    s = create(sd, "external", DFNT_INT16, {20});
    EXPECT_EQ(SDsetexternalfile(s, external.c_str(), 16), 0);
    write_all(s, {20}, v.data());
    SDendaccess(s);
    s = create(sd, "plain", DFNT_INT16, {20});
    write_all(s, {20}, v.data());
    SDendaccess(s);
    EXPECT_EQ(SDend(sd), 0);
    append_linked(path, "linked_misaligned", 7, 3); // 7-byte blocks: rows of 10 bytes straddle them

    // The compressed element's header names its coder after 12 bytes
    // (special tag, version, length, ref, model): this HDF4 has no SZIP
    // encoder, so a deflated dataset is made to say SZIP.
    std::string bytes = support::read_file(path);
    int patched = 0;
    for (const auto &d : support::descriptors(bytes))
        if (d.tag == (DFTAG_SD | 0x4000) && support::get_be(bytes, d.offset + 12, 2) == unsigned(COMP_CODE_DEFLATE)) {
            support::set_be(bytes, d.offset + 12, 2, COMP_CODE_SZIP);
            ++patched;
        }
    ASSERT_EQ(patched, 1);
    support::write_bytes(path, bytes);
}

#define SKIP_WITHOUT_PYTHON()                                                                        \
    do {                                                                                             \
        if (python.empty())                                                                          \
            GTEST_SKIP() << "Debian's python3 (with pyhdf, zarr, fsspec, xarray) was not found";      \
    } while (0)

class Refs : public ::testing::Test {
protected:
    support::temp_dir dir;
};

} // namespace

TEST_F(Refs, EveryLayoutReadsBackBitForBitWithoutHdf4)
{
    SKIP_WITHOUT_PYTHON();
    const std::string hdf = dir.file("layouts.hdf"), out = dir.file("layouts.json");
    write_layouts(hdf);
    run_result r = hdfutil({"refs", hdf, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const manifest m = load(out);
    EXPECT_EQ(m.doc.at("version"), 1);
    EXPECT_EQ(m.meta(".zgroup"), (json{{"zarr_format", 2}}));
    EXPECT_EQ(m.unsupported(), json::object());

    struct want {
        const char *key;
        const char *dtype;
        std::vector<int> chunks;
        json compressor;
        json fill;
        std::size_t refs; // chunks given as ranges of the file
    };
    const json zlib5 = {{"id", "zlib"}, {"level", 5}}, zlib6 = {{"id", "zlib"}, {"level", 6}},
               zlib9 = {{"id", "zlib"}, {"level", 9}};
    const want cases[] = {
        {"contiguous_big", ">f4", {275, 4096}, nullptr, nullptr, 4},
        {"deflated", ">i4", {300, 200}, zlib5, nullptr, 1},
        {"chunked_sparse", ">i2", {10, 10}, nullptr, -7, 4},
        {"chunked_deflated", ">f8", {10, 8}, zlib6, nullptr, 2},
        {"little_float", "<f4", {7, 5}, nullptr, nullptr, 1},
        {"little_short", "<i2", {6}, nullptr, nullptr, 1},
        {"text", "|S1", {4, 6}, nullptr, nullptr, 1},
        {"never_written", ">u2", {50, 20}, zlib9, nullptr, 0},
        {"never_short", "|i1", {2}, zlib9, nullptr, 0},
        {"never_split", ">i2", {131}, zlib9, 5, 0},
        {"never_words", ">i4", {131}, zlib9, nullptr, 0},
        {"never_large", ">f4", {300, 1000}, zlib9, 2.5, 0},
        {"linked_rows", ">i2", {6, 5}, nullptr, nullptr, 2},
    };
    const auto file_size = static_cast<std::int64_t>(fs::file_size(hdf));
    const std::string url = "layouts.hdf"; // beside the manifest
    for (const want &w : cases) {
        SCOPED_TRACE(w.key);
        const std::string key = w.key;
        ASSERT_TRUE(m.has(key + "/.zarray"));
        const json z = m.meta(key + "/.zarray");
        EXPECT_EQ(z.at("dtype"), w.dtype);
        EXPECT_EQ(z.at("chunks"), json(w.chunks));
        EXPECT_EQ(z.at("compressor"), w.compressor);
        EXPECT_EQ(z.at("fill_value"), w.fill);
        EXPECT_EQ(z.at("zarr_format"), 2);
        std::size_t ranges = 0, inline_chunks = 0;
        for (const auto &[k, v] : m.refs.items()) {
            if (k.rfind(key + "/", 0) != 0 || k.find("/.z") != std::string::npos)
                continue;
            if (v.is_string()) {
                EXPECT_EQ(v.get<std::string>().rfind("base64:", 0), 0u) << k;
                ++inline_chunks;
                continue;
            }
            ++ranges;
            ASSERT_EQ(v.size(), 3u) << k;
            EXPECT_EQ(v[0], url) << k;
            EXPECT_LE(v[1].get<std::int64_t>() + v[2].get<std::int64_t>(), file_size) << k;
        }
        EXPECT_EQ(ranges, w.refs);
        // Every chunk of the grid is there: the others inline.
        std::size_t grid = 1;
        for (std::size_t i = 0; i < w.chunks.size(); ++i)
            grid *= static_cast<std::size_t>((z.at("shape")[i].get<int>() + w.chunks[i] - 1) / w.chunks[i]);
        EXPECT_EQ(ranges + inline_chunks, grid);
    }
    // 1031 rows, a prime, are cut near 4 MiB all the same: the last chunk
    // is given its full length, reaching past the values into what the
    // file holds after them.
    const json ragged = m.meta("contiguous_ragged/.zarray");
    const int rows = ragged.at("chunks")[0];
    EXPECT_EQ(ragged.at("chunks")[1], 8192);
    EXPECT_GE(rows * 8192 * 2, 1 << 20);
    EXPECT_LE(rows * 8192 * 2, 16 << 20);
    EXPECT_NE(1031 % rows, 0);
    const int pieces = (1031 + rows - 1) / rows;
    for (int i = 0; i < pieces; ++i) {
        const json c = m.refs.at("contiguous_ragged/" + std::to_string(i) + ".0");
        EXPECT_EQ(c[2], rows * 8192 * 2) << i;
        EXPECT_LE(c[1].get<std::int64_t>() + c[2].get<std::int64_t>(), file_size) << i;
    }
    EXPECT_FALSE(m.has("contiguous_ragged/" + std::to_string(pieces) + ".0"));

    // pyhdf reads no little-endian type: those are compared with the values
    // written, which HDF4 itself reads back.
    std::map<std::string, std::string> expect;
    {
        const int32 sd = SDstart(hdf.c_str(), DFACC_READ);
        ASSERT_NE(sd, support::hdf_fail);
        support::raw_sds f(sd, "little_float"), h(sd, "little_short");
        std::vector<float32> fv(35);
        std::vector<int16> hv(6);
        int32 start[2] = {0, 0}, fe[2] = {7, 5}, he[1] = {6};
        EXPECT_EQ(SDreaddata(f.id, start, nullptr, fe, fv.data()), 0);
        EXPECT_EQ(SDreaddata(h.id, start, nullptr, he, hv.data()), 0);
        EXPECT_EQ(fv, ramp<float32>(35, -1.25f));
        EXPECT_EQ(hv, ramp<int16>(6, -300));
        SDend(sd);
        write_npy(dir.file("little_float.npy"), "<f4", {7, 5}, fv);
        write_npy(dir.file("little_short.npy"), "<i2", {6}, hv);
        expect = {{"little_float", dir.file("little_float.npy")}, {"little_short", dir.file("little_short.npy")}};
    }
    const json report = read_back(hdf, out, {}, expect);
    // The table, the ragged cut and the four datasets written between the appends.
    EXPECT_EQ(report.at("compared").size(), std::size(cases) + 1 + 4) << report.at("compared");
    EXPECT_EQ(report.at("unsupported"), json::object());
}

TEST_F(Refs, WhatZarrCannotExpressIsListedWithItsReasonAndLeftOut)
{
    SKIP_WITHOUT_PYTHON();
    const std::string hdf = dir.file("unsupported.hdf"), out = dir.file("unsupported.json");
    write_unsupported(hdf, dir.file("values.dat"));
    run_result r = hdfutil({"refs", hdf, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const manifest m = load(out);
    const json listed = m.unsupported();
    for (const unsupported_case &c : unsupported_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(listed.contains(c.name)) << listed.dump();
        EXPECT_NE(listed.at(c.name).get<std::string>().find(c.reason), std::string::npos) << listed.at(c.name);
        for (const auto &[k, v] : m.refs.items())
            EXPECT_NE(k.rfind(std::string(c.name) + "/", 0), 0u) << k;
    }
    EXPECT_EQ(listed.size(), std::size(unsupported_cases));
    const json report = read_back(hdf, out);
    // plain, and the datasets written after each append of the linked one.
    EXPECT_EQ(report.at("compared"), (json{"linked_misaligned_after_0", "linked_misaligned_after_1",
                                           "linked_misaligned_after_2", "plain"}));

    // Named, an unsupported dataset is left out with a warning.
    r = hdfutil({"refs", hdf, "rle", "plain"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: dataset rle is left out of the manifest: compressed with RLE"), std::string::npos)
        << r.err;
    const json named = json::parse(r.out).at("refs");
    EXPECT_TRUE(named.contains("plain/.zarray"));
    EXPECT_FALSE(named.contains("nbit/.zarray"));
}

TEST_F(Refs, CalibrationAndMasksDecodeToThePhysicalValuesInXarray)
{
    SKIP_WITHOUT_PYTHON();
    const std::string hdf = dir.file("calibrated.hdf"), out = dir.file("calibrated.json");
    {
        int32 sd = SDstart(hdf.c_str(), DFACC_CREATE);
        ASSERT_NE(sd, support::hdf_fail);
        // HDF4's rule with an offset and a fill value.
        int32 s = create(sd, "counts", DFNT_INT16, {30, 40});
        EXPECT_EQ(SDsetcal(s, 0.01, 0.0, 300.0, 0.0, DFNT_FLOAT32), 0);
        int16 fill = -1;
        EXPECT_EQ(SDsetfillvalue(s, &fill), 0);
        std::vector<int16> v = ramp<int16>(1200, 3);
        v[5] = -1;
        write_all(s, {30, 40}, v.data());
        SDendaccess(s);
        // A one-byte type with a valid range, which xarray does not apply.
        s = create(sd, "index", DFNT_UINT8, {16, 16});
        EXPECT_EQ(SDsetcal(s, 0.008, 0.0, 128.0, 0.0, DFNT_UINT8), 0);
        const uint8 lo = 3, hi = 253;
        EXPECT_EQ(SDsetattr(s, "valid_min", DFNT_UINT8, 1, &lo), 0);
        EXPECT_EQ(SDsetattr(s, "valid_max", DFNT_UINT8, 1, &hi), 0);
        write_all(s, {16, 16}, ramp<uint8>(256).data());
        SDendaccess(s);
        // A reversed valid range (MODIS's bit-flag fields): no range, and the
        // calibration applies.
        s = create(sd, "flags", DFNT_INT8, {10});
        const int8 range[2] = {0, -1};
        EXPECT_EQ(SDsetattr(s, "valid_range", DFNT_INT8, 2, range), 0);
        const float64 one = 1.0;
        EXPECT_EQ(SDsetattr(s, "scale_factor", DFNT_FLOAT64, 1, &one), 0);
        write_all(s, {10}, ramp<int8>(10).data());
        SDendaccess(s);
        // Time in the units HDF4 products write, which xarray cannot parse.
        s = create(sd, "time", DFNT_FLOAT64, {4});
        const char units[] = "Seconds since 1993-1-1 00:00:00.0 0";
        EXPECT_EQ(SDsetattr(s, "units", DFNT_CHAR8, static_cast<int32>(sizeof units - 1), units), 0);
        write_all(s, {4}, ramp<float64>(4, 7.0e8).data());
        SDendaccess(s);
        EXPECT_EQ(SDend(sd), 0);
    }
    run_result r = hdfutil({"refs", hdf, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const manifest m = load(out);
    const json counts = m.meta("counts/.zattrs");
    EXPECT_EQ(counts.at("scale_factor"), 0.01);
    EXPECT_DOUBLE_EQ(counts.at("add_offset").get<double>(), -3.0);
    EXPECT_EQ(counts.at("hdf4_add_offset"), 300.0);
    EXPECT_EQ(counts.at("_FillValue"), -1);
    EXPECT_EQ(counts.at("_ARRAY_DIMENSIONS"), (json{"fakeDim0", "fakeDim1"}));
    const json index = m.meta("index/.zattrs");
    std::vector<int> outside = {0, 1, 2, 254, 255};
    EXPECT_EQ(index.at("missing_value"), json(outside));
    const json flags = m.meta("flags/.zattrs");
    EXPECT_EQ(flags.at("scale_factor"), 1.0) << flags;
    EXPECT_FALSE(flags.contains("hdf4_scale_factor")) << flags;
    EXPECT_NE(flags.at("hdf4_calibration_problem").get<std::string>().find("reversed"), std::string::npos) << flags;
    // Set aside, the range is no valid_range a CF reader would apply.
    EXPECT_FALSE(flags.contains("valid_range")) << flags;
    EXPECT_EQ(flags.at("hdf4_valid_range"), (json{0, -1})) << flags;
    const json time = m.meta("time/.zattrs");
    EXPECT_EQ(time.at("units"), "Seconds since 1993-01-01 00:00:00.0");
    EXPECT_EQ(time.at("hdf4_units"), "Seconds since 1993-1-1 00:00:00.0 0");

    const json report = read_back(hdf, out, {"counts", "index"});
    ASSERT_EQ(report.at("physical").size(), 2u);
    for (const json &p : report.at("physical"))
        EXPECT_GT(p.at("masked"), 0) << p;
}

// What xarray's default decoding makes of the manifest: each variable's
// dimensions and, for each dimension that has a coordinate, its values.
json xarray_coordinates(const std::string &manifest_path)
{
    const std::string script =
        "import json, sys, fsspec, xarray as xr\n"
        "ds = xr.open_dataset(fsspec.filesystem('reference', fo=sys.argv[1]).get_mapper(''), engine='zarr',"
        " consolidated=False)\n"
        "print(json.dumps({k: {'dims': list(v.dims), 'coords': {d: ds[d].values.tolist() for d in v.dims"
        " if d in ds.coords}} for k, v in ds.data_vars.items()}))\n";
    const std::string path = manifest_path + ".coords.py";
    support::write_bytes(path, script);
    // The manifest's urls are relative to its directory.
    shell_result r = shell("cd " + q(fs::path(manifest_path).parent_path().string()) + " && " + python + " " + q(path) +
                           " " + q(manifest_path));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.status == 0 ? json::parse(r.out) : json::object();
}

TEST_F(Refs, DimensionScalesAreTheirOwnValuesAndUnwrittenOnesNoCoordinate)
{
    SKIP_WITHOUT_PYTHON();
    // Through DFSD, as HDF 3.3 wrote: the scales of a data set share one
    // element behind a flag byte per dimension. A float32 data set with both
    // scales, an int16 one with the scales of its first and last dimension
    // only, and one with none.
    const std::string hdf = dir.file("dfsd.hdf"), out = dir.file("dfsd.json");
    const std::vector<float32> lat = {-90, -70, -50}, lon = {0.5f, 1.5f, 2.5f, 3.5f};
    const std::vector<int16> levels = {1000, 850}, bands = {7, 8, 9, 10, 11};
    {
        int32 dims[2] = {3, 4};
        ASSERT_EQ(DFSDsetdims(2, dims), 0);
        ASSERT_EQ(DFSDsetNT(DFNT_FLOAT32), 0);
        ASSERT_EQ(DFSDsetdimscale(1, 3, const_cast<float32 *>(lat.data())), 0);
        ASSERT_EQ(DFSDsetdimscale(2, 4, const_cast<float32 *>(lon.data())), 0);
        ASSERT_EQ(DFSDadddata(hdf.c_str(), 2, dims, ramp<float32>(12, 0.5f).data()), 0);
        ASSERT_EQ(DFSDclear(), 0);
        int32 dims3[3] = {2, 6, 5};
        ASSERT_EQ(DFSDsetdims(3, dims3), 0);
        ASSERT_EQ(DFSDsetNT(DFNT_INT16), 0);
        ASSERT_EQ(DFSDsetdimscale(1, 2, const_cast<int16 *>(levels.data())), 0);
        ASSERT_EQ(DFSDsetdimscale(3, 5, const_cast<int16 *>(bands.data())), 0);
        ASSERT_EQ(DFSDadddata(hdf.c_str(), 3, dims3, ramp<int16>(60).data()), 0);
        ASSERT_EQ(DFSDclear(), 0);
        int32 dims2[2] = {4, 2};
        ASSERT_EQ(DFSDsetdims(2, dims2), 0);
        ASSERT_EQ(DFSDsetNT(DFNT_UINT8), 0);
        ASSERT_EQ(DFSDadddata(hdf.c_str(), 2, dims2, ramp<uint8>(8).data()), 0);
        ASSERT_EQ(DFSDclear(), 0);
    }
    run_result r = hdfutil({"refs", hdf, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const manifest m = load(out);
    EXPECT_EQ(m.unsupported(), json::object());
    // HDF4 names the dimensions fakeDim0 on in the order of the data sets.
    const std::map<std::string, std::string> scales = {
        {"fakeDim0", "lat"}, {"fakeDim1", "lon"}, {"fakeDim2", "levels"}, {"fakeDim4", "bands"}};
    std::map<std::string, std::string> expect;
    write_npy(dir.file("lat.npy"), "<f4", {3}, lat);
    write_npy(dir.file("lon.npy"), "<f4", {4}, lon);
    write_npy(dir.file("levels.npy"), "<i2", {2}, levels);
    write_npy(dir.file("bands.npy"), "<i2", {5}, bands);
    for (const auto &[dim, file] : scales)
        expect[dim] = dir.file(file + ".npy");
    const json report = read_back(hdf, out, {}, expect);
    EXPECT_EQ(report.at("compared"),
              (json{"Data-Set-2", "Data-Set-3", "Data-Set-4", "fakeDim0", "fakeDim1", "fakeDim2", "fakeDim4"}));
    // The dimensions given no scale have no array.
    for (const char *none : {"fakeDim3", "fakeDim5", "fakeDim6"})
        EXPECT_FALSE(m.has(std::string(none) + "/.zarray")) << none;

    const json coords = xarray_coordinates(out);
    EXPECT_EQ(coords.at("Data-Set-2").at("coords"),
              (json{{"fakeDim0", {-90.0, -70.0, -50.0}}, {"fakeDim1", {0.5, 1.5, 2.5, 3.5}}}));
    EXPECT_EQ(coords.at("Data-Set-3").at("dims"), (json{"fakeDim2", "fakeDim3", "fakeDim4"}));
    EXPECT_EQ(coords.at("Data-Set-3").at("coords"),
              (json{{"fakeDim2", {1000, 850}}, {"fakeDim4", {7, 8, 9, 10, 11}}}));
    EXPECT_EQ(coords.at("Data-Set-4").at("coords"), json::object());

    // SD's own: a dimension named and described but given no scale has a
    // coordinate variable never written, which is no array either.
    const std::string sdfile = dir.file("sd_dims.hdf"), sdout = dir.file("sd_dims.json");
    {
        int32 sd = SDstart(sdfile.c_str(), DFACC_CREATE);
        ASSERT_NE(sd, support::hdf_fail);
        int32 s = create(sd, "grid", DFNT_INT16, {4, 3});
        write_all(s, {4, 3}, ramp<int16>(12).data());
        const int32 rows = SDgetdimid(s, 0), cols = SDgetdimid(s, 1);
        EXPECT_EQ(SDsetdimname(rows, "rows"), 0);
        EXPECT_EQ(SDsetdimstrs(rows, "row number", "1", nullptr), 0);
        EXPECT_EQ(SDsetdimname(cols, "cols"), 0);
        const int32 at[3] = {10, 20, 30};
        EXPECT_EQ(SDsetdimscale(cols, 3, DFNT_INT32, const_cast<int32 *>(at)), 0);
        SDendaccess(s);
        EXPECT_EQ(SDend(sd), 0);
    }
    r = hdfutil({"refs", sdfile, "-o", sdout});
    ASSERT_EQ(r.status, 0) << r.err;
    const manifest sm = load(sdout);
    EXPECT_FALSE(sm.has("rows/.zarray"));
    EXPECT_TRUE(sm.has("cols/.zarray"));
    EXPECT_EQ(xarray_coordinates(sdout).at("grid").at("coords"), (json{{"cols", {10, 20, 30}}}));
    // Named, it is left out with a warning.
    r = hdfutil({"refs", sdfile, "rows", "grid"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: dataset rows is left out of the manifest: it is the coordinate variable of a "
                         "dimension given no scale"),
              std::string::npos)
        << r.err;
}

// A dataset of T [4, 60] whose values run from below `lo` to above `hi`
// (its valid range), some of them the fill value, and, when `missing`
// is given, missing_value.
template <class T>
void masked_dataset(int32 sd, const char *name, int32 nt, T lo, T hi, T fill, std::optional<T> missing = {})
{
    const int32 s = create(sd, name, nt, {4, 60});
    EXPECT_EQ(SDsetrange(s, &hi, &lo), 0);
    EXPECT_EQ(SDsetfillvalue(s, &fill), 0);
    if (missing)
        EXPECT_EQ(SDsetattr(s, "missing_value", nt, 1, &*missing), 0);
    std::vector<T> v(240);
    const double step = (static_cast<double>(hi) - static_cast<double>(lo)) / 200.0;
    // Values beyond an integer type wrap into it, as a writer's unchecked
    // conversion leaves them (through a 64-bit integer: a double beyond the
    // type converts to it undefined, and GCC and clang make different values).
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double x = static_cast<double>(lo) + (static_cast<double>(i) - 20.0) * step;
        if constexpr (std::is_integral_v<T>)
            v[i] = static_cast<T>(static_cast<long long>(x));
        else
            v[i] = static_cast<T>(x);
    }
    v[7] = v[100] = fill;
    if (missing)
        v[3] = *missing;
    write_all(s, {4, 60}, v.data());
    SDendaccess(s);
}

TEST_F(Refs, XarrayMasksWhatStatsMasksForEveryType)
{
    SKIP_WITHOUT_PYTHON();
    const std::string hdf = dir.file("masks.hdf"), out = dir.file("masks.json");
    {
        int32 sd = SDstart(hdf.c_str(), DFACC_CREATE);
        ASSERT_NE(sd, support::hdf_fail);
        masked_dataset<int8>(sd, "i8", DFNT_INT8, -100, 100, -127);
        masked_dataset<uint8>(sd, "u8", DFNT_UINT8, 20, 220, 255, uint8{0});
        masked_dataset<int16>(sd, "i16", DFNT_INT16, -10000, 10000, -32767);
        masked_dataset<uint16>(sd, "u16", DFNT_UINT16, 1000, 60000, 65535, uint16{0});
        masked_dataset<int32>(sd, "i32", DFNT_INT32, -1000000, 1000000, -999);
        masked_dataset<uint32>(sd, "u32", DFNT_UINT32, 100000, 4000000000u, 0);
        masked_dataset<float32>(sd, "f32", DFNT_FLOAT32, -50.0f, 50.0f, -9999.0f);
        masked_dataset<float64>(sd, "f64", DFNT_FLOAT64, 0.0, 1.0e6, -1.0e30, -2.0);
        // Every value outside the range is the fill value (the others wrap
        // into it): nothing is added.
        masked_dataset<int16>(sd, "in_range", DFNT_INT16, -32767, 32767, -32767);
        EXPECT_EQ(SDend(sd), 0);
    }
    run_result r = hdfutil({"refs", hdf, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const manifest m = load(out);
    // The values outside the range, each once, with the dataset's own missing value.
    const json u16 = m.meta("u16/.zattrs");
    EXPECT_EQ(u16.at("hdf4_missing_value"), 0);
    ASSERT_TRUE(u16.at("missing_value").is_array()) << u16;
    EXPECT_EQ(u16.at("missing_value")[0], 0);
    EXPECT_EQ(u16.at("missing_value").size(), 1u + 18u + 19u) << u16; // rows 3 and 7 hold missing and fill
    EXPECT_EQ(u16.at("valid_range"), (json{1000, 60000}));
    EXPECT_FALSE(m.meta("in_range/.zattrs").contains("missing_value"));

    const json report = read_back(hdf, out, {}, {}, true);
    ASSERT_EQ(report.at("masks").size(), 9u) << report.at("masks");
    for (const json &c : report.at("masks"))
        EXPECT_GE(c.at("masked"), 2) << c;
}

TEST_F(Refs, StorageInformationTheFileContradictsIsRefused)
{
    const std::string hdf = dir.file("damaged.hdf"), out = dir.file("damaged.json");
    {
        int32 sd = SDstart(hdf.c_str(), DFACC_CREATE);
        ASSERT_NE(sd, support::hdf_fail);
        int32 s = create(sd, "values", DFNT_INT32, {64});
        write_all(s, {64}, ramp<int32>(64).data());
        SDendaccess(s);
        EXPECT_EQ(SDend(sd), 0);
    }
    // The data descriptor of the values (tag 702) is made to point past the
    // end of the file.
    std::string bytes = support::read_file(hdf);
    const support::descriptor d = support::only(bytes, DFTAG_SD);
    ASSERT_EQ(d.length, 256u);
    support::set_be(bytes, d.at + 4, 4, static_cast<unsigned>(bytes.size() + 1000));
    support::write_bytes(hdf, bytes);

    run_result r = hdfutil({"refs", hdf, "-o", out});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the storage information of dataset values of " + hdf +
                         " contradicts the file: a block of 256 bytes at offset " +
                         std::to_string(bytes.size() + 1000) + " ends past the end of the file (" +
                         std::to_string(bytes.size()) + " bytes)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
    for (const auto &e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();
    r = hdfutil({"refs", hdf});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");

    // A stored rank beyond HDF4's bound is listed, and the rest written.
    const std::string deep = dir.file("deep.hdf");
    {
        int32 sd = SDstart(deep.c_str(), DFACC_CREATE);
        ASSERT_NE(sd, support::hdf_fail);
        int32 s = create(sd, "fine", DFNT_INT32, {4});
        write_all(s, {4}, ramp<int32>(4).data());
        SDendaccess(s);
        EXPECT_EQ(SDend(sd), 0);
    }
    ASSERT_TRUE(support::add_rank_beyond_max(deep, "deep", 1));
    r = hdfutil({"refs", deep, "-o", dir.file("deep.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const manifest m = load(dir.file("deep.json"));
    EXPECT_EQ(m.unsupported(), (json{{"deep", "its rank is beyond the 32 dimensions HDF4 supports"}}));
    EXPECT_TRUE(m.has("fine/0"));
}

TEST_F(Refs, WhatAFileClaimsIsBoundedByTheManifestCeiling)
{
    // A chunk grid a small file can claim: an entry for each of its chunks
    // would take the manifest past its ceiling (256 MiB for a file this
    // small). Counts that overflow are in test_byte_ranges.cpp: HDF4 itself
    // runs out of memory making them.
    const std::string hdf = dir.file("claims.hdf"), out = dir.file("claims.json");
    {
        int32 sd = SDstart(hdf.c_str(), DFACC_CREATE);
        ASSERT_NE(sd, support::hdf_fail);
        int32 s = create(sd, "many_chunks", DFNT_INT16, {3000, 3000});
        chunked(s, {1, 1});
        SDendaccess(s);
        s = create(sd, "fine", DFNT_INT32, {4});
        write_all(s, {4}, ramp<int32>(4).data());
        SDendaccess(s);
        EXPECT_EQ(SDend(sd), 0);
    }
    run_result r = hdfutil({"refs", hdf, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const manifest m = load(out);
    EXPECT_EQ(m.unsupported(),
              (json{{"many_chunks", "its 9000000 chunks would take the manifest past its ceiling of 268435456 bytes "
                                    "(the larger of 268435456 and the file's size)"}}));
    EXPECT_TRUE(m.has("fine/0"));
    EXPECT_FALSE(m.has("many_chunks/.zarray"));
}

TEST_F(Refs, KeysUrlsAndWhereTheManifestGoes)
{
    const std::string hdf = dir.file("names.hdf");
    {
        int32 sd = SDstart(hdf.c_str(), DFACC_CREATE);
        ASSERT_NE(sd, support::hdf_fail);
        for (const char *name : {"dup", "dup", "a/b", "plain"}) {
            int32 s = create(sd, name, DFNT_INT16, {4});
            write_all(s, {4}, ramp<int16>(4).data());
            SDendaccess(s);
        }
        EXPECT_EQ(SDend(sd), 0);
    }
    fs::create_directories(dir.file("sub/deeper"));
    run_result r = hdfutil({"refs", hdf, "-o", dir.file("sub/deeper/m.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    manifest m = load(dir.file("sub/deeper/m.json"));
    // The first of a name keeps it (as NAME selects it); the others, and a
    // name that cannot be a key, are numbered by their index.
    for (const char *key : {"dup", "dup#1", "#2", "plain"})
        EXPECT_TRUE(m.has(std::string(key) + "/.zarray")) << key;
    EXPECT_EQ(m.meta("#2/.zattrs").at("hdf4_name"), "a/b");
    EXPECT_EQ(m.meta("dup#1/.zattrs").at("hdf4_name"), "dup");
    EXPECT_FALSE(m.meta("dup/.zattrs").contains("hdf4_name"));
    EXPECT_EQ(m.refs.at("plain/0")[0], "../../names.hdf");

    // A name ending in "/" is a directory, made when missing (one level).
    r = hdfutil({"refs", hdf, "-o", dir.file("made/")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(load(dir.file("made/names.hdf.json")).has("plain/.zarray"));

    r = hdfutil({"refs", hdf, "plain", "#1", "--url-prefix", "s3://bucket/granules"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json refs = json::parse(r.out).at("refs");
    EXPECT_EQ(refs.at("plain/0")[0], "s3://bucket/granules/names.hdf");
    EXPECT_TRUE(refs.contains("dup#1/.zarray"));
    EXPECT_FALSE(refs.contains("dup/.zarray"));
    // A pattern and --where choose the datasets as dump's do.
    r = hdfutil({"refs", hdf, "d*", "pl?in"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json picked = json::parse(r.out).at("refs");
    for (const char *key : {"dup/.zarray", "dup#1/.zarray", "plain/.zarray"})
        EXPECT_TRUE(picked.contains(key)) << key;
    EXPECT_FALSE(picked.contains("#2/.zarray"));
    r = hdfutil({"refs", hdf, "--where", "no_such_attribute"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no dataset of " + hdf + " passes --where no_such_attribute"), std::string::npos) << r.err;

    struct refused {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string copy = dir.file("copy.hdf");
    const refused cases[] = {
        {{"refs", hdf, "nothing"}, 1, "dataset \"nothing\" not found in " + hdf},
        {{"refs", hdf, "plain", hdf}, 1, "to make manifests of several files, give them with -r DIR or --files-from LIST"},
        // Leading HDF4 files are all files: each needs a manifest of its own.
        {{"refs", hdf, hdf}, 2, "several files need a manifest each"},
        {{"refs", hdf, "-o", hdf}, 2, "is the HDF4 file itself"},
        {{"refs", hdf, "-o", copy}, 2, "-o " + copy + " is an HDF4 file, which the manifest would replace"},
        {{"refs", hdf, "-o", dir.file("missing/m.json")}, 3, "cannot write " + dir.file("missing/m.json") +
                                                               ": No such file or directory"},
        {{"refs", hdf, "-o", dir.file("missing/deeper/")}, 3, "cannot create the directory " +
                                                                 dir.file("missing/deeper/") + ": No such file or directory"},
        {{"refs", "-r", dir.path(), "-o", dir.file("one.json")}, 2, "several files need a manifest each"},
        {{"refs", "-r", dir.path()}, 2, "several files need a manifest each"},
    };
    const std::string before = support::read_file(hdf);
    for (const refused &c : cases) {
        support::write_bytes(copy, before);
        r = hdfutil(c.args);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(support::read_file(copy), before) << c.message;
    }
    EXPECT_EQ(support::read_file(hdf), before);
    EXPECT_FALSE(fs::exists(dir.file("one.json")));
}

TEST_F(Refs, ManyFilesGetAManifestEach)
{
    SKIP_WITHOUT_PYTHON();
    fs::create_directories(dir.file("archive/day2"));
    const std::vector<std::string> files = {dir.file("archive/a.hdf"), dir.file("archive/b.hdf"),
                                            dir.file("archive/day2/c.hdf")};
    for (std::size_t i = 0; i < files.size(); ++i) {
        int32 sd = SDstart(files[i].c_str(), DFACC_CREATE);
        ASSERT_NE(sd, support::hdf_fail);
        int32 s = create(sd, "values", DFNT_FLOAT32, {10, 10});
        write_all(s, {10, 10}, ramp<float32>(100, static_cast<float32>(i + 1)).data());
        SDendaccess(s);
        SDend(sd);
    }
    fs::create_directories(dir.file("manifests"));
    run_result r = hdfutil({"refs", "-r", dir.file("archive"), "-o", dir.file("manifests") + "/", "-j", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 files: 3 read"), std::string::npos) << r.err;
    for (const std::string &f : files) {
        const std::string mpath = dir.file("manifests/" + fs::path(f).filename().string() + ".json");
        ASSERT_TRUE(fs::exists(mpath)) << mpath;
        const manifest m = load(mpath);
        EXPECT_EQ(m.refs.at("values/0.0")[0], fs::relative(f, dir.file("manifests")).string());
        const json report = read_back(f, mpath);
        EXPECT_EQ(report.at("compared"), json{"values"});
    }
    // {} is the file as given: each manifest beside its file, its url the file's name.
    r = hdfutil({"refs", "-r", dir.file("archive"), "-o", "{}.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &f : files) {
        const manifest m = load(f + ".json");
        EXPECT_EQ(m.refs.at("values/0.0")[0], fs::path(f).filename().string());
    }
    // --url-prefix keeps the layout below the directory given.
    r = hdfutil({"refs", "-r", dir.file("archive"), "-o", dir.file("manifests") + "/", "--url-prefix",
                 "https://example.org/archive"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(load(dir.file("manifests/c.hdf.json")).refs.at("values/0.0")[0],
              "https://example.org/archive/day2/c.hdf");
    EXPECT_EQ(load(dir.file("manifests/a.hdf.json")).refs.at("values/0.0")[0], "https://example.org/archive/a.hdf");
    // {/} is its name alone.
    support::write_bytes(dir.file("list"), files[0] + "\n" + files[2] + "\n");
    r = hdfutil({"refs", "--files-from", dir.file("list"), "-o", dir.file("manifests/{/}.refs")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.file("manifests/a.hdf.refs")));
    EXPECT_TRUE(fs::exists(dir.file("manifests/c.hdf.refs")));
    EXPECT_FALSE(fs::exists(dir.file("manifests/b.hdf.refs")));
    // A second a.hdf (day3/) would take the first one's manifest: it is
    // refused, and the first keeps its manifest.
    fs::create_directories(dir.file("archive/day3"));
    fs::copy_file(files[1], dir.file("archive/day3/a.hdf"));
    fs::remove(dir.file("manifests/a.hdf.json"));
    r = hdfutil({"refs", "-r", dir.file("archive"), "-o", dir.file("manifests") + "/"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("hdfutil: " + dir.file("archive/day3/a.hdf") + ": its manifest would be " +
                         dir.file("manifests") + "/a.hdf.json, as " + files[0] + "'s is"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(load(dir.file("manifests/a.hdf.json")).refs.at("values/0.0")[0], "../archive/a.hdf");
}
