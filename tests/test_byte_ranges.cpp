// The chunk grid of a dataset's stored values (hdf_utils/byte_ranges.hpp),
// from data locations as HDF4 gives them: how contiguous values are cut,
// where linked blocks allow a cut, what is refused as damaged, and what no
// array store can express. Files written with HDF4 and read back without
// it are the command-line tests' (tests/cli/test_refs.cpp).
#include <gtest/gtest.h>

#include <hdf_utils.hpp>

#include <string>
#include <vector>

namespace hu = hdf_utils;

namespace {

// The shift is done in int and the result widened, so products such as 16 * MiB are computed in 64
// bits, like the offsets and file sizes they are compared with.
constexpr std::int64_t MiB = 1 << 20;

// Builds a location from only a type, dimensions and blocks; the layout, codec and external file
// keep their defaults. Tests of chunked or compressed storage start from this and overwrite those
// fields, passing an empty block list where the chunks carry their own.
hu::data_location contiguous(int32 nt, std::vector<int32> dims, std::vector<hu::data_block> blocks)
{
    hu::data_location loc;
    loc.dataset = "d";
    loc.number_type = nt;
    loc.dims = std::move(dims);
    loc.blocks = std::move(blocks);
    return loc;
}

std::int64_t bytes_of(const hu::data_location &loc)
{
    // The little-endian flag is masked off so the size is looked up by the base type. The running
    // product is 64-bit from the start, so multiplying in the int32 dimensions does not overflow
    // int32.
    std::int64_t n = hdf_sizeof(loc.number_type & ~(DFNT_LITEND));
    for (int32 d : loc.dims)
        n *= d;
    return n;
}

// Passed to every chunk_layout_of call as the description of the data; the damage test expects to
// find it word for word inside the error message.
const std::string where = "dataset d of f.hdf";

} // namespace

// Each chunk of a cut is one range of the block, row after row, every one of
// full length, none past the file.
TEST(ByteRanges, ContiguousValuesAreCutIntoRowsOfOneToSixteenMiB)
{
    struct cut_case {
        const char *what;
        int32 nt;
        std::vector<int32> dims;
        std::int64_t room;          // bytes of the file after the values
        std::vector<int32> chunk;   // expected
    };
    // For int16 [1031, 8192] a row is 16384 bytes, so 4 MiB is 256 rows. Five such chunks cover
    // 1280 rows, 249 past the end, which needs 4079616 spare bytes after the values. With one
    // spare row, 4 chunks of 258 make 1032 rows. With none, the prime 1031 divides only into
    // single rows, as all rows together pass 16 MiB. For float32 [1100, 4096], 256 rows do not
    // divide 1100, but 275 do, four times.
    const cut_case cases[] = {
        {"small: one chunk", DFNT_FLOAT32, {203, 135}, 0, {203, 135}},
        {"rows that divide evenly near 4 MiB", DFNT_FLOAT32, {1100, 4096}, 0, {275, 4096}},
        {"a prime number of rows with room for the last chunk", DFNT_INT16, {1031, 8192}, 16 * MiB, {256, 8192}},
        {"a prime number of rows with room for one more row", DFNT_INT16, {1031, 8192}, 16384, {258, 8192}},
        {"a prime number of rows at the end of the file", DFNT_INT16, {1031, 8192}, 0, {1, 8192}},
        {"planes above 16 MiB: rows of one plane", DFNT_FLOAT32, {3, 2000, 3000}, 0, {1, 400, 3000}},
        {"one dimension", DFNT_UINT8, {40 << 20}, 0, {4 << 20}},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.what);
        hu::data_location loc = contiguous(c.nt, c.dims, {});
        const std::int64_t total = bytes_of(loc);
        // The block is set after construction because its length comes from the location's own
        // type and dimensions.
        loc.blocks = {{4096, total}};
        const std::int64_t file_size = 4096 + total + c.room;
        const hu::chunk_layout l = hu::chunk_layout_of(loc, file_size, where);
        // Must be an ASSERT: the grid is dereferenced on the next line, and on failure the stated
        // reason is printed.
        ASSERT_TRUE(l.grid) << l.unsupported;
        const hu::chunk_grid &g = *l.grid;
        EXPECT_EQ(g.chunk, c.chunk);
        EXPECT_EQ(g.shape, c.dims);
        EXPECT_EQ(g.codec, hu::chunk_codec::none);
        ASSERT_EQ(static_cast<std::int64_t>(g.chunks.size()), g.count);
        std::int64_t chunk_bytes = hdf_sizeof(c.nt);
        for (int32 n : g.chunk)
            chunk_bytes *= n;
        if (total > 16 * MiB)
            EXPECT_LE(chunk_bytes, 16 * MiB);
        for (const hu::chunk_range &r : g.chunks) {
            // Folds the chunk's coordinates into a row-major element index. For dimensions [3,
            // 2000, 3000] with chunks [1, 400, 3000], chunk (1,2,0) gives 1, then 1 * 2000 + 2 *
            // 400 = 2800, then 2800 * 3000 = 8400000, so its offset is 4096 + 33600000.
            std::int64_t first = 0; // the element index of the chunk's first value
            for (std::size_t i = 0; i < c.dims.size(); ++i)
                first = first * c.dims[i] + static_cast<std::int64_t>(r.coord[i]) * c.chunk[i];
            EXPECT_EQ(r.offset, 4096 + first * hdf_sizeof(c.nt));
            EXPECT_EQ(r.length, chunk_bytes);
            // A last chunk may run past the values into the bytes that follow them, but not past
            // the end of the file.
            EXPECT_LE(r.offset + r.length, file_size);
        }
    }
}

