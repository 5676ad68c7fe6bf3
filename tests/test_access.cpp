// Inquiries and transfers on held identifiers, on files made here and
// checked with raw HDF4 calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "hdf_utils.h"
#include "faults.h"
#include "support.h"
#include "vdata.h"

namespace {

using support::hdf_fail;

struct held_file {
    support::temp_dir dir;
    std::string path = dir.file("held.hdf");
    int32 sd = hdf_fail;
    held_file() { sd = SDstart(path.c_str(), DFACC_CREATE); }
    ~held_file() { SDend(sd); }
    int32 create(const char *name, int32 nt, std::vector<int32> dims)
    {
        return SDcreate(sd, name, nt, static_cast<int32>(dims.size()), dims.data());
    }
};

TEST(HeldDataset, InquiryDescribesTheDatasetAndRefusesRanksBeyondTheArrays)
{
    held_file f;
    int32 sds = f.create("rows", DFNT_FLOAT64, {SD_UNLIMITED, 7});
    float32 scale = 0.5f;
    ASSERT_EQ(SDsetattr(sds, "scale", DFNT_FLOAT32, 1, &scale), 0);
    hdfu_sds_info info;
    ASSERT_EQ(hdfu_sds_getinfo(sds, &info), 0);
    EXPECT_STREQ(info.name, "rows");
    EXPECT_EQ(info.rank, 2);
    EXPECT_EQ(info.dims[0], 0);
    EXPECT_EQ(info.dims[1], 7);
    EXPECT_EQ(info.number_type, DFNT_FLOAT64);
    EXPECT_EQ(info.natts, 1);
    EXPECT_EQ(info.unlimited, 1);
    SDendaccess(sds);

    EXPECT_EQ(hdfu_sds_getinfo(hdf_fail, &info), -1);
    EXPECT_EQ(hdfu_sds_getinfo(sds, nullptr), -1);

    support::temp_dir dir;
    std::string deep = dir.file("deep.hdf");
    ASSERT_TRUE(support::add_rank_beyond_max(deep, "deep", 2));
    int32 sd = SDstart(deep.c_str(), DFACC_READ);
    support::raw_sds raw(sd, "deep");
    std::memset(&info, 0x5a, sizeof info);
    EXPECT_EQ(hdfu_sds_getinfo(raw.id, &info), HDFU_RANK_REFUSED);
    EXPECT_STREQ(info.name, "deep");
    EXPECT_EQ(info.rank, H4_MAX_VAR_DIMS + 2);
    EXPECT_EQ(info.number_type, DFNT_INT8);
    for (int32 d : info.dims)
        EXPECT_EQ(d, 0);
    std::vector<int32> start(64, 0), edge(64, 1);
    int8 buf[64] = {};
    EXPECT_EQ(hdfu_sds_read(raw.id, start.data(), nullptr, edge.data(), buf), HDFU_RANK_REFUSED);
    SDendaccess(raw.id);
    raw.id = hdf_fail;
    SDend(sd);
}

// Slabs of every rank land where asked (read back raw), and raw writes read
// back through the primitive; a strided read takes every other value.
TEST(HeldDataset, SlabsOfEveryRankRoundTrip)
{
    held_file f;
    struct shape {
        std::vector<int32> dims, start, edge;
    } shapes[] = {
        {{10}, {3}, {4}},
        {{4, 6}, {1, 2}, {2, 3}},
        {{3, 4, 5}, {1, 0, 2}, {2, 3, 2}},
    };
    for (const auto &s : shapes) {
        const std::string name = "r" + std::to_string(s.dims.size());
        int32 sds = f.create(name.c_str(), DFNT_INT32, s.dims);
        std::size_t n = 1;
        for (int32 e : s.edge)
            n *= static_cast<std::size_t>(e);
        std::vector<int32> in(n), raw(n, -1), back(n, -1);
        std::iota(in.begin(), in.end(), 100);
        ASSERT_EQ(hdfu_sds_write(sds, s.start.data(), nullptr, s.edge.data(), in.data()), 0) << name;
        ASSERT_EQ(SDreaddata(sds, const_cast<int32 *>(s.start.data()), nullptr,
                             const_cast<int32 *>(s.edge.data()), raw.data()),
                  0);
        EXPECT_EQ(raw, in) << name << ": what the write left in the file";
        ASSERT_EQ(hdfu_sds_read(sds, s.start.data(), nullptr, s.edge.data(), back.data()), 0) << name;
        EXPECT_EQ(back, in) << name;
        SDendaccess(sds);
    }
    int32 sds = SDselect(f.sd, SDnametoindex(f.sd, "r1"));
    int32 start[1] = {3}, stride[1] = {2}, edge[1] = {2};
    int32 every_other[2] = {};
    ASSERT_EQ(hdfu_sds_read(sds, start, stride, edge, every_other), 0);
    EXPECT_EQ(every_other[0], 100);
    EXPECT_EQ(every_other[1], 102);
    int32 beyond[1] = {9}, two[1] = {2};
    EXPECT_EQ(hdfu_sds_read(sds, beyond, nullptr, two, every_other), -1) << "past the dimension";
    EXPECT_EQ(hdfu_sds_read(sds, nullptr, nullptr, two, every_other), -1);
    EXPECT_EQ(hdfu_sds_write(sds, beyond, nullptr, two, nullptr), -1);
    SDendaccess(sds);
}

// From 32 MiB up a contiguous read takes the row-by-row path: the same
// values as HDF4's plain read.
TEST(HeldDataset, LargeReadsGiveThePlainReadsValues)
{
    held_file f;
    const int32 rows = 2048, cols = 4096; // 32 MiB of float32
    int32 sds = f.create("big", DFNT_FLOAT32, {rows, cols});
    std::vector<float32> in(static_cast<std::size_t>(rows) * cols);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float32>(i % 65521) * 0.25f;
    int32 start[2] = {0, 0}, edge[2] = {rows, cols};
    ASSERT_EQ(SDwritedata(sds, start, nullptr, edge, in.data()), 0);
    std::vector<float32> back(in.size(), -1.0f);
    ASSERT_EQ(hdfu_sds_read(sds, start, nullptr, edge, back.data()), 0);
    EXPECT_TRUE(back == in);
    SDendaccess(sds);
}

// Large whole reads go by slabs along dimension 0, or row by row when the
// dataset is chunked or compressed. Every layout must give HDF4's own plain
// read byte for byte, through hdfu_sds_read, readall_sds and read_SDS, from
// the first index or a later one; and a request HDF4 refuses once read
// plainly (running past dimension 0) must fail through hdfu_sds_read too,
// though its first slabs lie within the dataset.
TEST(HeldDataset, LargeReadsOfEveryLayoutGiveHDF4sOwnPlainRead)
{
    enum class storage { contiguous, chunked, deflated, records };
    struct layout {
        const char *name;
        int32 number_type;
        std::vector<int32> dims; // rows written first for records
        storage kind;
    };
    const layout layouts[] = {
        {"rank1", DFNT_INT32, {9 * 1024 * 1024 + 3}, storage::contiguous}, // a short last slab
        {"rows_beyond_a_slab", DFNT_INT16, {5, 2048, 2051}, storage::contiguous}, // 8 MiB rows
        {"odd_rows", DFNT_FLOAT64, {4099, 1031}, storage::contiguous}, // slabs of 127 rows
        {"chunked", DFNT_FLOAT32, {2048, 4100}, storage::chunked},
        {"deflated", DFNT_UINT8, {5800, 5800}, storage::deflated},
        {"records", DFNT_UINT16, {4100, 4100}, storage::records},
    };
    support::temp_dir dir;
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string path = dir.file(std::string(l.name) + ".hdf");
        const int32 rank = static_cast<int32>(l.dims.size());
        const std::size_t value_size = static_cast<std::size_t>(DFKNTsize(l.number_type));
        std::size_t n = 1;
        for (int32 d : l.dims)
            n *= static_cast<std::size_t>(d);
        const std::size_t bytes = n * value_size;
        ASSERT_GE(bytes, static_cast<std::size_t>(HDFU_LARGE_READ_BYTES));
        {
            int32 sd = SDstart(path.c_str(), DFACC_CREATE);
            std::vector<int32> shape = l.dims;
            if (l.kind == storage::records)
                shape[0] = SD_UNLIMITED;
            int32 sds = SDcreate(sd, "data", l.number_type, rank, shape.data());
            if (l.kind == storage::chunked) {
                HDF_CHUNK_DEF chunk{};
                chunk.chunk_lengths[0] = 100; // slab bounds would split chunks
                chunk.chunk_lengths[1] = 1000;
                ASSERT_EQ(SDsetchunk(sds, chunk, HDF_CHUNK), 0);
            }
            if (l.kind == storage::deflated) {
                comp_info c{};
                c.deflate.level = 1;
                ASSERT_EQ(SDsetcompress(sds, COMP_CODE_DEFLATE, &c), 0);
            }
            // Float values from integers, so every stored byte is exact.
            std::vector<unsigned char> in(bytes);
            for (std::size_t i = 0; i < n; ++i) {
                const uint32_t v = static_cast<uint32_t>(i * 2654435761u);
                unsigned char *at = in.data() + i * value_size;
                if (l.number_type == DFNT_FLOAT64) {
                    const double x = static_cast<double>(v % 1000003) * 0.125;
                    std::memcpy(at, &x, sizeof x);
                } else if (l.number_type == DFNT_FLOAT32) {
                    const float x = static_cast<float>(v % 65521) * 0.25f;
                    std::memcpy(at, &x, sizeof x);
                } else {
                    std::memcpy(at, &v, value_size);
                }
            }
            std::vector<int32> start(l.dims.size(), 0);
            ASSERT_EQ(SDwritedata(sds, start.data(), nullptr, const_cast<int32 *>(l.dims.data()), in.data()), 0);
            SDendaccess(sds);
            SDend(sd);
        }
        int32 sd = SDstart(path.c_str(), DFACC_READ);
        ASSERT_NE(sd, hdf_fail);
        int32 sds = SDselect(sd, SDnametoindex(sd, "data"));
        auto plain_read = [&](std::vector<int32> start, std::vector<int32> edge, std::vector<unsigned char> &out) {
            return SDreaddata(sds, start.data(), nullptr, edge.data(), out.data());
        };
        std::vector<unsigned char> plain(bytes), mine(bytes, 0xa5);
        std::vector<int32> start(l.dims.size(), 0);
        ASSERT_EQ(plain_read(start, l.dims, plain), 0);
        ASSERT_EQ(hdfu_sds_read(sds, start.data(), nullptr, l.dims.data(), mine.data()), 0);
        EXPECT_TRUE(mine == plain) << "hdfu_sds_read";

        // From index 1 of dimension 0 (still past the bound).
        std::vector<int32> later(l.dims.size(), 0), rest = l.dims;
        later[0] = 1;
        rest[0] -= 1;
        std::vector<unsigned char> plain_rest(bytes, 0x5a), mine_rest(bytes, 0x5a); // a row to spare
        ASSERT_EQ(plain_read(later, rest, plain_rest), 0);
        ASSERT_EQ(hdfu_sds_read(sds, later.data(), nullptr, rest.data(), mine_rest.data()), 0);
        EXPECT_TRUE(mine_rest == plain_rest) << "hdfu_sds_read from index 1";

        // One index past dimension 0: refused either way, or (records)
        // accepted either way with the same values.
        std::vector<int32> over = l.dims;
        over[0] += 1;
        std::vector<unsigned char> plain_over(bytes + bytes / l.dims[0], 0x33), mine_over(plain_over.size(), 0x33);
        const intn plain_status = plain_read(later, over, plain_over);
        const int mine_status = hdfu_sds_read(sds, later.data(), nullptr, over.data(), mine_over.data());
        EXPECT_EQ(mine_status, plain_status == FAIL ? -1 : 0) << "past dimension 0";
        if (plain_status != FAIL && mine_status == 0)
            EXPECT_TRUE(mine_over == plain_over) << "past dimension 0";
        if (l.kind == storage::contiguous)
            EXPECT_EQ(mine_status, -1) << "HDF4 refuses a read past a fixed dimension";
        SDendaccess(sds);

        sds_record rec{};
        ASSERT_EQ(init_sds_byname(sd, "data", &rec), 0);
        ASSERT_EQ(readall_sds(&rec), 0);
        ASSERT_NE(rec.data, nullptr);
        EXPECT_EQ(std::memcmp(rec.data, plain.data(), bytes), 0) << "readall_sds";
        free_sds(&rec);

        std::vector<unsigned char> via_read_sds(bytes, 0x77);
        ASSERT_EQ(read_SDS(sd, "data", via_read_sds.data()), 0);
        EXPECT_TRUE(via_read_sds == plain) << "read_SDS";
        SDend(sd);
    }
}

