// The ODL tree of AIRS's 40,900-byte coremetadata beside reading that
// attribute from the open file; and, with the HDF-EOS2 component,
// geolocation of MOD05's whole 2030 x 1354 one-kilometre field beside
// reading the field itself, on the granule as it is (a field never
// written, which HDF4 fills) and on a copy of its layout whose field holds
// values, deflate-compressed as real granules are: across scans
// (hdfu_eos_geolocate) and scan by scan (hdfu_eos_geolocate_scans, which
// run.sh also sets beside geotiepoints' interpolation of the same field).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hdf_utils.h"

#include "bench_common.h"

#if defined(HDF_UTILS_BENCH_EOS)
#include <HdfEosDef.h>

#include "hdf_utils_eos.h"
#endif

namespace {

// File names that register_eos appends to the samples directory, and the field that the raw read,
// both geolocation cases and the filled copy all use.
constexpr const char *airs = "AIRS.2015.08.03.001.L1B.AMSU_Rad.v5.0.14.0.R15214205337.hdf";
constexpr const char *mod05 = "MOD05_L2.A2019336.2315.061.2019337071952.hdf";
constexpr const char *field_1km = "Water_Vapor_Near_Infrared";
// 2030 rows are exactly 5 x 406, but 1354 columns are 5 x 270 + 4, so the tie points do not cover
// the swath evenly. These sizes fix every buffer and edge array below, so a granule of another
// shape would not fit them.
constexpr int32 rows_1km = 2030, cols_1km = 1354, rows_5km = 406, cols_5km = 270;

// The AIRS attribute as the three attribute cases share it. register_eos fills it before it
// registers them, and sd stays open for BM_attr_raw to use.
struct open_text {
    int32 sd = FAIL;
    std::string path, attr, text;
};

// One instance for the whole run, built on the first call, so what register_eos stores here is
// what the benchmarks see.
open_text &airs_text()
{
    static open_text t;
    return t;
}

// Reading the attribute from the open file: find, size, read.
void BM_attr_raw(benchmark::State &state)
{
    const open_text &t = airs_text();
    std::vector<char> buf(t.text.size() + 1);
    for (auto _ : state) {
        // Lookup and sizing are timed along with the copy, since a reader that knows only the
        // attribute's name needs all three calls.
        int32 index = SDfindattr(t.sd, t.attr.c_str());
        char name[H4_MAX_NC_NAME + 1];
        int32 nt = 0, count = 0;
        SDattrinfo(t.sd, index, name, &nt, &count);
        SDreadattr(t.sd, index, buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.text.size()));
}

// Reading it from the file: opening the SD interface, finding, sizing and
// reading the attribute, closing. (HDF4 keeps an open file's attribute
// values in memory: on an open interface a read is a copy.)
void BM_attr_raw_open(benchmark::State &state)
{
    const open_text &t = airs_text();
    std::vector<char> buf(t.text.size() + 1);
    for (auto _ : state) {
        int32 sd = SDstart(t.path.c_str(), DFACC_READ);
        int32 index = SDfindattr(sd, t.attr.c_str());
        char name[H4_MAX_NC_NAME + 1];
        int32 nt = 0, count = 0;
        SDattrinfo(sd, index, name, &nt, &count);
        SDreadattr(sd, index, buf.data());
        SDend(sd);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.text.size()));
}

// The whole tree of the text already in memory.
void BM_odl_tree(benchmark::State &state)
{
    const open_text &t = airs_text();
    for (auto _ : state) {
        // Parsing and freeing both count in the time, so no tree outlives its iteration. The node
        // count is consumed only so that the compiler cannot drop the work.
        hdfu_odl_tree *tree = hdfu_odl_parse(t.text.data(), t.text.size());
        benchmark::DoNotOptimize(hdfu_odl_count(tree));
        hdfu_odl_free(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.text.size()));
}

#if defined(HDF_UTILS_BENCH_EOS)

// One file under test with output buffers allocated ahead of the timing, so that the geolocation
// and whole-field cases do not pay for allocation.
struct granule {
    std::string path;
    std::vector<double> lat, lon; // the caller's buffers, reused
    std::vector<int16> field;
};

// Indexed by each benchmark's argument: 0 is the sample granule, 1 the filled copy. The order in
// which register_eos pushes them must match the arguments it registers.
std::vector<granule> &granules()
{
    static std::vector<granule> g;
    return g;
}