TEST(ByteRanges, LinkedBlocksAreCutOnlyWhereTheirBoundariesFallOnRows)
{
    // An appended int16 [12, 5]: two blocks of 6 rows, then blocks of 7 bytes.
    hu::data_location aligned = contiguous(DFNT_INT16, {12, 5}, {{1000, 60}, {5000, 60}});
    const hu::chunk_layout a = hu::chunk_layout_of(aligned, 10000, where);
    ASSERT_TRUE(a.grid) << a.unsupported;
    EXPECT_EQ(a.grid->chunk, (std::vector<int32>{6, 5}));
    ASSERT_EQ(a.grid->chunks.size(), 2u);
    EXPECT_EQ(a.grid->chunks[1].offset, 5000);
    EXPECT_EQ(a.grid->chunks[1].coord, (std::vector<int32>{1, 0}));

    std::vector<hu::data_block> sevens;
    for (int i = 0; i < 17; ++i)
        sevens.push_back({1000 + 100 * i, 7});
    // 17 * 7 + 1 = 120 bytes, exactly the 12 rows needed, so the layout is turned down for its
    // boundaries and not for missing bytes. The first boundary, at byte 7, falls inside a value.
    sevens.push_back({3000, 1});
    const hu::chunk_layout m = hu::chunk_layout_of(contiguous(DFNT_INT16, {12, 5}, sevens), 10000, where);
    EXPECT_FALSE(m.grid);
    EXPECT_EQ(m.unsupported, "its values lie in 18 linked blocks that do not fall on chunk boundaries");
}