// Large reads of a deflated dataset decode its streams from the file's
// bytes (a chunked one's chunks on several threads) when the file is open
// here for reading only: the same bytes as HDF4's own read in every case,
// and HDF4 reads what the decoding may not take (a file open for writing,
// a damaged chunk, a name that now leads to another file: one read through
// HDF4). Part of a contiguous stream decodes from the stream's start.
// Where the decoding is taken, the library reads nothing through HDF4 but,
// for chunks never written, one value: its fill.
TEST(HeldDataset, LargeReadsOfDeflatedDatasetsGiveHDF4sOwnRead)
{
    enum class then { read, open_for_writing, damage_a_chunk, rename_another_over_it };
    struct layout {
        const char *name;
        int32 number_type;
        std::vector<int32> dims;
        std::vector<int32> chunk; // empty: contiguous
        std::vector<int32> start, edges; // the read; empty: the whole
        int32 rows_written;              // of dimension 0; 0: all
        then before_reading;
        bool taken;
    };
    const layout layouts[] = {
        {"contiguous", DFNT_INT16, {4100, 4100}, {}, {}, {}, 0, then::read, true},
        {"contiguous_little_endian", DFNT_LFLOAT64, {2100, 2100}, {}, {}, {}, 0, then::read, true},
        {"contiguous_from_row_1", DFNT_INT16, {4100, 4100}, {}, {1, 0}, {4099, 4100}, 0, then::read, true},
        {"chunks_cut_by_the_read", DFNT_INT16, {4200, 4200}, {300, 1000}, {7, 13}, {4100, 4100}, 0, then::read, true},
        {"chunks_of_whole_rows", DFNT_LUINT16, {8200, 2051}, {256, 2051}, {}, {}, 0, then::read, true},
        // Whole-row chunks of big-endian values of every size: decoded
        // straight into the caller's buffer, and swapped there.
        {"chunks_of_whole_rows_int16", DFNT_INT16, {8200, 2051}, {256, 2051}, {}, {}, 0, then::read, true},
        {"chunks_of_whole_rows_float32", DFNT_FLOAT32, {4100, 2051}, {256, 2051}, {}, {}, 0, then::read, true},
        {"chunks_of_whole_rows_float64", DFNT_FLOAT64, {2100, 2051}, {256, 2051}, {}, {}, 0, then::read, true},
        {"chunks_never_written", DFNT_INT16, {4100, 4100}, {512, 512}, {}, {}, 2000, then::read, true},
        {"chunks_rank_3", DFNT_FLOAT32, {9, 1030, 1030}, {2, 300, 1030}, {}, {}, 0, then::read, true},
        {"chunks_open_for_writing", DFNT_INT16, {4100, 4100}, {512, 512}, {}, {}, 0, then::open_for_writing, false},
        {"chunks_damaged", DFNT_INT16, {4100, 4100}, {512, 512}, {}, {}, 0, then::damage_a_chunk, false},
        // The name now leads to another file.
        {"contiguous_renamed_over", DFNT_INT16, {4100, 4100}, {}, {}, {}, 0, then::rename_another_over_it, false},
        {"chunks_renamed_over", DFNT_INT16, {4100, 4100}, {512, 512}, {}, {}, 0, then::rename_another_over_it, false},
    };
    support::temp_dir dir;
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string path = dir.file(std::string(l.name) + ".hdf");
        const auto rank = static_cast<int32>(l.dims.size());
        const auto value_size = static_cast<std::size_t>(DFKNTsize(l.number_type));
        auto write_file = [&](const std::string &to) {
            int32 sd = SDstart(to.c_str(), DFACC_CREATE);
            int32 sds = SDcreate(sd, "data", l.number_type, rank, const_cast<int32 *>(l.dims.data()));
            comp_info c{};
            c.deflate.level = 1;
            if (l.chunk.empty()) {
                ASSERT_EQ(SDsetcompress(sds, COMP_CODE_DEFLATE, &c), 0);
            } else {
                HDF_CHUNK_DEF chunk{};
                for (int32 i = 0; i < rank; ++i)
                    chunk.comp.chunk_lengths[i] = l.chunk[static_cast<std::size_t>(i)];
                chunk.comp.comp_type = COMP_CODE_DEFLATE;
                chunk.comp.cinfo = c;
                ASSERT_EQ(SDsetchunk(sds, chunk, HDF_CHUNK | HDF_COMP), 0);
            }
            std::vector<int32> edges = l.dims;
            if (l.rows_written > 0) {
                const int16 fill = -7;
                ASSERT_EQ(SDsetfillvalue(sds, const_cast<int16 *>(&fill)), 0);
                edges[0] = l.rows_written;
            }
            std::size_t n = 1;
            for (int32 e : edges)
                n *= static_cast<std::size_t>(e);
            // Every position its own bytes, so a value misplaced shows.
            std::vector<unsigned char> in(n * value_size);
            for (std::size_t i = 0; i < n; ++i) {
                const uint64_t v = i * 7 + (i >> 12);
                std::memcpy(in.data() + i * value_size, &v, value_size);
            }
            if (l.number_type == DFNT_FLOAT32)
                for (std::size_t i = 0; i < n; ++i) {
                    const float x = static_cast<float>(i % 65521) * 0.25f;
                    std::memcpy(in.data() + i * 4, &x, 4);
                }
            std::vector<int32> start(l.dims.size(), 0);
            ASSERT_EQ(SDwritedata(sds, start.data(), nullptr, edges.data(), in.data()), 0);
            SDendaccess(sds);
            SDend(sd);
        };
        write_file(path);
        if (l.before_reading == then::damage_a_chunk) {
            int32 sd = SDstart(path.c_str(), DFACC_READ);
            int32 sds = SDselect(sd, 0);
            const int32 coord[2] = {3, 2};
            int32 offset = 0, length = 0, total = 0;
            ASSERT_EQ(hdfu_sds_data_blocks(sds, coord, 0, 1, &offset, &length, &total), 0);
            ASSERT_EQ(total, 1);
            SDendaccess(sds);
            SDend(sd);
            std::FILE *f = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            const std::vector<unsigned char> junk(64, 0xff);
            ASSERT_EQ(std::fseek(f, offset + length / 2, SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(junk.data(), 1, junk.size(), f), junk.size());
            std::fclose(f);
        }
        const std::vector<int32> start = l.start.empty() ? std::vector<int32>(l.dims.size(), 0) : l.start;
        const std::vector<int32> edges = l.edges.empty() ? l.dims : l.edges;
        std::size_t bytes = value_size;
        for (int32 e : edges)
            bytes *= static_cast<std::size_t>(e);
        ASSERT_GE(bytes, static_cast<std::size_t>(HDFU_LARGE_READ_BYTES));
        int32 sd = SDstart(path.c_str(), l.before_reading == then::open_for_writing ? DFACC_RDWR : DFACC_READ);
        ASSERT_NE(sd, hdf_fail);
        int32 sds = SDselect(sd, 0);
        if (l.before_reading == then::rename_another_over_it) {
            // A copy byte for byte: its values are the same, but they are
            // not the file HDF4 holds, which may differ by the next write.
            const std::string copy = dir.file("copy.hdf");
            std::FILE *from = std::fopen(path.c_str(), "rb");
            std::FILE *to = std::fopen(copy.c_str(), "wb");
            ASSERT_TRUE(from != nullptr && to != nullptr);
            std::vector<char> block(1 << 20);
            for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), from)) > 0;)
                ASSERT_EQ(std::fwrite(block.data(), 1, got, to), got);
            std::fclose(from);
            ASSERT_EQ(std::fclose(to), 0);
            ASSERT_EQ(std::rename(copy.c_str(), path.c_str()), 0);
        }
        std::vector<unsigned char> plain(bytes, 0x5a), mine(bytes, 0xa5);
        const intn plain_status = SDreaddata(sds, const_cast<int32 *>(start.data()), nullptr,
                                             const_cast<int32 *>(edges.data()), plain.data());
        faults::scope counted;
        const int mine_status = hdfu_sds_read(sds, start.data(), nullptr, edges.data(), mine.data());
        EXPECT_EQ(mine_status, plain_status == FAIL ? -1 : 0);
        if (plain_status != FAIL)
            EXPECT_TRUE(mine == plain) << "values differ from HDF4's read";
        const int through_hdf4 = faults::calls("SDreaddata");
        if (l.taken)
            EXPECT_EQ(through_hdf4, l.rows_written > 0 ? 1 : 0) << "read through HDF4";
        else
            EXPECT_EQ(through_hdf4, 1) << "decoded though it may not be";
        SDendaccess(sds);
        SDend(sd);
    }
}

