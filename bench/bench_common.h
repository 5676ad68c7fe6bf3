// Shared pieces of the benchmark executable: a scratch directory removed
// at exit, and the float32 fixture the script also hands to other readers.
#ifndef HDF_UTILS_BENCH_COMMON_H
#define HDF_UTILS_BENCH_COMMON_H

#include <mfhdf.h>

#include <cstddef>
#include <string>

namespace bench {

class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

scratch_dir &scratch();

// One float32 dataset "data" [rows, cols] in HDF4's default (big-endian)
// storage, element i holding i * 0.25 modulo 2^20; false when it cannot be
// written.
bool make_float_file(const std::string &path, int32 rows, int32 cols);

// madvise(MADV_HUGEPAGE) over the whole pages inside [p, p + n).
void advise_huge_pages(void *p, std::size_t n);

void register_paths();
void register_physical();
// The physical cases' fixture, written to `path` (for pyhdf in the same run).
bool make_counts_file(const std::string &path);
// The ODL tree and, with the HDF-EOS2 component, geolocation, on the
// samples in `samples` (none when empty).
void register_eos(const std::string &samples);
// MOD05's whole 1 km field located scan by scan and across scans, into
// DIR/scans and DIR/across_scans: latitudes, then longitudes, as doubles.
bool write_mod05_positions(const std::string &granule, const std::string &dir);

} // namespace bench

#endif