// The field read whole with raw HDF4, from opening the file to closing it.
void BM_field_raw(benchmark::State &state)
{
    granule &g = granules()[static_cast<std::size_t>(state.range(0))];
    int32 start[2] = {0, 0}, edge[2] = {rows_1km, cols_1km};
    for (auto _ : state) {
        // Opening and closing stay inside the loop because the geolocation calls are given a path,
        // not an open handle, and this is the time they are set beside.
        int32 sd = SDstart(g.path.c_str(), DFACC_READ);
        int32 sds = SDselect(sd, SDnametoindex(sd, field_1km));
        SDreaddata(sds, start, nullptr, edge, g.field.data());
        SDendaccess(sds);
        SDend(sd);
        benchmark::ClobberMemory();
    }
}

// The tie points alone, read whole with raw HDF4: what any geolocation of
// the field must read.
void BM_ties_raw(benchmark::State &state)
{
    granule &g = granules()[static_cast<std::size_t>(state.range(0))];
    // Both coordinates go into this one buffer, longitude over latitude: only the time of reading
    // matters, not the values.
    std::vector<float32> ties(static_cast<std::size_t>(rows_5km * cols_5km));
    int32 start[2] = {0, 0}, edge[2] = {rows_5km, cols_5km};
    for (auto _ : state) {
        int32 sd = SDstart(g.path.c_str(), DFACC_READ);
        for (const char *name : {"Latitude", "Longitude"}) {
            int32 sds = SDselect(sd, SDnametoindex(sd, name));
            SDreaddata(sds, start, nullptr, edge, ties.data());
            SDendaccess(sds);
        }
        SDend(sd);
        benchmark::ClobberMemory();
    }
}

// Computes latitude and longitude for every cell of the 1 km field. A failure marks the case as
// skipped with an error and leaves at once, so no time is reported for a call that did not work.
void BM_geolocate(benchmark::State &state)
{
    granule &g = granules()[static_cast<std::size_t>(state.range(0))];
    int32 start[2] = {0, 0}, count[2] = {rows_1km, cols_1km};
    for (auto _ : state) {
        if (hdfu_eos_geolocate(g.path.c_str(), nullptr, field_1km, 2, start, count, g.lat.data(), g.lon.data(),
                               nullptr, 0) != 0) {
            state.SkipWithError("geolocation failed");
            return;
        }
        benchmark::ClobberMemory();
    }
}

// Same request as BM_geolocate, but with the scan layout taken from the file instead of treating
// the swath as one continuous surface.
void BM_geolocate_scans(benchmark::State &state)
{
    granule &g = granules()[static_cast<std::size_t>(state.range(0))];
    int32 start[2] = {0, 0}, count[2] = {rows_1km, cols_1km};
    for (auto _ : state) {
        if (hdfu_eos_geolocate_scans(g.path.c_str(), nullptr, field_1km, 2, start, count, HDFU_EOS_SCANS_FROM_FILE,
                                     g.lat.data(), g.lon.data(), nullptr, 0) != 0) {
            state.SkipWithError("geolocation failed");
            return;
        }
        benchmark::ClobberMemory();
    }
}