// Slabs of a deflated dataset smaller than a large read, read whole
// (hdfu_sds_read), block by block (hdfu_sds_stream_physical, whose blocks
// cut chunk rows: the parts of a chunk row that two blocks share are decoded
// once and copied from it) and as two halves along dimension 0, the second
// first (a contiguous stream then starts again for the first). A contiguous
// dataset's one stream decodes front to back, skipping what the slab leaves
// out. Every case must give HDF4's own read of the slab; where the decoding
// is taken nothing is read through HDF4 but one fill value, and a damaged
// chunk or stream or a file open for writing sends the read to HDF4.
TEST(HeldDataset, SlabsOfDeflatedDatasetsGiveHDF4sOwnRead)
{
    enum class then { read, open_for_writing, damage_a_chunk };
    struct layout {
        const char *name;
        std::vector<int32> dims, chunk, start, edges; // chunk empty: contiguous
        int32 rows_written; // of dimension 0; 0: all
        then before_reading;
        bool taken;
        int hdf4_blocks; // of the stream, read through HDF4; -1: all
    };
    // Blocks of int16 hold 128 Ki values: 187 rows of 700, 210 of 610.
    const layout layouts[] = {
        {"straddles_chunk_edges", {600, 700}, {64, 100}, {30, 50}, {500, 610}, 0, then::read, true, 0},
        {"partial_edge_chunks", {601, 703}, {64, 100}, {0, 0}, {601, 703}, 0, then::read, true, 0},
        {"rows_within_one_chunk_row", {2000, 700}, {256, 700}, {300, 0}, {200, 700}, 0, then::read, true, 0},
        {"rank_3_inner_part", {3, 300, 400}, {2, 64, 64}, {1, 10, 10}, {2, 280, 380}, 0, then::read, true, 0},
        // Only its fill value is read through HDF4, once.
        {"chunks_never_written", {600, 700}, {64, 100}, {0, 0}, {600, 700}, 300, then::read, true, 1},
        // The chunk of rows 192 to 255 is damaged: the block of rows 187 to
        // 373 and the two after it are HDF4's.
        {"damaged_chunk", {600, 700}, {64, 100}, {0, 0}, {600, 700}, 0, then::damage_a_chunk, false, 3},
        {"open_for_writing", {600, 700}, {64, 100}, {30, 50}, {500, 610}, 0, then::open_for_writing, false, -1},
        {"contiguous_whole", {601, 703}, {}, {0, 0}, {601, 703}, 0, then::read, true, 0},
        {"contiguous_straddling_rows", {600, 700}, {}, {30, 50}, {500, 610}, 0, then::read, true, 0},
        {"contiguous_rows_from_midway", {2000, 700}, {}, {300, 0}, {200, 700}, 0, then::read, true, 0},
        {"contiguous_rank_3_inner_part", {3, 300, 400}, {}, {1, 10, 10}, {2, 280, 380}, 0, then::read, true, 0},
        // Damaged midway: the first block decodes, the one that meets the
        // damage is HDF4's, which fails it as it fails the whole read.
        {"contiguous_damaged_midway", {600, 700}, {}, {0, 0}, {600, 700}, 0, then::damage_a_chunk, false, 1},
        {"contiguous_open_for_writing", {600, 700}, {}, {30, 50}, {500, 610}, 0, then::open_for_writing, false, -1},
    };
    constexpr int16 fill = -7;
    support::temp_dir dir;
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string path = dir.file(std::string(l.name) + ".hdf");
        const auto rank = static_cast<int32>(l.dims.size());
        {
            int32 sd = SDstart(path.c_str(), DFACC_CREATE);
            int32 sds = SDcreate(sd, "data", DFNT_INT16, rank, const_cast<int32 *>(l.dims.data()));
            HDF_CHUNK_DEF chunk{};
            chunk.comp.comp_type = COMP_CODE_DEFLATE;
            chunk.comp.cinfo.deflate.level = 1;
            if (l.chunk.empty()) {
                ASSERT_EQ(SDsetcompress(sds, COMP_CODE_DEFLATE, &chunk.comp.cinfo), 0);
            } else {
                for (int32 i = 0; i < rank; ++i)
                    chunk.comp.chunk_lengths[i] = l.chunk[static_cast<std::size_t>(i)];
                ASSERT_EQ(SDsetchunk(sds, chunk, HDF_CHUNK | HDF_COMP), 0);
            }
            std::vector<int32> edges = l.dims;
            if (l.rows_written > 0) {
                ASSERT_EQ(SDsetfillvalue(sds, const_cast<int16 *>(&fill)), 0);
                edges[0] = l.rows_written;
            }
            std::vector<int16> in(static_cast<std::size_t>(std::accumulate(edges.begin(), edges.end(), int64_t{1},
                                                                           std::multiplies<int64_t>())));
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<int16>((i * 7 + (i >> 9)) % 30011); // never the fill value
            std::vector<int32> start(l.dims.size(), 0);
            ASSERT_EQ(SDwritedata(sds, start.data(), nullptr, edges.data(), in.data()), 0);
            SDendaccess(sds);
            SDend(sd);
        }
        if (l.before_reading == then::damage_a_chunk) {
            int32 sd = SDstart(path.c_str(), DFACC_READ);
            int32 sds = SDselect(sd, 0);
            const int32 coord[2] = {3, 2};
            int32 offset = 0, length = 0, total = 0;
            ASSERT_EQ(hdfu_sds_data_blocks(sds, l.chunk.empty() ? nullptr : coord, 0, 1, &offset, &length, &total), 0);
            ASSERT_EQ(total, 1);
            SDendaccess(sds);
            SDend(sd);
            std::FILE *f = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            const std::vector<unsigned char> junk(16, 0xff);
            ASSERT_EQ(std::fseek(f, offset + length / 2, SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(junk.data(), 1, junk.size(), f), junk.size());
            std::fclose(f);
        }
        int32 sd = SDstart(path.c_str(), l.before_reading == then::open_for_writing ? DFACC_RDWR : DFACC_READ);
        ASSERT_NE(sd, hdf_fail);
        int32 sds = SDselect(sd, 0);
        const std::size_t n = static_cast<std::size_t>(
            std::accumulate(l.edges.begin(), l.edges.end(), int64_t{1}, std::multiplies<int64_t>()));
        ASSERT_GE(n * 2, std::size_t{256} << 10) << "a slab the decoding takes";
        std::vector<int16> plain(n, 0x5a), mine(n, 0x25);
        const intn plain_status = SDreaddata(sds, const_cast<int32 *>(l.start.data()), nullptr,
                                             const_cast<int32 *>(l.edges.data()), plain.data());
        {
            faults::scope counted;
            const int mine_status = hdfu_sds_read(sds, l.start.data(), nullptr, l.edges.data(), mine.data());
            EXPECT_EQ(mine_status, plain_status == FAIL ? -1 : 0) << "hdfu_sds_read";
            if (plain_status != FAIL)
                EXPECT_TRUE(mine == plain) << "hdfu_sds_read: values differ from HDF4's read";
            EXPECT_EQ(faults::calls("SDreaddata"), l.taken ? (l.rows_written > 0 ? 1 : 0) : 1)
                << "hdfu_sds_read: reads through HDF4";
        }
        if (rank == 2) {
            std::vector<int16> via_rdsds(n, 0x11);
            faults::scope counted;
            EXPECT_EQ(rdSDS(sd, "data", l.start[0], l.start[1], l.edges[0], l.edges[1], via_rdsds.data()), 0);
            if (plain_status != FAIL)
                EXPECT_TRUE(via_rdsds == plain) << "rdSDS: values differ from HDF4's read";
            EXPECT_EQ(faults::calls("SDreaddata"), l.taken ? (l.rows_written > 0 ? 1 : 0) : 1)
                << "rdSDS: reads through HDF4";
        }
        hdfu_calibration cal;
        ASSERT_EQ(hdfu_sds_calibration(sd, sds, HDFU_RULE_NONE, &cal), 0);
        struct kept {
            std::vector<double> values;
            int blocks = 0;
        } got;
        auto keep = [](void *self, const double *v, size_t k) {
            auto *g = static_cast<kept *>(self);
            g->values.insert(g->values.end(), v, v + k);
            ++g->blocks;
            return 0;
        };
        faults::scope counted;
        long long masked = -1;
        const int stream_status =
            hdfu_sds_stream_physical(sds, &cal, l.start.data(), l.edges.data(), keep, &got, &masked);
        EXPECT_EQ(stream_status, plain_status == FAIL ? -1 : 0) << "hdfu_sds_stream_physical";
        if (plain_status != FAIL && stream_status == 0) {
            EXPECT_GT(got.blocks, 1) << "the slab comes in several blocks";
            ASSERT_EQ(got.values.size(), n);
            std::size_t differ = 0, fills = 0;
            for (std::size_t i = 0; i < n; ++i) {
                fills += plain[i] == fill;
                differ += plain[i] == fill ? !std::isnan(got.values[i]) : got.values[i] != plain[i];
            }
            EXPECT_EQ(differ, 0u) << "hdfu_sds_stream_physical: values differ from HDF4's read";
            EXPECT_EQ(masked, static_cast<long long>(fills));
        }
        EXPECT_EQ(faults::calls("SDreaddata"), l.hdf4_blocks < 0 ? got.blocks : l.hdf4_blocks)
            << "blocks streamed through HDF4";
        if (plain_status != FAIL && l.edges[0] >= 2) {
            // The second half, the first, and the second again.
            const int32 half = l.edges[0] / 2;
            const std::size_t row = n / static_cast<std::size_t>(l.edges[0]);
            std::vector<int16> halves(n, 0x33);
            for (int32 part : {1, 0, 1}) {
                std::vector<int32> at = l.start, edges = l.edges;
                at[0] += part * half;
                edges[0] = part == 0 ? half : l.edges[0] - half;
                EXPECT_EQ(hdfu_sds_read(sds, at.data(), nullptr, edges.data(),
                                        halves.data() + static_cast<std::size_t>(part * half) * row),
                          0);
            }
            EXPECT_TRUE(halves == plain) << "halves out of order: values differ from HDF4's read";
        }
        SDendaccess(sds);
        SDend(sd);
    }
}