TEST(ByteRanges, StorageInformationTheFileContradictsIsRefused)
{
    struct damaged_case {
        const char *what;
        hu::data_location loc;
        std::int64_t file_size;
        const char *message;
    };
    hu::data_location chunked = contiguous(DFNT_INT32, {4, 4}, {});
    chunked.layout = hu::layout::chunked;
    chunked.chunk = {2, 4};
    chunked.grid = {2, 1};
    // Each entry gives grid coordinates, the origin in elements, and the blocks. A chunk of 2 * 4
    // int32 values needs 32 bytes; the second has 30, though both lie well inside the file.
    chunked.chunks = {{{0, 0}, {0, 0}, {{500, 32}}}, {{1, 0}, {2, 0}, {{600, 30}}}};
    const damaged_case cases[] = {
        {"a block past the end", contiguous(DFNT_INT32, {64}, {{2000, 256}}), 2100,
         "a block of 256 bytes at offset 2000 ends past the end of the file (2100 bytes)"},
        {"an offset past the end", contiguous(DFNT_INT32, {64}, {{9000, 256}}), 2100,
         "a block of 256 bytes at offset 9000 ends past the end of the file (2100 bytes)"},
        {"blocks short of the values", contiguous(DFNT_INT32, {64}, {{200, 100}, {400, 100}}), 2100,
         "its blocks hold 200 bytes where 256 are needed"},
        {"an uncompressed chunk short of its values", chunked, 2100,
         "chunk (1,0) holds 30 bytes where 32 are needed"},
    };
    for (const damaged_case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Damage is reported by throwing, unlike a layout that merely cannot be expressed,
            // which comes back with its reason in unsupported. Reaching the next line therefore
            // means the damage went unnoticed.
            hu::chunk_layout_of(c.loc, c.file_size, where);
            ADD_FAILURE() << "not refused";
        } catch (const hu::error &e) {
            EXPECT_EQ(e.why(), hu::error::reason::damaged);
            EXPECT_EQ(std::string(e.what()),
                      "the storage information of dataset d of f.hdf contradicts the file: " + std::string(c.message));
        }
    }
}

TEST(ByteRanges, WhatNoArrayStoreExpressesIsGivenItsReason)
{
    struct reason_case {
        const char *what;
        hu::data_location loc;
        const char *reason;
    };
    // Takes the location by value, so each case edits its own copy and differs from the plain one
    // only in what its edit changes.
    auto with = [](hu::data_location loc, auto &&edit) {
        edit(loc);
        return loc;
    };
    // 10 * 10 * 2 = 200 bytes at offset 100, well inside the 1000-byte file used below, so the
    // unedited location gives no cause for a damage error.
    const hu::data_location plain = contiguous(DFNT_INT16, {10, 10}, {{100, 200}});
    const reason_case cases[] = {
        {"N-bit", with(plain, [](auto &l) { l.codec.method = "nbit"; }),
         "compressed with N-bit, which no Zarr codec decodes"},
        {"SZIP", with(plain, [](auto &l) { l.codec.method = "szip"; }),
         "compressed with SZIP, which no Zarr codec decodes"},
        {"an external file", with(plain, [](auto &l) { l.external = hu::external_file{"x.dat", 0, 200}; }),
         "its values are kept in the external file \"x.dat\""},
        {"a native type", with(plain, [](auto &l) { l.number_type = DFNT_NINT16; }),
         "number type int16 (native) is stored in the byte order of the machine that wrote it, which the file "
         "does not record"},
        {"a type with no element", with(plain, [](auto &l) { l.number_type = DFNT_CHAR16; }),
         "number type code 42 has no array element type"},
        {"deflated values in two blocks", with(plain, [](auto &l) {
             l.codec.method = "deflate";
             l.blocks = {{100, 50}, {300, 40}};
         }),
         "its compressed values lie in 2 blocks, not one"},
        // Sizes a damaged file claims, whose products pass 2^63.
        {"values past 2^63 bytes", with(plain, [](auto &l) { l.dims = {2147483647, 2147483647, 2147483647}; }),
         "its values take more bytes than an array can address"},
        {"chunks past 2^63 bytes", with(plain, [](auto &l) {
             // The chunk equals the whole array, so the grid is a single chunk and its count is
             // harmless; it is the byte size that passes 2^63.
             l.dims = {2147483647, 2147483647, 2147483647};
             l.layout = hu::layout::chunked;
             l.chunk = l.dims;
             l.grid = {1, 1, 1};
         }),
         "its values take more bytes than an array can address"},
    };
    for (const reason_case &c : cases) {
        SCOPED_TRACE(c.what);
        const hu::chunk_layout l = hu::chunk_layout_of(c.loc, 1000, where);
        EXPECT_FALSE(l.grid);
        EXPECT_EQ(l.unsupported, c.reason);
    }
}

