// Physical whole reads beside the plain stored read of the same dataset, in
// one run: a 256 MiB int16 dataset with _FillValue, valid_range,
// scale_factor and add_offset, as MODIS products store them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "hdf_utils.h"

namespace {

// Measures what turning stored int16 counts into physical values adds to reading them. One
// benchmark body, instantiated per read kind, runs a plain read, a float64 read, a float32 read or
// a statistics pass over the whole dataset. make_counts_file writes that dataset, and counts_file
// calls it at most once, on first use, unless the environment names a file. register_physical has
// to run before the benchmarks are started; each body then opens the file, takes its calibration
// and times only the reads.
constexpr int32 rows = 16384, cols = 8192; // 256 MiB of int16

} // namespace

// Every 16th value the fill, every 64th above the valid range.
bool bench::make_counts_file(const std::string &path)
{
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    int32 dims[2] = {rows, cols};
    int32 sds = SDcreate(sd, "counts", DFNT_INT16, 2, dims);
    std::vector<int16> row(cols);
    // A dataset that could not be created skips the row loop and the attributes, but the closing
    // calls below still run.
    bool ok = sds != FAIL;
    for (int32 r = 0; ok && r < rows; ++r) {
        // Each row gets 512 fills (columns 0, 16, 32, ...) and 128 values of 30000 (columns 1, 65,
        // 129, ...). The rest stay within 0..19999, inside the valid range: at r = 16383, c = 8191
        // the sum 24574 becomes 4574.
        for (int32 c = 0; c < cols; ++c)
            row[c] = static_cast<int16>(c % 16 == 0 ? -9999 : c % 64 == 1 ? 30000 : (r + c) % 20000);
        int32 start[2] = {r, 0}, edge[2] = {1, cols};
        ok = SDwritedata(sds, start, nullptr, edge, row.data()) == 0;
    }
    double scale = 0.001, offset = 0;
    int16 fill = -9999, range[2] = {0, 20000};
    ok = ok && SDsetattr(sds, HDFU_ATTR_SCALE_FACTOR, DFNT_FLOAT64, 1, &scale) == 0 &&
         SDsetattr(sds, HDFU_ATTR_ADD_OFFSET, DFNT_FLOAT64, 1, &offset) == 0 &&
         SDsetattr(sds, HDFU_ATTR_FILL_VALUE, DFNT_INT16, 1, &fill) == 0 &&
         SDsetattr(sds, HDFU_ATTR_VALID_RANGE, DFNT_INT16, 2, range) == 0;
    SDendaccess(sds);
    // SDend stands first so that the file is closed after an earlier failure too; behind `ok &&`
    // it would be skipped.
    return SDend(sd) == 0 && ok;
}

namespace {

// The script's fixture when it names one (HDF_UTILS_BENCH_COUNTS), else one
// written here.
const std::string &counts_file()
{
    // The initializer runs once per process, so the cases share one file, and it is written before
    // the first case starts its timing.
    static const std::string path = [] {
        if (const char *given = std::getenv("HDF_UTILS_BENCH_COUNTS"))
            return std::string(given);
        std::string p = bench::scratch().file("counts.hdf");
        if (!bench::make_counts_file(p))
            std::fprintf(stderr, "cannot write %s\n", p.c_str());
        return p;
    }();
    return path;
}

enum class read_kind { stored, physical64, physical32, stats };

// Output buffers are allocated and touched once, outside the timing, so
// that every case measures the read and not first-touch page faults.
template <read_kind kind> void BM_counts(benchmark::State &state)
{
    int32 sd = SDstart(counts_file().c_str(), DFACC_READ);
    int32 sds = SDselect(sd, SDnametoindex(sd, "counts"));
    hdfu_calibration cal;
    if (hdfu_sds_calibration(sd, sds, HDFU_RULE_AUTO, &cal) != 0) {
        state.SkipWithError("no calibration");
        return;
    }
    const std::size_t n = std::size_t{rows} * cols;
    // Bytes per output value. The float64 buffer takes 2^27 * 8 bytes = 1 GiB; the statistics go
    // to a struct, so that case needs no buffer.
    const std::size_t value_bytes = kind == read_kind::stored       ? 2
                                    : kind == read_kind::physical32 ? 4
                                    : kind == read_kind::physical64 ? 8
                                                                    : 0;
    std::vector<unsigned char> out(n * value_bytes);
    bench::advise_huge_pages(out.data(), out.size());
    std::memset(out.data(), 0, out.size());
    const int32 start[2] = {0, 0}, edge[2] = {rows, cols};
    long long masked = 0;
    for (auto _ : state) {
        int status = 0;
        hdfu_stats stats;
        // kind is a template argument, so the choice is known at compile time and need not cost
        // the timed loop a branch.
        switch (kind) {
        case read_kind::stored: status = hdfu_sds_read(sds, start, nullptr, edge, out.data()); break;
        case read_kind::physical64:
            status = hdfu_sds_read_physical(sds, &cal, start, edge, reinterpret_cast<double *>(out.data()), &masked);
            break;
        case read_kind::physical32:
            status = hdfu_sds_read_physical_float(sds, &cal, start, edge, reinterpret_cast<float *>(out.data()),
                                                  &masked);
            break;
        case read_kind::stats:
            status = hdfu_sds_stats(sds, &cal, start, edge, &stats);
            masked = stats.masked;
            break;
        }
        if (status != 0)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // The stored read does not touch masked, so its counter stays 0.
    state.counters["masked"] = static_cast<double>(masked);
    // Counted in stored int16 bytes for every kind, 268435456 per iteration, so the rates compare
    // directly although float64 output is four times as large.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n) * 2);
    SDendaccess(sds);
    SDend(sd);
}

} // namespace

namespace bench {

void register_physical()
{
    struct physical_case {
        const char *name;
        void (*fn)(benchmark::State &);
    } cases[] = {
        {"physical/stored_read_int16", BM_counts<read_kind::stored>},
        {"physical/physical_read_float64", BM_counts<read_kind::physical64>},
        {"physical/physical_read_float32", BM_counts<read_kind::physical32>},
        {"physical/stats", BM_counts<read_kind::stats>},
    };
    for (const auto &c : cases)
        benchmark::RegisterBenchmark(c.name, c.fn)->Iterations(3)->Unit(benchmark::kMillisecond);
}

} // namespace bench