// Large whole writes of an uncompressed dataset go by slabs along
// dimension 0 with the file's fill mode off meanwhile. The file must come
// out byte for byte as one SDwritedata makes it (a chunked one with the
// same values), whatever the fill value and fill mode, for a first write
// and a rewrite; a request that is
// not the whole dataset, or of a compressed dataset, goes to HDF4 as it is
// (and must still land: HDF4 refuses the first write of a compressed or
// chunked dataset once its chunks were asked for). The fill mode the file
// had is the one it keeps.
TEST(HeldDataset, LargeWholeWritesGiveHDF4sOwnPlainWrite)
{
    struct layout {
        const char *name;
        int32 number_type;
        std::vector<int32> dims;
        bool part; // rows 1.. only: not the whole dataset
        bool deflated;
        intn fill_mode;
        bool rewrite; // written twice, the second time with other values
    };
    const layout layouts[] = {
        {"rank1_short_last_slab", DFNT_INT32, {5 * 1024 * 1024 + 3}, false, false, SD_FILL, false},
        {"odd_rows", DFNT_FLOAT64, {2053, 1031}, false, false, SD_FILL, false}, // slabs of 127 rows
        {"rows_beyond_a_slab", DFNT_INT16, {5, 2048, 1031}, false, false, SD_FILL, false}, // 4 MiB rows
        {"no_fill", DFNT_INT16, {4096, 2051}, false, false, SD_NOFILL, false},
        {"rewritten", DFNT_UINT16, {4096, 2051}, false, false, SD_FILL, true},
        {"part", DFNT_INT16, {4097, 2051}, true, false, SD_FILL, false},
        {"deflated", DFNT_UINT8, {4100, 4100}, false, true, SD_FILL, false},
        {"chunked", DFNT_INT16, {4096, 2051}, false, false, SD_FILL, false},
        {"chunked_rewritten", DFNT_INT16, {4096, 2051}, false, false, SD_FILL, true},
        {"chunked_deflated", DFNT_UINT8, {4100, 4100}, false, true, SD_FILL, false},
    };
    support::temp_dir dir;
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string path = dir.file("written.hdf"); // HDF4 stores the name it was given
        const int32 rank = static_cast<int32>(l.dims.size());
        const std::size_t value_size = static_cast<std::size_t>(DFKNTsize(l.number_type));
        std::size_t n = 1;
        for (int32 d : l.dims)
            n *= static_cast<std::size_t>(d);
        std::vector<int32> start(l.dims.size(), 0), edge = l.dims;
        if (l.part) {
            start[0] = 1;
            edge[0] -= 1;
        }
        auto values = [&](unsigned seed) {
            std::vector<unsigned char> in(n * value_size);
            for (std::size_t i = 0; i < n; ++i) {
                const uint32_t v = static_cast<uint32_t>((i + seed) * 2654435761u);
                unsigned char *at = in.data() + i * value_size;
                if (l.number_type == DFNT_FLOAT64) {
                    const double x = static_cast<double>(v % 1000003) * 0.125;
                    std::memcpy(at, &x, sizeof x);
                } else {
                    std::memcpy(at, &v, value_size);
                }
            }
            return in;
        };
        const std::vector<unsigned char> first = values(1), second = values(2);
        // One file written by `write`; the fill mode left in the file.
        auto make = [&](auto &&write, intn *mode_after) {
            int32 sd = SDstart(path.c_str(), DFACC_CREATE);
            if (l.fill_mode != SD_FILL)
                SDsetfillmode(sd, l.fill_mode);
            int32 sds = SDcreate(sd, "data", l.number_type, rank, const_cast<int32 *>(l.dims.data()));
            const unsigned char fill[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08};
            EXPECT_EQ(SDsetfillvalue(sds, const_cast<unsigned char *>(fill)), 0);
            const bool chunked = std::strncmp(l.name, "chunked", 7) == 0;
            if (chunked) {
                HDF_CHUNK_DEF chunk{};
                chunk.comp.chunk_lengths[0] = 300; // slab bounds split chunks
                chunk.comp.chunk_lengths[1] = 1000;
                chunk.comp.comp_type = l.deflated ? COMP_CODE_DEFLATE : COMP_CODE_NONE;
                chunk.comp.cinfo.deflate.level = 1;
                EXPECT_EQ(SDsetchunk(sds, chunk, l.deflated ? HDF_CHUNK | HDF_COMP : HDF_CHUNK), 0);
            } else if (l.deflated) {
                comp_info c{};
                c.deflate.level = 1;
                EXPECT_EQ(SDsetcompress(sds, COMP_CODE_DEFLATE, &c), 0);
            }
            // Written through an access selected again, as the C++ layer writes.
            SDendaccess(sds);
            sds = SDselect(sd, 0);
            EXPECT_EQ(write(sds, first), 0);
            if (l.rewrite)
                EXPECT_EQ(write(sds, second), 0);
            *mode_after = SDsetfillmode(sd, l.fill_mode);
            SDendaccess(sds);
            SDend(sd);
            std::string bytes = support::read_file(path);
            if (chunked) { // the values: chunks may land in another order
                int32 back_sd = SDstart(path.c_str(), DFACC_READ);
                support::raw_sds back(back_sd, "data");
                bytes.assign(n * value_size, '\0');
                std::vector<int32> all(l.dims.size(), 0);
                EXPECT_EQ(SDreaddata(back.id, all.data(), nullptr, const_cast<int32 *>(l.dims.data()), bytes.data()), 0);
                SDendaccess(back.id);
                back.id = hdf_fail;
                SDend(back_sd);
            }
            std::remove(path.c_str());
            return bytes;
        };
        intn plain_mode = FAIL, mine_mode = FAIL;
        const std::string plain = make(
            [&](int32 sds, const std::vector<unsigned char> &in) {
                return SDwritedata(sds, start.data(), nullptr, edge.data(), const_cast<unsigned char *>(in.data()));
            },
            &plain_mode);
        const std::string mine = make(
            [&](int32 sds, const std::vector<unsigned char> &in) {
                return hdfu_sds_write(sds, start.data(), nullptr, edge.data(), in.data());
            },
            &mine_mode);
        ASSERT_GE(plain.size(), n * value_size / (l.deflated ? 1000 : 1));
        EXPECT_TRUE(mine == plain) << "the file (or for chunks the values) differs from HDF4's own write";
        EXPECT_EQ(plain_mode, l.fill_mode);
        EXPECT_EQ(mine_mode, l.fill_mode) << "the file's fill mode was not restored";
    }
}

