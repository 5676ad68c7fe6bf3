// parse_odl against a plain strstr scan of the same text, get_hdfeos_meta
// against the raw attribute read and scan, and rdSDS/read_SDS against the
// raw HDF4 call sequence they make; main() for the whole executable.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hdf_utils.h"

#include "bench_common.h"

namespace fs = std::filesystem;

namespace {

// A set HDF_UTILS_SAMPLES wins without a check that the directory exists. An empty result means no
// samples, and main then registers only the generated text for the ODL cases.
std::string sample_dir()
{
    if (const char *env = std::getenv("HDF_UTILS_SAMPLES"))
        return env;
    // The samples are looked for beside the source directory: with a source directory of /a/b the
    // path is /a/shared/data/hdf4.
    fs::path p = fs::path(HDF_UTILS_SOURCE_DIR).parent_path() / "shared" / "data" / "hdf4";
    // With an error_code, is_directory answers false for a path that cannot be examined instead of
    // throwing.
    std::error_code ec;
    return fs::is_directory(p, ec) ? p.string() : std::string();
}

// A whole text attribute, NUL-terminated; empty when it cannot be read.
std::string read_text_attr(const std::string &path, const char *name)
{
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    if (sd == FAIL)
        return std::string();
    std::string text;
    int32 index = SDfindattr(sd, name);
    char aname[H4_MAX_NC_NAME];
    int32 nt = 0, count = 0;
    // The test order matters: SDattrinfo needs a found index, and it fills nt and count.
    // Attributes of another number type leave the text empty, like a missing one.
    if (index != FAIL && SDattrinfo(sd, index, aname, &nt, &count) == 0 && nt == DFNT_CHAR8) {
        // The length is the stored count, so a NUL written with the attribute becomes part of the
        // string. main hands on text.c_str(), which ends the text at the first NUL.
        text.assign(static_cast<std::size_t>(count), '\0');
        if (SDreadattr(sd, index, text.data()) != 0)
            text.clear();
    }
    SDend(sd);
    return text;
}

// The name of the last OBJECT that is mentioned nowhere before its own
// OBJECT line: the search for it runs over most of the text.
std::string late_object(const std::string &text)
{
    // The 17 blanks are part of the key. END_OBJECT lines are padded to the same column with only
    // 13, so the key does not match inside them.
    const std::string key = "OBJECT                 = ";
    // Walks backwards from the last match. The at > 0 test keeps at - 1 from wrapping round to
    // npos, which would restart the search from the end.
    for (std::size_t at = text.rfind(key); at != std::string::npos && at > 0; at = text.rfind(key, at - 1)) {
        std::size_t name_at = at + key.size();
        // Without a newline after the name, find gives npos and substr clamps the huge count to
        // the end of the text.
        std::string name = text.substr(name_at, text.find('\n', name_at) - name_at);
        // The first occurrence must be this very one. An empty name is found at 0 and so never
        // qualifies, since name_at lies past the key.
        if (text.find(name) == name_at)
            return name;
    }
    return "OBJECT";
}

// About `bytes` of ODL text of numbered objects, then the one looked for.
std::string generated_odl(std::size_t bytes)
{
    std::string text = "\nGROUP                  = INVENTORYMETADATA\n";
    char object[256];
    // The size is tested before each append, so the text passes `bytes` by less than one object
    // before TARGET is added. An object takes about 150 characters, which makes roughly 28,000 of
    // them for 4 MiB.
    for (int n = 0; text.size() < bytes; ++n) {
        std::snprintf(object, sizeof object,
                      "  OBJECT                 = OBJ_%07d\n    NUM_VAL              = 1\n"
                      "    VALUE                = \"value %d\"\n  END_OBJECT             = OBJ_%07d\n\n",
                      n, n, n);
        text += object;
    }
    text += "  OBJECT                 = TARGET\n    NUM_VAL              = 1\n"
            "    VALUE                = (\"a\", \"b\",\n      \"c\")\n  END_OBJECT             = TARGET\n\n"
            "END_GROUP              = INVENTORYMETADATA\n\nEND\n";
    return text;
}

// Bytes that a search for `object` crosses before it stops.
int64_t scanned(const std::string &text, const std::string &object)
{
    // The object must occur in the text, as late_object's names do. A six-letter name first found
    // at byte 1000 counts as 1006 bytes.
    return static_cast<int64_t>(text.find(object) + object.size());
}

// Reports its rate over the same byte count as strstr_case, so the two can be compared directly;
// parsing the value after the match adds time but no bytes.
void parse_case(benchmark::State &state, const std::string &text, const std::string &object)
{
    // As large as the whole text plus a NUL, because the length of the value is not known here. It
    // is allocated once, outside the timed loop.
    std::vector<char> value(text.size() + 1);
    for (auto _ : state) {
        parse_odl(text.c_str(), object.c_str(), value.data());
        benchmark::DoNotOptimize(value.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * scanned(text, object));
}

void strstr_case(benchmark::State &state, const std::string &text, const std::string &object)
{
    for (auto _ : state) {
        // The result is passed to DoNotOptimize below; a search whose result goes unused could be
        // dropped by the compiler.
        const char *p = std::strstr(text.c_str(), object.c_str());
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * scanned(text, object));
}

// What get_hdfeos_meta does with raw calls: find, size and read the
// attribute, then the same first search.
void raw_meta_case(benchmark::State &state, int32 sd, const std::string &attr,
                   const std::string &text, const std::string &object)
{
    // The extra byte takes the NUL that generated_attr_file stores with its text. For an attribute
    // stored without one, the zero-filled buffer still ends the string for strstr.
    std::vector<char> buf(text.size() + 1);
    for (auto _ : state) {
        // The lookup is repeated in each iteration because it belongs to the cost being compared;
        // only the opening of the file stays outside.
        int32 index = SDfindattr(sd, attr.c_str());
        char name[H4_MAX_NC_NAME];
        int32 nt = 0, count = 0;
        SDattrinfo(sd, index, name, &nt, &count);
        SDreadattr(sd, index, buf.data());
        const char *p = std::strstr(buf.data(), object.c_str());
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * scanned(text, object));
}

void meta_case(benchmark::State &state, int32 sd, const std::string &attr,
               const std::string &text, const std::string &object)
{
    std::vector<char> value(text.size() + 1);
    for (auto _ : state) {
        get_hdfeos_meta(sd, attr.c_str(), object.c_str(), value.data());
        benchmark::DoNotOptimize(value.data());
        benchmark::ClobberMemory();
    }
    // Only the searched bytes are counted, not the size of the attribute read, so the rate
    // includes the read time but not its volume.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * scanned(text, object));
}

// `sd` (open for the process's lifetime) holds `text` as attribute `attr`;
// FAIL registers the text scans only.
void register_odl(const std::string &label, const std::string &text, int32 sd = FAIL,
                  const std::string &attr = std::string())
{
    // Texts live as long as the process: the benchmarks run after main's setup.
    struct kept_text {
        std::string text, object, attr;
        int32 sd;
    };
    // The lambdas below hold references to elements and run long after this call returns. A
    // deque's push_back leaves those references valid, where a growing vector would move its
    // elements.
    static std::deque<kept_text> kept; // stable addresses
    kept.push_back({text, late_object(text), attr, sd});
    const auto &k = kept.back();
    // Goes to stderr so that it does not mix with the benchmark results on stdout.
    std::fprintf(stderr, "%s: %zu bytes, object %s first at byte %zu\n", label.c_str(), k.text.size(),
                 k.object.c_str(), k.text.find(k.object));
    benchmark::RegisterBenchmark(("odl/parse_odl/" + label).c_str(),
                                 [&k](benchmark::State &s) { parse_case(s, k.text, k.object); });
    benchmark::RegisterBenchmark(("odl/raw/" + label).c_str(),
                                 [&k](benchmark::State &s) { strstr_case(s, k.text, k.object); });
    // A failed SDstart in the caller arrives here as FAIL too, so such a text keeps its two scan
    // cases and loses the attribute ones.
    if (sd == FAIL)
        return;
    benchmark::RegisterBenchmark(("odl_attr/get_hdfeos_meta/" + label).c_str(),
                                 [&k](benchmark::State &s) { meta_case(s, k.sd, k.attr, k.text, k.object); });
    benchmark::RegisterBenchmark(("odl_attr/raw/" + label).c_str(),
                                 [&k](benchmark::State &s) { raw_meta_case(s, k.sd, k.attr, k.text, k.object); });
}

// The generated text as a file attribute of a scratch file, kept open.
int32 generated_attr_file(const std::string &text)
{
    std::string path = bench::scratch().file("odl.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    // The count includes the terminating NUL, so the attribute reads back as a C string.
    SDsetattr(sd, "CoreMetadata.0", DFNT_CHAR8, static_cast<int32>(text.size()) + 1, text.c_str());
    // Closing writes the file out; the benchmarks then use a separate read-only handle.
    SDend(sd);
    return SDstart(path.c_str(), DFACC_READ);
}

// ---- dataset readers

constexpr int32 big_side = 1024; // 1024 x 1024 int16: 2 MiB read per call
// 8 x 8 int16 is only 128 bytes, so the cost of the calls outweighs that of moving data.
constexpr int32 small_side = 8;

// Owns a temporary directory with one HDF file holding the datasets "big" and "small", and a read
// handle on it. The constructor writes, closes and reopens the file; the destructor closes the
// handle before deleting the directory.
struct dataset_file {
    std::string dir;
    std::string path;
    int32 sd = FAIL;

    dataset_file()
    {
        std::string tmpl = (fs::temp_directory_path() / "hdf_utils_bench_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and
        // tmpl holds the real name afterwards.
        if (mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        dir = tmpl;
        path = dir + "/bench.hdf";
        int32 w = SDstart(path.c_str(), DFACC_CREATE);
        for (int32 side : {big_side, small_side}) {
            int32 dims[2] = {side, side};
            std::vector<int16> values(static_cast<std::size_t>(side * side));
            // The modulus keeps the values within int16: they run from 0 to 29999, then start
            // again at 0.
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<int16>(i % 30000);
            int32 start[2] = {0, 0};
            int32 sds = SDcreate(w, side == big_side ? "big" : "small", DFNT_INT16, 2, dims);
            // dims serves as the edge from start {0, 0}, so one call writes the whole dataset; the
            // null stride means contiguous elements.
            SDwritedata(sds, start, nullptr, dims, values.data());
            SDendaccess(sds);
        }
        SDend(w);
        sd = SDstart(path.c_str(), DFACC_READ);
    }
    ~dataset_file()
    {
        SDend(sd);
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on the first call and destroyed at normal exit, so main's --make modes leave no temporary
// directory behind.
dataset_file &datasets()
{
    static dataset_file f;
    return f;
}

// What rdSDS and read_SDS do, with the raw calls.
void raw_read(int32 sd, const char *name, int32 count0, int32 count1, void *data)
{
    int32 sds = SDselect(sd, SDnametoindex(sd, name));
    char sname[H4_MAX_NC_NAME];
    int32 rank = 0, sizes[H4_MAX_VAR_DIMS] = {0}, nt = 0, natts = 0;
    SDgetinfo(sds, sname, &rank, sizes, &nt, &natts);
    int32 start[2] = {0, 0};
    // A count of 0 stands for the full dimension, hence the SDgetinfo call before it: 0, 0 on
    // "big" gives an edge of {1024, 1024}.
    int32 edge[2] = {count0 != 0 ? count0 : sizes[0], count1 != 0 ? count1 : sizes[1]};
    SDreaddata(sds, start, nullptr, edge, data);
    SDendaccess(sds);
}

// Must agree with the names given in dataset_file's constructor; any side other than big_side
// selects "small".
const char *name_of(int64_t side) { return side == big_side ? "big" : "small"; }

// range(0) is the side set by register_readers. The buffer holds side * side values, 64 for the
// small dataset, and is reused by each iteration.
void BM_rdSDS(benchmark::State &state)
{
    std::vector<int16> buf(static_cast<std::size_t>(state.range(0) * state.range(0)));
    for (auto _ : state) {
        rdSDS(datasets().sd, name_of(state.range(0)), 0, 0, 0, 0, buf.data());
        benchmark::ClobberMemory();
    }
}

void BM_read_SDS(benchmark::State &state)
{
    std::vector<int16> buf(static_cast<std::size_t>(state.range(0) * state.range(0)));
    for (auto _ : state) {
        read_SDS(datasets().sd, name_of(state.range(0)), buf.data());
        benchmark::ClobberMemory();
    }
}

void BM_raw_sequence(benchmark::State &state)
{
    std::vector<int16> buf(static_cast<std::size_t>(state.range(0) * state.range(0)));
    for (auto _ : state) {
        raw_read(datasets().sd, name_of(state.range(0)), 0, 0, buf.data());
        benchmark::ClobberMemory();
    }
}

// All three readers get the same two sides, so their results pair up by the "side" argument.
void register_readers()
{
    benchmark::RegisterBenchmark("readers/raw", BM_raw_sequence)->ArgName("side")->Arg(small_side)->Arg(big_side);
    benchmark::RegisterBenchmark("readers/rdSDS", BM_rdSDS)->ArgName("side")->Arg(small_side)->Arg(big_side);
    benchmark::RegisterBenchmark("readers/read_SDS", BM_read_SDS)->ArgName("side")->Arg(small_side)->Arg(big_side);
}

} // namespace

int main(int argc, char **argv)
{
    // The fixture modes return before any benchmark is registered, with 0 for success and 1 for
    // failure. argc counts the program name, so 5 means the option and three operands.
    if (argc == 5 && std::strcmp(argv[1], "--make-float") == 0) {
        // The fixture of the script's other readers (pyhdf, hdfutil dump).
        return bench::make_float_file(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--make-counts") == 0)
        return bench::make_counts_file(argv[2]) ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "--mod05-positions") == 0)
        return bench::write_mod05_positions(argv[2], argv[3]) ? 0 : 1;
    std::string dir = sample_dir();
    struct {
        const char *file;
        const char *attr;
    } real[] = {
        {"MOD04_L2.A2015021.0020.051.NRT.hdf", "CoreMetadata.0"},
        {"MOD05_L2.A2019336.2315.061.2019337071952.hdf", "CoreMetadata.0"},
        {"test_modis.hdf", "CoreMetadata.0"},
        {"AIRS.2015.08.03.001.L1B.AMSU_Rad.v5.0.14.0.R15214205337.hdf", "coremetadata"},
    };
    if (dir.empty())
        std::fprintf(stderr, "sample files not found: the real CoreMetadata cases are skipped\n");
    else
        for (const auto &r : real) {
            // The label is the first five characters of the file name, "_" and the attribute, as
            // in MOD04_CoreMetadata.0.
            std::string path = dir + "/" + r.file;
            // A sample that is missing or unreadable gives an empty text and is skipped without
            // ending the run.
            std::string text = read_text_attr(path, r.attr);
            if (!text.empty())
                register_odl(std::string(r.file).substr(0, 5) + "_" + r.attr, text.c_str(),
                             SDstart(path.c_str(), DFACC_READ), r.attr);
        }
    std::string generated = generated_odl(4u << 20);
    register_odl("generated_4MiB", generated, generated_attr_file(generated), "CoreMetadata.0");
    register_readers();
    bench::register_paths();
    bench::register_physical();
    bench::register_eos(dir);

    // Initialize removes the flags it knows from argv, so whatever remains is reported as
    // unrecognized and ends the program before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