// MOD05's layout written with HDF-EOS2: its tie points and dimension maps,
// and a one-kilometre field of smooth values with a little noise,
// deflate-compressed.
bool make_filled_copy(const std::string &from, const std::string &to)
{
    // All three tie-point fields have the 406 x 270 shape, so one size serves them all.
    std::vector<float32> lat(static_cast<std::size_t>(rows_5km * cols_5km)), lon(lat.size());
    std::vector<int16> zenith(lat.size());
    int32 start[2] = {0, 0}, ties[2] = {rows_5km, cols_5km}, data[2] = {rows_1km, cols_1km};
    int32 sd = SDstart(from.c_str(), DFACC_READ);
    // From here on ok gates each step through short-circuiting: after the first failure no later
    // definition or write runs, while handles already open are still closed.
    bool ok = sd != FAIL;
    // SDreaddata delivers values in the dataset's own number type, so each buffer behind the void
    // pointer must match it: float32 for the coordinates, int16 for the zenith.
    for (auto [name, v] : {std::pair<const char *, void *>{"Latitude", lat.data()}, {"Longitude", lon.data()},
                           {"Sensor_Zenith", zenith.data()}}) {
        int32 sds = ok ? SDselect(sd, SDnametoindex(sd, name)) : FAIL;
        ok = ok && sds != FAIL && SDreaddata(sds, start, nullptr, ties, v) == 0;
        if (sds != FAIL)
            SDendaccess(sds);
    }
    if (sd != FAIL)
        SDend(sd);
    int32 file = ok ? SWopen(to.c_str(), DFACC_CREATE) : FAIL;
    int32 sw = file != FAIL ? SWcreate(file, "mod05") : FAIL;
    ok = ok && sw != FAIL;
    // Dimensions come first because the maps and fields below refer to them by name.
    ok = ok && SWdefdim(sw, "Cell_Along_Swath_1km", rows_1km) == 0 &&
         SWdefdim(sw, "Cell_Across_Swath_1km", cols_1km) == 0 &&
         SWdefdim(sw, "Cell_Along_Swath_5km", rows_5km) == 0 && SWdefdim(sw, "Cell_Across_Swath_5km", cols_5km) == 0;
    // Offset 2 and increment 5 put tie point k at 1 km index 2 + 5k. Across the swath the last
    // one, k = 269, lies at column 1347, so columns 1348 to 1353 are beyond any tie point; along
    // it, k = 405 lies at row 2027, leaving rows 2028 and 2029.
    ok = ok && SWdefdimmap(sw, "Cell_Across_Swath_5km", "Cell_Across_Swath_1km", 2, 5) == 0 &&
         SWdefdimmap(sw, "Cell_Along_Swath_5km", "Cell_Along_Swath_1km", 2, 5) == 0;
    intn level[5] = {6, 0, 0, 0, 0};
    // The compression applies to fields defined after this call, so it must precede them; the tie
    // points and the zenith are deflated too. Deflate uses only the first parameter, the level.
    ok = ok && SWdefcomp(sw, HDFE_COMP_DEFLATE, level) == 0;
    ok = ok &&
         SWdefgeofield(sw, "Latitude", "Cell_Along_Swath_5km,Cell_Across_Swath_5km", DFNT_FLOAT32, HDFE_NOMERGE) == 0 &&
         SWdefgeofield(sw, "Longitude", "Cell_Along_Swath_5km,Cell_Across_Swath_5km", DFNT_FLOAT32, HDFE_NOMERGE) == 0;
    ok = ok && SWdefdatafield(sw, field_1km, "Cell_Along_Swath_1km,Cell_Across_Swath_1km", DFNT_INT16,
                              HDFE_NOMERGE) == 0;
    ok = ok && SWdefdatafield(sw, "Sensor_Zenith", "Cell_Along_Swath_5km,Cell_Across_Swath_5km", DFNT_INT16,
                              HDFE_NOMERGE) == 0;
    // Detaching ends the definition of the swath; it is attached again below before its fields are
    // written.
    if (sw != FAIL)
        SWdetach(sw);
    sw = ok ? SWattach(file, "mod05") : FAIL;
    ok = ok && sw != FAIL;
    std::vector<int16> values(static_cast<std::size_t>(rows_1km * cols_1km));
    // A fixed seed gives the same values, and so the same compressed data, on every run.
    unsigned noise = 12345;
    for (std::size_t i = 0; i < values.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        // Integer division recovers the row and the remainder the column: i = 1355 gives row 1,
        // column 1.
        const double r = static_cast<double>(i / cols_1km), c = static_cast<double>(i % cols_1km);
        // The top four bits of noise add 0 to 15 to a wave between 700 and 2300, so values stay
        // within 700 to 2315 and fit int16.
        values[i] = static_cast<int16>(1500 + 800 * std::sin(r / 90) * std::cos(c / 70) + (noise >> 28));
    }
    ok = ok && SWwritefield(sw, "Latitude", start, nullptr, ties, lat.data()) == 0 &&
         SWwritefield(sw, "Longitude", start, nullptr, ties, lon.data()) == 0 &&
         SWwritefield(sw, field_1km, start, nullptr, data, values.data()) == 0 &&
         SWwritefield(sw, "Sensor_Zenith", start, nullptr, ties, zenith.data()) == 0;
    if (sw != FAIL)
        SWdetach(sw);
    // SWclose stands first so that it runs even after a failure; its own failure also makes the
    // copy unusable.
    if (file != FAIL)
        ok = SWclose(file) == 0 && ok;
    // The granule's scans and the zenith's scale, as SD attributes.
    sd = ok ? SDstart(to.c_str(), DFACC_WRITE) : FAIL;
    // Ten 1 km rows make one scan: 2030 / 10 = 203.
    int32 scans = rows_1km / 10;
    float64 scale = 0.01;
    int32 sds = sd != FAIL ? SDselect(sd, SDnametoindex(sd, "Sensor_Zenith")) : FAIL;
    // The zenith was copied as stored integers, so it needs a scale to be read as angles: 4500
    // stands for 45.
    ok = ok && sds != FAIL && SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &scale) == 0 &&
         SDsetattr(sd, "Number_of_Instrument_Scans", DFNT_INT32, 1, &scans) == 0;
    if (sds != FAIL)
        SDendaccess(sds);
    // SDend writes the new attributes out, so its result counts towards success.
    if (sd != FAIL)
        ok = SDend(sd) == 0 && ok;
    return ok;
}

