// The zlib stream of a chunk never written (one value repeated), as
// hdfutil refs gives it inline in a manifest (deflated_repeats in
// tools/hdfutil/zarr_refs.cpp: one 64 KiB piece's block repeated) beside
// zlib deflating the whole chunk at level 1, with Z_RLE and at level 9, for
// units of 1 to 8 bytes and chunks of 64 KiB to 16 MiB. The counters give the stream's size. Z_RLE finds
// only copies from one byte back, so a unit whose bytes differ (int16's
// default fill, 0x8001) is not compressed by it at all.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "zarr_refs.h"

namespace {

std::string deflated(const std::string &unit, std::int64_t total, int level, int strategy)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
    std::string piece;
    while (piece.size() < (64u << 10))
        piece += unit;
    std::string out;
    unsigned char buf[16384];
    for (std::int64_t left = total;;) {
        const std::int64_t n = left < static_cast<std::int64_t>(piece.size()) ? left : piece.size();
        z.next_in = reinterpret_cast<Bytef *>(piece.data());
        z.avail_in = static_cast<uInt>(n);
        left -= n;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            status = deflate(&z, flush);
            out.append(reinterpret_cast<char *>(buf), sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
        if (flush == Z_FINISH && status == Z_STREAM_END)
            break;
    }
    deflateEnd(&z);
    return out;
}

// Units: int8 FILL_BYTE, int16 FILL_SHORT, float32 FILL_FLOAT, float64 FILL_DOUBLE (big-endian).
const std::string units[] = {std::string("\x81", 1), std::string("\x80\x01", 2), std::string("\x7c\xf0\x00\x00", 4),
                             std::string("\x47\x9e\x00\x00\x00\x00\x00\x00", 8)};

template <class F> void run(benchmark::State &state, F make)
{
    const std::string &unit = units[state.range(0)];
    const std::int64_t total = state.range(1);
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string s = make(unit, total);
        size = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * total);
    state.counters["stream_bytes"] = static_cast<double>(size);
}

void args(benchmark::internal::Benchmark *b)
{
    for (int u = 0; u < 4; ++u)
        for (std::int64_t total : {64ll << 10, 1ll << 20, 16ll << 20})
            b->Args({u, total});
    b->Unit(benchmark::kMicrosecond);
}

void level1(benchmark::State &s) { run(s, [](auto &u, auto n) { return deflated(u, n, 1, Z_DEFAULT_STRATEGY); }); }
void rle(benchmark::State &s) { run(s, [](auto &u, auto n) { return deflated(u, n, 1, Z_RLE); }); }
void level9(benchmark::State &s) { run(s, [](auto &u, auto n) { return deflated(u, n, 9, Z_DEFAULT_STRATEGY); }); }
void piece_repeated(benchmark::State &s) { run(s, [](auto &u, auto n) { return hdfutil::deflated_repeats(u, n); }); }
BENCHMARK(level1)->Apply(args);
BENCHMARK(rle)->Apply(args);
BENCHMARK(level9)->Apply(args);
BENCHMARK(piece_repeated)->Apply(args);

} // namespace

BENCHMARK_MAIN();
