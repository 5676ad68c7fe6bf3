// Writing products: a deflate-6 int16 field written and read whole through
// the library (compared with bench/pyhdf_deflate.py doing the same), and the
// cost of publishing a product whole against writing it in place.
//
//   hdf_utils_bench_create deflate DIR ROWS COLS REPS   (one JSON object)
//   hdf_utils_bench_create publish DIR ROWS COLS REPS
//   hdf_utils_bench_create make DIR ROWS COLS    (the deflated fields of
//       bench/deflate_streams.py: DIR/stream_LAYOUT.hdf, dataset "field")
//   hdf_utils_bench_create read FILE             (seconds of one whole read)
#include <hdf_utils.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hu = hdf_utils;

namespace {

// The field both sides write: ((r * 131 + c * 7) ^ (r >> 3)) & 0xfff,
// which deflate shrinks about as much as a smooth geophysical field.
std::vector<int16> field(int32 rows, int32 cols)
{
    // The cast widens the product before it sizes the vector. The mask keeps values within 0 to
    // 4095, which int16 holds: r = 8, c = 1 gives (1048 + 7) ^ 1 = 1054.
    std::vector<int16> v(static_cast<std::size_t>(rows) * cols);
    for (int32 r = 0; r < rows; ++r)
        for (int32 c = 0; c < cols; ++c)
            v[static_cast<std::size_t>(r) * cols + c] = static_cast<int16>(((r * 131 + c * 7) ^ (r >> 3)) & 0xfff);
    return v;
}

// Runs fn once and returns the elapsed seconds on a monotonic clock, so a change of the system
// time cannot skew them. Calls may nest, as in publish, which times the close inside a whole
// write.
double seconds(const std::function<void()> &fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sorts its own copy, so the caller's vector keeps the order of the repetitions for list(). An
// even count gives the upper middle value, {1, 2, 3, 4} giving 3. The vector must not be empty,
// which main ensures by raising REPS to at least 1.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Builds a JSON array. std::to_string writes six decimals, so the times are resolved to a
// microsecond.
std::string list(const std::vector<double> &v)
{
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i)
        s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
}

long long file_bytes(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

hu::dataset_spec field_layout(int32 rows, int32 cols, bool deflate, int32 chunk_rows, int32 chunk_cols = 0)
{
    hu::dataset_spec s;
    s.name = "field";
    s.number_type = DFNT_INT16;
    s.dims = {rows, cols};
    s.dim_names = {"row", "col"};
    if (deflate)
        s.compression = hu::compression::deflate(6);
    if (chunk_rows > 0)
        s.chunk = {chunk_rows, chunk_cols > 0 ? chunk_cols : cols};
    if (!deflate && chunk_rows == 0)
        s.fill_value = 0; // an option, so that both sides create through hdfu_create_sds
    return s;
}

// One whole write through the C++ layer in `m`, then closed (published).
void write_cpp(const std::string &path, hu::sd_file::mode m, const hu::dataset_spec &s, const std::vector<int16> &v)
{
    // The dataset closes before the file it was selected from, and the file closes before the
    // function returns, so the caller's timing includes both. The count is s.dims, so v must hold
    // rows * cols values.
    hu::sd_file f(path, m);
    f.create(s);
    hu::dataset d = f.select(s.name);
    d.write<int16>({0, 0}, s.dims, v);
    d.close();
    f.close();
}

int deflate(const std::string &dir, int32 rows, int32 cols, int reps)
{
    const std::vector<int16> v = field(rows, cols);
    const struct {
        const char *name;
        int32 chunk_rows;
    } layouts[] = {{"contiguous", 0}, {"chunks_of_256_rows", 256}};
    std::printf("{\"bytes\": %zu", v.size() * sizeof(int16));
    for (const auto &l : layouts) {
        const std::string path = dir + "/deflate_" + l.name + ".hdf";
        const hu::dataset_spec s = field_layout(rows, cols, true, l.chunk_rows);
        std::vector<double> writes, reads;
        for (int i = 0; i < reps; ++i) {
            // Removing the file first makes each repetition write a new one. The read is timed
            // from open to close, since the temporary sd_file dies at the end of its statement;
            // the comparison with v falls outside both timings.
            std::remove(path.c_str());
            writes.push_back(seconds([&] { write_cpp(path, hu::sd_file::mode::create, s, v); }));
            std::vector<int16> back;
            reads.push_back(seconds([&] { back = hu::sd_file(path).read<int16>("field"); }));
            if (back != v) {
                std::fprintf(stderr, "bench_create: %s read back differs\n", path.c_str());
                return 1;
            }
        }
        std::printf(", \"%s\": {\"write_s\": %s, \"read_s\": %s, \"write_median_s\": %f, \"read_median_s\": %f, "
                    "\"file_bytes\": %lld}",
                    l.name, list(writes).c_str(), list(reads).c_str(), median(writes), median(reads), file_bytes(path));
    }
    std::printf("}\n");
    return 0;
}

int publish(const std::string &dir, int32 rows, int32 cols, int reps)
{
    const std::vector<int16> v = field(rows, cols);
    const hu::dataset_spec s = field_layout(rows, cols, false, 0);
    const std::string path = dir + "/product.hdf";
    std::vector<double> in_place, in_place_synced, published, unsynced, commit;
    // Today's writing: SDstart, the dataset, SDend; nothing synced.
    auto write_in_place = [&] {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        // Value-initialising o zeroes the options, so that has_fill_value matches the fill of 0
        // that field_layout sets for the C++ variants. The chain of calls below stops at the first
        // failure and ends the program, so no timing of a failed write is reported.
        hdfu_create_options o{};
        o.has_fill_value = 1;
        int32 sds = hu::hdf_fail;
        const int32 start[2] = {0, 0};
        const int32 dims[2] = {rows, cols};
        const char *names[2] = {"row", "col"};
        o.dim_names = names;
        if (hdfu_create_sds(sd, "field", DFNT_INT16, 2, dims, &o, &sds) != 0 ||
            hdfu_sds_write(sds, start, nullptr, dims, v.data()) != 0 || SDendaccess(sds) != 0 || SDend(sd) != 0)
            std::exit(1);
    };
    // The four variants take turns within each repetition, so a disk that slows down during the
    // run affects all of them rather than the last one measured.
    for (int i = 0; i < reps; ++i) {
        std::remove(path.c_str());
        in_place.push_back(seconds(write_in_place));
        std::remove(path.c_str());
        // The same made durable as a careful writer in place would: the
        // file's bytes on the disk before the program says it is done.
        in_place_synced.push_back(seconds([&] {
            write_in_place();
            // SDend has closed the file by now, so it is opened again just to get a descriptor;
            // fsync flushes the file's data whichever descriptor wrote it. Opening, syncing and
            // closing all count in the synced time.
            const int fd = open(path.c_str(), O_RDONLY);
            if (fd < 0 || fsync(fd) != 0 || close(fd) != 0)
                std::exit(1);
        }));
        std::remove(path.c_str());
        double closing = 0;
        published.push_back(seconds([&] {
            hu::sd_file f(path, hu::sd_file::mode::create);
            f.create(s);
            hu::dataset d = f.select(s.name);
            d.write<int16>({0, 0}, s.dims, v);
            d.close();
            // The inner timing covers the close alone and lies within the outer one, so commit_s
            // is a part of published_s and not an addition to it.
            closing = seconds([&] { f.close(); });
        }));
        commit.push_back(closing);
        std::remove(path.c_str());
        unsynced.push_back(seconds([&] { write_cpp(path, hu::sd_file::mode::create_unsynced, s, v); }));
    }
    // The ratios below are extra cost relative to a baseline: medians of 0.20 s in place and 0.25
    // s published give 0.25, and 0 means equal cost. A negative ratio means the variant was
    // faster.
    const double base = median(in_place), synced = median(in_place_synced), whole = median(published),
                 bare = median(unsynced);
    std::printf("{\"bytes\": %zu, \"in_place_s\": %s, \"in_place_synced_s\": %s, \"published_s\": %s, "
                "\"unsynced_s\": %s, \"commit_s\": %s, \"in_place_median_s\": %f, "
                "\"in_place_synced_median_s\": %f, \"published_median_s\": %f, \"unsynced_median_s\": %f, "
                "\"commit_median_s\": %f, \"publish_cost_ratio\": %f, \"publish_cost_over_synced_ratio\": %f, "
                "\"unsynced_cost_ratio\": %f}\n",
                v.size() * sizeof(int16), list(in_place).c_str(), list(in_place_synced).c_str(),
                list(published).c_str(), list(unsynced).c_str(), list(commit).c_str(), base, synced, whole, bare,
                median(commit), (whole - base) / base, (whole - synced) / synced, (bare - base) / base);
    return 0;
}

// The streaming readers' fields: one stream, chunks of whole rows, and
// square chunks that every row of blocks cuts.
int make(const std::string &dir, int32 rows, int32 cols)
{
    const std::vector<int16> v = field(rows, cols);
    const struct {
        const char *name;
        int32 chunk_rows, chunk_cols;
    } layouts[] = {{"contiguous", 0, 0}, {"chunks_of_256_rows", 256, 0}, {"chunks_of_512_by_512", 512, 512}};
    for (const auto &l : layouts)
        write_cpp(dir + "/stream_" + l.name + ".hdf", hu::sd_file::mode::create,
                  field_layout(rows, cols, true, l.chunk_rows, l.chunk_cols), v);
    return 0;
}

int read_whole(const std::string &path)
{
    std::vector<int16> back;
    const double s = seconds([&] { back = hu::sd_file(path).read<int16>("field"); });
    std::printf("%f\n", s);
    return back.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        if (argc == 5 && std::strcmp(argv[1], "make") == 0)
            return make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        if (argc == 3 && std::strcmp(argv[1], "read") == 0)
            return read_whole(argv[2]);
    } catch (const hu::error &e) {
        std::fprintf(stderr, "bench_create: %s\n", e.what());
        return 1;
    }
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s deflate|publish DIR ROWS COLS REPS\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1], dir = argv[2];
    const int32 rows = std::atoi(argv[3]), cols = std::atoi(argv[4]);
    const int reps = std::max(1, std::atoi(argv[5]));
    try {
        return mode == "deflate" ? deflate(dir, rows, cols, reps) : publish(dir, rows, cols, reps);
    } catch (const hu::error &e) {
        std::fprintf(stderr, "bench_create: %s\n", e.what());
        return 1;
    }
}