#endif

} // namespace

namespace bench {

bool write_mod05_positions(const std::string &granule, const std::string &dir)
{
#if defined(HDF_UTILS_BENCH_EOS)
    const std::size_t n = static_cast<std::size_t>(rows_1km * cols_1km);
    // Latitudes fill the first n doubles and longitudes the next n, so a single fwrite produces
    // the file: 2 x 2,748,620 values, 43,977,920 bytes.
    std::vector<double> both(2 * n);
    int32 start[2] = {0, 0}, count[2] = {rows_1km, cols_1km};
    for (auto [name, scans] : {std::pair<const char *, int32>{"scans", HDFU_EOS_SCANS_FROM_FILE},
                               {"across_scans", HDFU_EOS_NO_SCANS}}) {
        if (hdfu_eos_geolocate_scans(granule.c_str(), nullptr, field_1km, 2, start, count, scans, both.data(),
                                     both.data() + n, nullptr, 0) != 0)
            return false;
        // fopen does not create directories, so dir must already exist.
        std::FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
        const bool written = f != nullptr && std::fwrite(both.data(), sizeof(double), both.size(), f) == both.size();
        // The file is closed before the short-write check, so it is closed either way, and a
        // failed close counts because buffered data may not have reached the file.
        if (f == nullptr || std::fclose(f) != 0 || !written)
            return false;
    }
    return true;
#else
    (void)granule, (void)dir;
    return false;
#endif
}

void register_eos(const std::string &samples)
{
    // Without samples nothing is registered, neither the AIRS cases nor the geolocation ones.
    if (samples.empty())
        return;
    open_text &t = airs_text();
    t.path = samples + "/" + airs;
    t.sd = SDstart(t.path.c_str(), DFACC_READ);
    t.attr = "coremetadata";
    int32 index = t.sd == FAIL ? FAIL : SDfindattr(t.sd, t.attr.c_str());
    char name[H4_MAX_NC_NAME + 1];
    int32 nt = 0, count = 0;
    if (index != FAIL && SDattrinfo(t.sd, index, name, &nt, &count) == 0) {
        // Sized to the attribute's count before the read; this length is also what the buffers and
        // byte rates of the attribute cases come from.
        t.text.assign(static_cast<std::size_t>(count), '\0');
        SDreadattr(t.sd, index, t.text.data());
        std::fprintf(stderr, "odl_tree: AIRS coremetadata, %zu bytes\n", t.text.size());
        benchmark::RegisterBenchmark("odl_tree/raw/AIRS_coremetadata", BM_attr_raw);
        benchmark::RegisterBenchmark("odl_tree/raw_with_open/AIRS_coremetadata", BM_attr_raw_open);
        benchmark::RegisterBenchmark("odl_tree/hdfu_odl_parse/AIRS_coremetadata", BM_odl_tree);
    }
#if defined(HDF_UTILS_BENCH_EOS)
    const std::string filled = scratch().file("mod05_filled.hdf");
    // On failure only the geolocation cases are lost; the AIRS ones are already registered.
    if (!make_filled_copy(samples + "/" + mod05, filled)) {
        std::fprintf(stderr, "the filled MOD05 layout could not be written: geolocation cases skipped\n");
        return;
    }
    const std::size_t n = static_cast<std::size_t>(rows_1km * cols_1km);
    for (const std::string &path : {samples + "/" + mod05, filled}) {
        granules().push_back({path, std::vector<double>(n), std::vector<double>(n), std::vector<int16>(n)});
        // The buffers are the caller's and reused: touch them once here.
        granules().back().lat.assign(n, 0);
    }
    // The numbers are positions in granules(), in the order pushed just above.
    for (auto [label, k] : {std::pair<const char *, int>{"geo_mod05", 0}, {"geo_mod05_filled", 1}}) {
        benchmark::RegisterBenchmark((std::string(label) + "/raw").c_str(), BM_field_raw)->Arg(k)->ArgName("file")
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(label) + "/raw_tie_points").c_str(), BM_ties_raw)->Arg(k)
            ->ArgName("file")->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(label) + "/hdfu_eos_geolocate").c_str(), BM_geolocate)->Arg(k)
            ->ArgName("file")->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(label) + "/hdfu_eos_geolocate_scans").c_str(), BM_geolocate_scans)
            ->Arg(k)->ArgName("file")->Unit(benchmark::kMillisecond);
    }
#endif
}

} // namespace bench
