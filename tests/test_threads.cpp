// fmt_hdf_val and parse_odl work only on their arguments: 16 threads call
// them at once, each checking its own results. A large read of a chunked,
// deflated dataset decodes its chunks on threads of the library's own, the
// blocks of a contiguous one are decoded ahead on another, and a large
// whole write into a file being published is flushed by one.
// Built with -DHDF_UTILS_SANITIZE=thread, ThreadSanitizer reports any
// shared state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hdf_utils.h"

namespace {

constexpr int thread_count = 16;
constexpr int rounds = 2000;

TEST(Threads, FmtHdfValAndParseOdlRunConcurrently)
{
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t, &wrong, &go] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < rounds; ++i) {
                const int32 v[2] = {t * 1000 + i, -i};
                char *text = fmt_hdf_val(v, i % 2, DFNT_INT32);
                const std::string want = std::to_string(i % 2 ? -i : t * 1000 + i);
                if (text == nullptr || want != text)
                    ++wrong;
                std::free(text);
                const double d = t + i / 4.0;
                char *real = fmt_hdf_val(&d, 0, DFNT_FLOAT64);
                char expect[64];
                std::snprintf(expect, sizeof expect, "%f", d);
                if (real == nullptr || std::strcmp(real, expect) != 0)
                    ++wrong;
                std::free(real);

                const std::string odl = "OBJECT = ITEM" + std::to_string(t) + "\n  VALUE = (\"a" +
                                        std::to_string(i) + "\",   \"b\")\nEND_OBJECT\n";
                char value[64] = "marker";
                parse_odl(odl.c_str(), ("ITEM" + std::to_string(t)).c_str(), value);
                if (std::string(value) != "a" + std::to_string(i) + ", b")
                    ++wrong;
                char untouched[16] = "marker";
                parse_odl(odl.c_str(), "NOSUCH", untouched);
                if (std::strcmp(untouched, "marker") != 0)
                    ++wrong;
            }
        });
    }
    go = true;
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A file in a fresh directory of its own, both removed at the end.
struct scratch_file {
    char dir[32] = "/tmp/hdfu_threads_XXXXXX";
    std::string path;
    explicit scratch_file(const char *name) : path(mkdtemp(dir) ? std::string(dir) + "/" + name : std::string()) {}
    ~scratch_file()
    {
        std::remove(path.c_str());
        rmdir(dir);
    }
};

// The values of an int16 dataset of `dims`, each position its own.
std::vector<int16> positions(const int32 (&dims)[2])
{
    std::vector<int16> v(static_cast<std::size_t>(dims[0]) * dims[1]);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16>(i * 7 + (i >> 12));
    return v;
}

TEST(Threads, ChunkedDeflatedReadDecodesChunksOnSeveralThreads)
{
    const scratch_file file("chunks.hdf");
    ASSERT_FALSE(file.path.empty());
    const std::string &path = file.path;
    int32 dims[2] = {4100, 4100}; // over the size from which reads are split
    const std::vector<int16> in = positions(dims);
    int32 start[2] = {0, 0};
    {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        int32 sds = SDcreate(sd, "data", DFNT_INT16, 2, dims);
        HDF_CHUNK_DEF chunk{};
        chunk.comp.chunk_lengths[0] = chunk.comp.chunk_lengths[1] = 512;
        chunk.comp.comp_type = COMP_CODE_DEFLATE;
        chunk.comp.cinfo.deflate.level = 1;
        ASSERT_EQ(SDsetchunk(sds, chunk, HDF_CHUNK | HDF_COMP), 0);
        ASSERT_EQ(SDwritedata(sds, start, nullptr, dims, const_cast<int16 *>(in.data())), 0);
        SDendaccess(sds);
        SDend(sd);
    }
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    int32 sds = SDselect(sd, 0);
    std::vector<int16> back(in.size(), -1);
    EXPECT_EQ(hdfu_sds_read(sds, start, nullptr, dims, back.data()), 0);
    EXPECT_TRUE(back == in);
    SDendaccess(sds);
    SDend(sd);
}

// Blocks of a contiguous deflated stream are decoded ahead on a thread of
// the library's while the caller works on the ones before: a physical
// stream of it whole, then halves out of order (the decoding stopped and
// started again from the stream's start) and in order (picked up where the
// last read left it).
TEST(Threads, ContiguousDeflatedStreamDecodesAheadOfItsBlocks)
{
    const scratch_file file("stream.hdf");
    ASSERT_FALSE(file.path.empty());
    const std::string &path = file.path;
    int32 dims[2] = {1500, 1000};
    const std::vector<int16> in = positions(dims);
    int32 start[2] = {0, 0};
    {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        int32 sds = SDcreate(sd, "data", DFNT_INT16, 2, dims);
        comp_info c{};
        c.deflate.level = 1;
        ASSERT_EQ(SDsetcompress(sds, COMP_CODE_DEFLATE, &c), 0);
        ASSERT_EQ(SDwritedata(sds, start, nullptr, dims, const_cast<int16 *>(in.data())), 0);
        SDendaccess(sds);
        SDend(sd);
    }
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    int32 sds = SDselect(sd, 0);
    hdfu_calibration cal;
    ASSERT_EQ(hdfu_sds_calibration(sd, sds, HDFU_RULE_NONE, &cal), 0);
    std::vector<double> got;
    auto keep = [](void *self, const double *v, size_t n) {
        auto *g = static_cast<std::vector<double> *>(self);
        g->insert(g->end(), v, v + n);
        return 0;
    };
    EXPECT_EQ(hdfu_sds_stream_physical(sds, &cal, start, dims, keep, &got, nullptr), 0);
    std::size_t differ = got.size() == in.size() ? 0 : in.size();
    for (std::size_t i = 0; i < got.size() && i < in.size(); ++i)
        differ += got[i] != in[i];
    EXPECT_EQ(differ, 0u) << "physical stream";
    std::vector<int16> back(in.size(), -1);
    const std::size_t row = static_cast<std::size_t>(dims[1]);
    for (int32 first : {750, 0, 750}) {
        int32 at[2] = {first, 0}, edges[2] = {750, dims[1]};
        EXPECT_EQ(hdfu_sds_read(sds, at, nullptr, edges, back.data() + static_cast<std::size_t>(first) * row), 0);
    }
    EXPECT_TRUE(back == in) << "halves";
    SDendaccess(sds);
    SDend(sd);
}

TEST(Threads, LargeWriteIntoAPublishedFileIsFlushedAlongside)
{
    const scratch_file file("product.hdf");
    ASSERT_FALSE(file.path.empty());
    const std::string &path = file.path;
    int32 dims[2] = {2048, 4096}; // 16 MiB of int16: written by slabs, flushed as they land
    const std::vector<int16> in = positions(dims);
    int32 start[2] = {0, 0};
    char why[512] = "";
    int32 sd = -1;
    ASSERT_EQ(hdfu_create_begin(path.c_str(), 0, &sd, why, sizeof why), 0) << why;
    int32 sds = SDcreate(sd, "data", DFNT_INT16, 2, dims);
    EXPECT_EQ(hdfu_sds_write(sds, start, nullptr, dims, in.data()), 0);
    SDendaccess(sds);
    ASSERT_EQ(hdfu_create_commit(sd, why, sizeof why), 0) << why;
    sd = SDstart(path.c_str(), DFACC_READ);
    sds = SDselect(sd, 0);
    std::vector<int16> back(in.size(), -1);
    EXPECT_EQ(SDreaddata(sds, start, nullptr, dims, back.data()), 0);
    EXPECT_TRUE(back == in);
    SDendaccess(sds);
    SDend(sd);
}

} // namespace
