/*
 * Holds what the benchmark cases share: a temporary directory, advice on huge pages and a writer
 * of float32 files. The first call of scratch() makes the directory, and the same object serves
 * until normal exit, when its destructor removes the tree without throwing. The file writer works
 * row by row and, after a failed write, still closes what it opened.
 */
#include "bench_common.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

scratch_dir::scratch_dir()
{
    std::string tmpl = (fs::temp_directory_path() / "hdf_utils_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    path_ = tmpl;
}

scratch_dir::~scratch_dir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

scratch_dir &scratch()
{
    static scratch_dir dir;
    return dir;
}

void advise_huge_pages(void *p, std::size_t n)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down: with 4096-byte pages, p = 4100 and n = 8192 give 8192
    // to 12288, one page. A short range can leave no whole page, hence the test before the
    // unsigned subtraction.
    auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    auto end = (reinterpret_cast<std::uintptr_t>(p) + n) / page * page;
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

bool make_float_file(const std::string &path, int32 rows, int32 cols)
{
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    if (sd == FAIL)
        return false;
    int32 dims[2] = {rows, cols};
    int32 sds = SDcreate(sd, "data", DFNT_FLOAT32, 2, dims);
    bool ok = sds != FAIL;
    std::vector<float32> row(static_cast<std::size_t>(cols));
    for (int32 r = 0; ok && r < rows; ++r) {
        for (int32 c = 0; c < cols; ++c) {
            long i = static_cast<long>(r) * cols + c;
            row[static_cast<std::size_t>(c)] = static_cast<float32>(i % (1 << 20)) * 0.25f;
        }
        int32 start[2] = {r, 0}, edge[2] = {1, cols};
        ok = SDwritedata(sds, start, nullptr, edge, row.data()) != FAIL;
    }
    if (sds != FAIL)
        SDendaccess(sds);
    return SDend(sd) != FAIL && ok;
}

} // namespace bench