TEST(HeldAttribute, ReadsByIndexIntoABufferThatHoldsIt)
{
    held_file f;
    int16 v[3] = {-4, 5, 600};
    const std::string long_name(H4_MAX_NC_NAME, 'n');
    ASSERT_EQ(SDsetattr(f.sd, "triple", DFNT_INT16, 3, v), 0);
    ASSERT_EQ(SDsetattr(f.sd, long_name.c_str(), DFNT_CHAR8, 4, "text"), 0);

    hdfu_attr_info info;
    ASSERT_EQ(hdfu_attr_getinfo(f.sd, 0, &info), 0);
    EXPECT_STREQ(info.name, "triple");
    EXPECT_EQ(info.number_type, DFNT_INT16);
    EXPECT_EQ(info.count, 3);
    EXPECT_EQ(info.value_size, 2);
    int16 back[4] = {9, 9, 9, 9};
    EXPECT_EQ(hdfu_attr_read(f.sd, 0, back, 5), -1) << "a buffer one byte short";
    EXPECT_EQ(back[0], 9) << "nothing read into a short buffer";
    ASSERT_EQ(hdfu_attr_read(f.sd, 0, back, 6), 0);
    EXPECT_EQ(back[2], 600);
    EXPECT_EQ(back[3], 9);

    ASSERT_EQ(hdfu_attr_getinfo(f.sd, 1, &info), 0);
    EXPECT_EQ(std::string(info.name), long_name) << "a 256-byte name comes back whole";
    EXPECT_EQ(info.count, 4);

    EXPECT_EQ(hdfu_attr_getinfo(f.sd, 7, &info), -1);
    EXPECT_EQ(hdfu_attr_read(f.sd, 7, back, sizeof back), -1);
    EXPECT_EQ(hdfu_attr_read(f.sd, 0, nullptr, 64), -1);
}

