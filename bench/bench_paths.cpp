// Every write and read path of the library beside the raw HDF4 sequence it
// makes, in the same run. Benchmark names read CASE/IMPL/ARG; bench/report.py
// divides each IMPL's median by the case's raw one.
//
// Two extra modes make the fixtures the script hands to other programs:
//   hdf_utils_bench --make-float FILE ROWS COLS   one float32 dataset "data"
//   hdf_utils_bench --make-counts FILE            the physical cases' int16 "counts"
//   hdf_utils_bench --mod05-positions GRANULE DIR its 1 km positions, for geotiepoints' distances
//   (HDF4's default big-endian storage, values i * 0.25)
#include <benchmark/benchmark.h>

#include <hdf_utils.h>
#include <hdf_utils.hpp>

#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"

namespace fs = std::filesystem;
namespace hu = hdf_utils;

namespace {

using bench::scratch;

// ---- CreateSDS x 1000 -------------------------------------------------

constexpr int n_created = 1000;
// BM_create issues no data writes, so this shape enters the datasets' metadata without
// 400,000-byte arrays being written.
constexpr int32 created_rows = 100;
constexpr int32 created_cols = 1000;

// Holds the names of one dataset, formatted before the timed loop so that snprintf is not
// measured. Index 7 gives "sds_0007" and, with own_dims, "row_0007" and "col_0007". Without
// own_dims the formats have no conversion and snprintf ignores the extra i.
struct create_names {
    char sds[32], dim0[32], dim1[32];
    create_names(int i, bool own_dims)
    {
        std::snprintf(sds, sizeof sds, "sds_%04d", i);
        std::snprintf(dim0, sizeof dim0, own_dims ? "row_%04d" : "row", i);
        std::snprintf(dim1, sizeof dim1, own_dims ? "col_%04d" : "col", i);
    }
};

// What CreateSDS does for a rank-2 float32 dataset with every attribute.
void raw_create(int32 sd, const create_names &n)
{
    int32 dims[2] = {created_rows, created_cols};
    int32 sds = SDcreate(sd, n.sds, DFNT_FLOAT32, 2, dims);
    SDsetdimname(SDgetdimid(sds, 0), n.dim0);
    SDsetdimname(SDgetdimid(sds, 1), n.dim1);
    // Being arrays and not pointers, these let sizeof give the text's length with its terminating
    // null, which is stored too: units is 2 bytes.
    static const char long_name[] = "brightness temperature";
    static const char units[] = "K";
    static const char standard_name[] = "toa_brightness_temperature";
    float32 range[2] = {150.0f, 350.0f};
    float32 slope = 0.01f, intercept = 200.0f;
    SDsetattr(sds, "long_name", DFNT_CHAR8, sizeof long_name, long_name);
    SDsetattr(sds, "valid_range", DFNT_FLOAT32, 2, range);
    SDsetattr(sds, "slope", DFNT_FLOAT32, 1, &slope);
    SDsetattr(sds, "intercept", DFNT_FLOAT32, 1, &intercept);
    SDsetattr(sds, "units", DFNT_CHAR8, sizeof units, units);
    SDsetattr(sds, "standard_name", DFNT_CHAR8, sizeof standard_name, standard_name);
    SDendaccess(sds);
}

void lib_create(int32 sd, const create_names &n)
{
    // Passes the same names, range, scale and units as raw_create, so the two cases describe equal
    // datasets. The 0 after the sizes and the final nullptr fill the places of a third dimension,
    // which rank 2 does not use.
    CreateSDS(sd, n.sds, "brightness temperature", "toa_brightness_temperature", "K", 150.0,
              350.0, 0.01f, 200.0f, DFNT_FLOAT32, 2, created_rows, created_cols, 0, n.dim0,
              n.dim1, nullptr);
}

// range(0): 0 when every dataset shares its dimension names, 1 when each
// names its own (SDsetdimname then scans every dimension of the file).
template <void (*create)(int32, const create_names &)>
void BM_create(benchmark::State &state)
{
    const bool own_dims = state.range(0) != 0;
    std::vector<create_names> names;
    for (int i = 0; i < n_created; ++i)
        names.emplace_back(i, own_dims);
    const std::string path = scratch().file("create.hdf");
    double end_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // DFACC_CREATE replaces the file left by the previous iteration, so each one starts with
        // no datasets. This matters because the cost of adding a dataset can depend on how many
        // are there already.
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        state.ResumeTiming();
        for (const auto &n : names)
            create(sd, n);
        state.PauseTiming();
        // The benchmark's own timer is paused here, so SDend is measured with a separate clock.
        // The counter reports the mean per iteration: 0.5 s over 2 iterations gives 250 ms.
        auto t0 = std::chrono::steady_clock::now();
        SDend(sd); // writes every dataset's metadata: timed apart
        end_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n_created);
    state.counters["SDend_ms"] = end_seconds * 1e3 / static_cast<double>(state.iterations());
}