TEST(ByteRanges, ChunksNeverWrittenAreLeftOutOfTheRanges)
{
    hu::data_location loc = contiguous(DFNT_FLOAT64, {25, 16}, {});
    loc.layout = hu::layout::chunked;
    loc.codec.method = "deflate";
    loc.codec.level = 6;
    loc.chunk = {10, 8};
    loc.grid = {3, 2};
    for (int32 r = 0; r < 3; ++r)
        for (int32 c = 0; c < 2; ++c) {
            hu::chunk_location ch{{r, c}, {r * 10, c * 8}, {}};
            // Only chunks (0,0), (1,1) and (2,0) get a block; the others stay in the list with
            // none. Offsets and lengths differ per chunk, so a mix-up shows: (1,1) is at 1000 +
            // 100 * 3 = 1300 with 41 bytes.
            if ((r + c) % 2 == 0)
                ch.blocks = {{1000 + 100 * (2 * r + c), 40 + r}};
            loc.chunks.push_back(ch);
        }
    const hu::chunk_layout l = hu::chunk_layout_of(loc, 2000, where);
    ASSERT_TRUE(l.grid) << l.unsupported;
    EXPECT_EQ(l.grid->codec, hu::chunk_codec::zlib);
    EXPECT_EQ(l.grid->level, 6);
    // The count covers the full 3 by 2 grid, while the ranges hold only the three chunks that have
    // a block, so a chunk's place in the ranges is not its grid index.
    EXPECT_EQ(l.grid->count, 6);
    ASSERT_EQ(l.grid->chunks.size(), 3u);
    EXPECT_EQ(l.grid->chunks[1].coord, (std::vector<int32>{1, 1}));
    EXPECT_EQ(l.grid->chunks[1].offset, 1300);
    EXPECT_EQ(l.grid->chunks[1].length, 41);

    // Never written at all: the grid alone.
    const hu::chunk_layout never = hu::chunk_layout_of(contiguous(DFNT_INT16, {2030, 1354}, {}), 100, where);
    ASSERT_TRUE(never.grid);
    EXPECT_EQ(never.grid->chunk, (std::vector<int32>{2030, 1354}));
    EXPECT_EQ(never.grid->count, 1);
    EXPECT_TRUE(never.grid->chunks.empty());
}

// Counts of chunks and bytes a file claims, checked rather than wrapped.
TEST(ByteRanges, ClaimedCountsAreCheckedNotWrapped)
{
    constexpr int32 most = 2147483647;
    struct count_case {
        std::vector<int32> dims, chunk;
        std::int64_t count;
    };
    // Counts round up per dimension: 2147483647 in chunks of 2 gives 1073741824. -1 marks a count
    // that cannot be given, whereas 0 is a valid answer for an empty dimension.
    const count_case cases[] = {
        {{most}, {2}, 1073741824},           // (most + 2 - 1) would wrap int32
        {{most, most}, {1, 1}, 4611686014132420609},
        {{most, most, most}, {1, 1, 1}, -1}, // past 2^63
        {{10, 10}, {0, 5}, -1},              // a chunk length of 0
        {{10}, {3, 3}, -1},                  // ranks that differ
        {{0, 7}, {4, 4}, 0},
    };
    for (const count_case &c : cases)
        EXPECT_EQ(hu::chunk_count(c.dims, c.chunk), c.count) << ::testing::PrintToString(c.dims);
    EXPECT_EQ(hu::checked_product(INT64_MAX, 2), -1);
    EXPECT_EQ(hu::checked_product(INT64_MAX, 1), INT64_MAX);
    // A failed product stays -1 when multiplied again, where plain arithmetic would give -2, so a
    // chain of products can be checked once at its end.
    EXPECT_EQ(hu::checked_product(-1, 2), -1);
}