// A Vdata "table" of three records {int32 id, int32 vec[4]}.
std::string make_table(const std::string &path)
{
    int32 file = Hopen(path.c_str(), DFACC_CREATE, 0);
    Vstart(file);
    std::vector<int32> values(15);
    std::iota(values.begin(), values.end(), 0);
    VSdetach(support::write_vdata(file, "table", {{"id", DFNT_INT32}, {"vec", DFNT_INT32, 4}}, values.data(), 3));
    Vend(file);
    Hclose(file);
    return path;
}

struct attached_table {
    int32 file = hdf_fail, vd = hdf_fail;
    explicit attached_table(const std::string &path)
    {
        file = Hopen(path.c_str(), DFACC_READ, 0);
        Vstart(file);
        vd = VSattach(file, VSfind(file, "table"), "r");
    }
    ~attached_table()
    {
        VSdetach(vd);
        Vend(file);
        Hclose(file);
    }
};

// Fields are sized from their type and order, which is what a read writes;
// a header that claims another size for a field is refused before any
// buffer is sized from it.
TEST(HeldVdata, FieldsAreSizedByTypeAndOrderAndDisagreeingClaimsRefused)
{
    support::temp_dir dir;
    const std::string good = make_table(dir.file("table.hdf"));
    {
        attached_table t(good);
        int32 records = 0, fields = 0;
        ASSERT_EQ(hdfu_vdata_getinfo(t.vd, &records, &fields), 0);
        EXPECT_EQ(records, 3);
        EXPECT_EQ(fields, 2);
        hdfu_vdata_field_info info;
        ASSERT_EQ(hdfu_vdata_field(t.vd, 1, &info), 0);
        EXPECT_STREQ(info.name, "vec");
        EXPECT_EQ(info.number_type, DFNT_INT32);
        EXPECT_EQ(info.order, 4);
        EXPECT_EQ(info.value_size, 4);
        EXPECT_EQ(info.record_bytes, 16);
        EXPECT_EQ(hdfu_vdata_record_bytes(t.vd, "id,vec"), 20);
        EXPECT_EQ(hdfu_vdata_record_bytes(t.vd, "vec"), 16);
        EXPECT_EQ(hdfu_vdata_record_bytes(t.vd, "id,nosuch"), -1);
        EXPECT_EQ(hdfu_vdata_record_bytes(t.vd, "id,"), -1) << "an empty field name";
        EXPECT_EQ(hdfu_vdata_field(t.vd, 7, &info), -1);
        EXPECT_EQ(hdfu_vdata_getinfo(hdf_fail, &records, &fields), -1);
    }
    // "vec" (4 x int32) claims 4 bytes a record instead of 16.
    const std::string small = support::edited_vdata(good, dir.file("small.hdf"), [](std::string &b, std::size_t vh) {
        const std::size_t fields = support::get_be(b, vh + support::vh_fields, 2);
        support::set_be(b, vh + support::vh_types + 2 * fields + 2, 2, 4);
    });
    attached_table t(small);
    hdfu_vdata_field_info info;
    EXPECT_EQ(hdfu_vdata_field(t.vd, 1, &info), HDFU_CLAIMS_DISAGREE);
    EXPECT_EQ(info.claimed_bytes, 4);
    EXPECT_EQ(info.order, 4);
    EXPECT_EQ(info.value_size, 4);
    EXPECT_EQ(hdfu_vdata_field(t.vd, 0, &info), 0) << "the other field is sound";
    EXPECT_EQ(hdfu_vdata_record_bytes(t.vd, "id,vec"), HDFU_CLAIMS_DISAGREE);
    EXPECT_EQ(hdfu_vdata_record_bytes(t.vd, "id"), 4);
}

} // namespace
