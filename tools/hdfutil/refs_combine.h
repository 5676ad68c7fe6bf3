// refs --combine: the manifests of many files as one reference set, each
// array given a leading dimension with one index per file. The files are
// read only by the per-file manifests, each made in a worker of its own
// (workers.h), so a file that crashes HDF4 costs only its own place; this
// process reads the manifests in input order, one at a time, and writes the
// combination as it goes, its memory bounded by one file's manifest and the
// per-file coordinate, never by the archive's chunks or attributes.
#ifndef HDFUTIL_REFS_COMBINE_H
#define HDFUTIL_REFS_COMBINE_H

#include <functional>
#include <string>
#include <vector>

namespace hdfutil {

struct batch_options;

// The leading dimension's name when --combine is given none.
constexpr const char *combine_default_dim = "granule";

struct combine_options {
    std::string dim = combine_default_dim;
    bool group_by_shape = false; // an array per distinct shape, instead of refusing the others
    std::string out;             // empty: standard output
    std::string url_prefix;      // given: the urls stay as the manifests have them
};

// Combines the manifests `manifest_of` prints on standard output for each
// input `paths`, -r and --files-from give, into `o.out`. A file that
// fails, or whose arrays differ from the first combined file's, is named
// on standard error with the reason and left out; the others are combined,
// and the exit status is then 2. Throws usage_error before anything is
// read for what the command line asks that cannot be done.
int run_combine(const combine_options &o, const std::vector<std::string> &paths, const batch_options &batch,
                const std::function<int(const std::string &file)> &manifest_of);

} // namespace hdfutil

#endif