// ---- 1 x 1000 float32 slabs in files of N datasets ----------------------

constexpr int32 slab_rows = 8;
constexpr int32 slab_cols = 1000;

// A file of n datasets [slab_rows, slab_cols]; the slabs go to the last
// one created, which a name lookup reaches last.
struct slab_file {
    std::string path;
    std::string target;
    int32 sd = FAIL;
    int32 held = FAIL;
    // Members are destroyed in reverse order of declaration, so cpp_held goes before cpp, the file
    // it was selected from. Keep them in this order.
    hu::sd_file cpp;
    hu::dataset cpp_held;

    explicit slab_file(int n)
    {
        path = scratch().file("slabs_" + std::to_string(n) + ".hdf");
        int32 w = SDstart(path.c_str(), DFACC_CREATE);
        // Each dataset is written in full, so later reads find stored values and not fill, and
        // later writes replace rows that exist.
        std::vector<float32> zeros(static_cast<std::size_t>(slab_rows * slab_cols));
        for (int i = 0; i < n; ++i) {
            int32 dims[2] = {slab_rows, slab_cols}, start[2] = {0, 0};
            std::string name = "sds_" + std::to_string(i);
            int32 sds = SDcreate(w, name.c_str(), DFNT_FLOAT32, 2, dims);
            SDwritedata(sds, start, nullptr, dims, zeros.data());
            SDendaccess(sds);
        }
        // The file is closed before it is opened again below, so both interfaces start from
        // complete metadata on disk.
        SDend(w);
        target = "sds_" + std::to_string(n - 1);
        // One interface for the C and raw cases, one for the C++ owner.
        sd = SDstart(path.c_str(), DFACC_RDWR);
        held = SDselect(sd, SDnametoindex(sd, target.c_str()));
        cpp = hu::sd_file(path, hu::sd_file::mode::write);
        cpp_held = cpp.select(target);
    }
    ~slab_file()
    {
        // The dataset id belongs to the SD interface, so it is released before SDend.
        SDendaccess(held);
        SDend(sd);
    }
};

// Builds the file for n datasets on the first request and returns the same one afterwards. The
// read and write cases share it, as do repeated calls of one benchmark function, and BM_slab asks
// for it before its timed loop, so the building is not measured.
slab_file &slabs(int n)
{
    static std::map<int, std::unique_ptr<slab_file>> files;
    auto &f = files[n];
    if (!f)
        f = std::make_unique<slab_file>(n);
    return *f;
}

// The first two find the dataset by name on each access, and the last two keep it selected.
// Comparing raw_named with raw_held therefore shows what the lookup costs as the number of
// datasets grows.
enum class slab_impl { lib, raw_named, raw_held, cpp_held };

template <bool writing, slab_impl impl>
void BM_slab(benchmark::State &state)
{
    slab_file &f = slabs(static_cast<int>(state.range(0)));
    std::vector<float32> row(slab_cols, 1.5f);
    const char *name = f.target.c_str();
    int32 r = 0;
    for (auto _ : state) {
        // Cycles through rows 1 to 7 and then 0, so accesses move about the dataset but stay
        // inside its 8 rows and the file does not grow.
        r = (r + 1) % slab_rows;
        int32 start[2] = {r, 0}, edge[2] = {1, slab_cols};
        // The implementation is chosen at compile time, so no test of it runs inside the timed
        // loop.
        if constexpr (impl == slab_impl::lib) {
            // The arguments after the buffer are three starts and three edges; the third of each
            // is 0 because the dataset has rank 2.
            if (writing)
                sd_writedata(f.sd, name, row.data(), r, 0, 0, 1, slab_cols, 0);
            else
                sd_readdata(f.sd, name, row.data(), r, 0, 0, 1, slab_cols, 0);
        } else if constexpr (impl == slab_impl::raw_named) {
            int32 sds = SDselect(f.sd, SDnametoindex(f.sd, name));
            if (writing)
                SDwritedata(sds, start, nullptr, edge, row.data());
            else
                SDreaddata(sds, start, nullptr, edge, row.data());
            SDendaccess(sds);
        } else if constexpr (impl == slab_impl::raw_held) {
            if (writing)
                SDwritedata(f.held, start, nullptr, edge, row.data());
            else
                SDreaddata(f.held, start, nullptr, edge, row.data());
        } else {
            if (writing)
                f.cpp_held.write<float>({r, 0}, {1, slab_cols}, row.data(), row.size());
            else
                f.cpp_held.read<float>({r, 0}, {1, slab_cols}, row.data(), row.size());
        }
        // Makes the compiler treat memory as read and changed, so the values read into row cannot
        // be discarded as unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- appending 10 000 rows of 1 000 float32 -----------------------------

constexpr int32 append_rows = 10000;
// The rows amount to 10000 x 1000 x 4 = 40,000,000 bytes, about 38.1 MiB; file_MiB beyond that is
// storage overhead.
constexpr int32 append_cols = 1000;

// The variants differ in how the row dimension is made: fixed declares all 10,000 rows at once,
// while the others declare SD_UNLIMITED and grow, through CreateSDS, plain SDcreate or the C++
// row_appender.
enum class append_impl { createsds, fixed, unlimited_default, cpp_appender };

// One file per iteration, SDend included: the appender's last slab and
// HDF4's record bookkeeping both land there.
template <append_impl impl>
void BM_append(benchmark::State &state)
{
    const std::string path = scratch().file("append.hdf");
    std::vector<float32> row(append_cols);
    for (int32 c = 0; c < append_cols; ++c)
        row[static_cast<std::size_t>(c)] = static_cast<float32>(c);
    double bytes = 0;
    for (auto _ : state) {
        if constexpr (impl == append_impl::cpp_appender) {
            hu::sd_file f(path, hu::sd_file::mode::create);
            hu::dataset_spec spec;
            spec.name = "rows";
            spec.dims = {SD_UNLIMITED, append_cols};
            spec.dim_names = {"row", "col"};
            f.create(spec);
            hu::row_appender<float> rows(f, "rows");
            for (int32 i = 0; i < append_rows; ++i)
                rows.append(row.data(), row.size());
            // The appender closes first, since its last slab still has to go through the open
            // file.
            rows.close();
            f.close();
        } else {
            int32 sd = SDstart(path.c_str(), DFACC_CREATE);
            int32 sds = FAIL;
            if constexpr (impl == append_impl::createsds) {
                CreateSDS(sd, "rows", "", "", "", 0, 0, 1.0f, 0.0f, DFNT_FLOAT32, 2, SD_UNLIMITED,
                          append_cols, 0, "row", "col", nullptr);
                // The dataset is looked up by name after CreateSDS, so that both branches leave an
                // id in sds for the common write loop.
                sds = SDselect(sd, SDnametoindex(sd, "rows"));
            } else {
                int32 dims[2] = {impl == append_impl::fixed ? append_rows : SD_UNLIMITED,
                                 append_cols};
                sds = SDcreate(sd, "rows", DFNT_FLOAT32, 2, dims);
            }
            for (int32 i = 0; i < append_rows; ++i) {
                // Each write starts at the row just past those already written, so an unlimited
                // dataset grows by one record per call.
                int32 start[2] = {i, 0}, edge[2] = {1, append_cols};
                SDwritedata(sds, start, nullptr, edge, row.data());
            }
            SDendaccess(sds);
            SDend(sd);
        }
        state.PauseTiming();
        // The size is read after the file has closed, with the timer paused. Each iteration
        // overwrites the value, so the counter shows the last file.
        bytes = static_cast<double>(fs::file_size(path));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * append_rows);
    state.counters["file_MiB"] = bytes / (1 << 20);
}

// ---- whole read of a 256 MiB float32 dataset ----------------------------

constexpr int32 big_rows = 16384;
constexpr int32 big_cols = 4096; // 16384 x 4096 x 4 bytes = 256 MiB
// The leading size_t makes the whole product size_t arithmetic; it comes to 268,435,456.
constexpr std::size_t big_bytes = std::size_t{4} * big_rows * big_cols;
// Works out as 1048576 / 16384 = 64 rows. 16384 rows divide into exactly 256 such slabs, so the
// loop in BM_big_raw_slabs needs no shorter last slab.
constexpr int32 slab_rows_1mib = (1 << 20) / (4 * big_cols);
// The dataset's size is exactly 128 of these 2 MiB units, which suits aligned_alloc: it wants a
// size that is a multiple of the alignment.
constexpr std::size_t huge_page = std::size_t{2} << 20;

struct big_file {
    std::string path;
    int32 sd = FAIL;
    big_file()
    {
        // A file named in the environment spares writing the fixture. It must hold a float32
        // dataset "data" of big_rows x big_cols, because the buffers and edges below are sized
        // from those constants and not from the file.
        if (const char *given = std::getenv("HDF_UTILS_BENCH_BIG")) {
            path = given;
        } else {
            path = scratch().file("big.hdf");
            bench::make_float_file(path, big_rows, big_cols);
        }
        sd = SDstart(path.c_str(), DFACC_READ);
        if (sd == FAIL) {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            std::exit(1);
        }
        // The check runs once, in the constructor, so no timing of a whole read is reported unless
        // the library's values match.
        check_identical();
    }
    ~big_file() { SDend(sd); }

    // The library's reads must give HDF4's own values, bit for bit.
    void check_identical() const
    {
        std::vector<float32> raw(big_bytes / 4), mine(big_bytes / 4);
        int32 sds = SDselect(sd, SDnametoindex(sd, "data"));
        int32 start[2] = {0, 0}, edge[2] = {big_rows, big_cols};
        SDreaddata(sds, start, nullptr, edge, raw.data());
        SDendaccess(sds);
        read_SDS(sd, "data", mine.data());
        bool same = std::memcmp(raw.data(), mine.data(), big_bytes) == 0;
        sds_record rec{};
        init_sds_byname(sd, "data", &rec);
        readall_sds(&rec);
        // rec.data is tested before memcmp, so a read that leaves it null counts as a difference.
        // The record is freed whatever the outcome.
        same = same && rec.data && std::memcmp(raw.data(), rec.data, big_bytes) == 0;
        free_sds(&rec);
        hu::sd_file f(path);
        // Here mine serves as the reference, having been compared with the raw values above. Once
        // same is false, the && skips the remaining reads.
        same = same && f.select("data").read<float>() == mine;
        same = same && f.read<float>("data") == mine;
        if (!same) {
            std::fprintf(stderr, "whole reads differ from HDF4's own values\n");
            std::exit(1);
        }
    }
};

// The file is made, opened and checked on the first call, and later calls return the same object.
// Each whole-read case therefore calls it once before its loop, and the calls inside the loop cost
// next to nothing.
big_file &big()
{
    static big_file f;
    return f;
}

// Memory from malloc and aligned_alloc must go back through free, and unique_ptr<void> has no
// usable default deleter.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};

// A fresh buffer per read: the pages are first touched by the read itself.
std::unique_ptr<void, free_deleter> fresh_buffer() { return {std::malloc(big_bytes), {}}; }

// Call it after the loop, when iterations() is final; the benchmark library turns the total into
// bytes per second.
void finish_read(benchmark::State &state) { state.SetBytesProcessed(state.iterations() * big_bytes); }

void BM_big_read_SDS(benchmark::State &state)
{
    big(); // made and checked before the first timed read
    for (auto _ : state) {
        auto buf = fresh_buffer();
        read_SDS(big().sd, "data", buf.get());
        benchmark::DoNotOptimize(buf.get());
    }
    finish_read(state);
}

void BM_big_readall_sds(benchmark::State &state)
{
    big(); // made and checked before the first timed read
    for (auto _ : state) {
        sds_record rec{};
        init_sds_byname(big().sd, "data", &rec);
        readall_sds(&rec);
        benchmark::DoNotOptimize(rec.data);
        // The record's buffer is allocated and freed in each iteration, so both are timed, as they
        // are for the other cases that use a fresh buffer.
        free_sds(&rec);
    }
    finish_read(state);
}

void BM_big_cpp_read(benchmark::State &state)
{
    big(); // made and checked before the first timed read
    hu::sd_file f(big().path);
    // Opening and selecting happen once, outside the loop. The timed part is the read with the
    // allocation and release of its vector, whereas BM_big_cpp_read_named also finds the dataset
    // by name each time.
    hu::dataset d = f.select("data");
    for (auto _ : state) {
        std::vector<float> v = d.read<float>();
        benchmark::DoNotOptimize(v.data());
    }
    finish_read(state);
}

void BM_big_cpp_read_named(benchmark::State &state)
{
    big(); // made and checked before the first timed read
    hu::sd_file f(big().path);
    for (auto _ : state) {
        std::vector<float> v = f.read<float>("data");
        benchmark::DoNotOptimize(v.data());
    }
    finish_read(state);
}

// A fresh buffer whose pages the kernel may back with huge pages (as
// numpy's are), so that first touch costs one fault per 2 MiB.
std::unique_ptr<void, free_deleter> fresh_huge_buffer()
{
    auto buf = fresh_buffer();
    // malloc does not promise page alignment, so the helper that trims the range to whole pages is
    // used. The advice is given inside the timed loop, as part of each read's cost.
    bench::advise_huge_pages(buf.get(), big_bytes);
    return buf;
}

// The raw sequence with a stride of ones, or with a null stride.
template <bool ones, bool huge = false> void BM_big_raw(benchmark::State &state)
{
    big(); // made and checked before the first timed read
    for (auto _ : state) {
        auto buf = huge ? fresh_huge_buffer() : fresh_buffer();
        int32 sds = SDselect(big().sd, SDnametoindex(big().sd, "data"));
        int32 start[2] = {0, 0}, edge[2] = {big_rows, big_cols}, stride[2] = {1, 1};
        // A null stride means contiguous access, so both forms select the same elements and differ
        // only in the path HDF4 takes to them.
        SDreaddata(sds, start, ones ? stride : nullptr, edge, buf.get());
        SDendaccess(sds);
        benchmark::DoNotOptimize(buf.get());
    }
    finish_read(state);
}

// 1 MiB slabs into a fresh huge-page buffer.
void BM_big_raw_slabs(benchmark::State &state)
{
    big(); // made and checked before the first timed read
    for (auto _ : state) {
        std::unique_ptr<void, free_deleter> buf(std::aligned_alloc(huge_page, big_bytes));
        // aligned_alloc returns an address on a 2 MiB boundary, so madvise can take the range as
        // it is and the buffer can be backed by 128 whole huge pages.
        madvise(buf.get(), big_bytes, MADV_HUGEPAGE);
        int32 sds = SDselect(big().sd, SDnametoindex(big().sd, "data"));
        auto *out = static_cast<float32 *>(buf.get());
        for (int32 r = 0; r < big_rows; r += slab_rows_1mib) {
            int32 start[2] = {r, 0}, edge[2] = {slab_rows_1mib, big_cols};
            // Each slab lands at its own place in the buffer: r = 64 starts at element 262,144,
            // which is 1 MiB in. The offset is computed in size_t.
            SDreaddata(sds, start, nullptr, edge, out + std::size_t(r) * big_cols);
        }
        SDendaccess(sds);
        benchmark::DoNotOptimize(buf.get());
    }
    finish_read(state);
}

void BM_big_memcpy(benchmark::State &state)
{
    big(); // made and checked before the first timed read
    // Filling the source with ones touches its pages before timing starts, so the loop pays for
    // first touch in the destination alone. The result is a reference for moving this many bytes
    // into fresh memory without HDF4.
    std::vector<char> source(big_bytes, 1);
    for (auto _ : state) {
        auto buf = fresh_buffer();
        std::memcpy(buf.get(), source.data(), big_bytes);
        benchmark::DoNotOptimize(buf.get());
    }
    finish_read(state);
}

// ---- registration --------------------------------------------------------

void slab_args(benchmark::internal::Benchmark *b)
{
    for (int n : {1, 10, 100, 1000})
        b->Arg(n);
}

void register_all()
{
    using benchmark::RegisterBenchmark;
    // Both templates have the same function type, so one loop registers them. Each gets two runs,
    // such as create/lib/own_dims:0 and create/lib/own_dims:1.
    for (auto [impl, fn] : {std::pair{"lib", &BM_create<lib_create>},
                            std::pair{"raw", &BM_create<raw_create>}})
        RegisterBenchmark((std::string("create/") + impl).c_str(), fn)
            ->ArgName("own_dims")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

    struct slab_case {
        const char *name;
        void (*fn)(benchmark::State &);
    } slab_cases[] = {
        {"write/lib", BM_slab<true, slab_impl::lib>},
        {"write/raw", BM_slab<true, slab_impl::raw_named>},
        {"write/raw_held", BM_slab<true, slab_impl::raw_held>},
        {"write/cpp_held", BM_slab<true, slab_impl::cpp_held>},
        {"read/lib", BM_slab<false, slab_impl::lib>},
        {"read/raw", BM_slab<false, slab_impl::raw_named>},
        {"read/raw_held", BM_slab<false, slab_impl::raw_held>},
        {"read/cpp_held", BM_slab<false, slab_impl::cpp_held>},
    };
    // Eight cases with four file sizes each make 32 benchmarks, with names such as
    // slab_read/raw/datasets:100.
    for (const auto &c : slab_cases)
        RegisterBenchmark((std::string("slab_") + c.name).c_str(), c.fn)
            ->ArgName("datasets")->Apply(slab_args)->Unit(benchmark::kMicrosecond);

    struct append_case {
        const char *name;
        void (*fn)(benchmark::State &);
    } append_cases[] = {
        {"append/raw", BM_append<append_impl::fixed>},
        {"append/createsds_unlimited", BM_append<append_impl::createsds>},
        {"append/unlimited_default", BM_append<append_impl::unlimited_default>},
        {"append/cpp_appender", BM_append<append_impl::cpp_appender>},
    };
    // The iteration count is fixed at two, so the benchmark library does not repeat these 40 MB
    // writes until it reaches its usual minimum time.
    for (const auto &c : append_cases)
        RegisterBenchmark(c.name, c.fn)->Iterations(2)->Unit(benchmark::kMillisecond);

    struct read_case {
        const char *name;
        void (*fn)(benchmark::State &);
    } read_cases[] = {
        {"bigread/raw", BM_big_raw<true>},
        {"bigread/raw_null_stride", BM_big_raw<false>},
        {"bigread/raw_huge_pages", BM_big_raw<true, true>},
        {"bigread/raw_slabs_1MiB", BM_big_raw_slabs},
        {"bigread/memcpy", BM_big_memcpy},
        {"bigread/read_SDS", BM_big_read_SDS},
        {"bigread/readall_sds", BM_big_readall_sds},
        {"bigread/cpp_dataset_read", BM_big_cpp_read},
        {"bigread/cpp_file_read_named", BM_big_cpp_read_named},
    };
    // Three fixed iterations bound the run in the same way, each one moving 256 MiB.
    for (const auto &c : read_cases)
        RegisterBenchmark(c.name, c.fn)->Iterations(3)->Unit(benchmark::kMillisecond);
}

} // namespace

namespace bench {
// The cases above have internal linkage, so this is how other sources get them registered; it has
// to run before the benchmarks are started.
void register_paths() { register_all(); }
} // namespace bench
