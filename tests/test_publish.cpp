// Files published whole (hdfu_create_begin / commit / abandon, and the C++
// sd_file create mode): the final name holds nothing or a complete file
// whatever happens to the writer: a kill, a full disk, a failed close, a
// directory that refuses the file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <hdf_utils.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "faults.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
namespace hu = hdf_utils;
using support::hdf_fail;

// The temporaries left in `dir`: every name of the documented form.
std::vector<std::string> partials(const std::string &dir)
{
    static const std::regex form(".*\\.partial-[A-Za-z0-9]{6}");
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (std::regex_match(e.path().filename().string(), form))
            out.push_back(e.path().string());
    return out;
}

// Values of dataset d of the product of `seed`.
int32 value_at(int seed, int d, int32 i) { return seed * 1000003 + d * 7919 + i % 50021; }

constexpr int32 product_rows = 512, product_cols = 512;
constexpr int product_datasets = 3;

// A product of three chunked, deflated int32 datasets and a file attribute,
// published whole through the C++ layer.
void write_product(const std::string &path, int seed, hu::sd_file::mode m = hu::sd_file::mode::create)
{
    hu::sd_file f(path, m);
    f.set_attribute("seed", std::vector<int32>{seed});
    std::vector<int32> rows(static_cast<std::size_t>(64) * product_cols);
    for (int d = 0; d < product_datasets; ++d) {
        hu::dataset_spec s;
        s.name = "field" + std::to_string(d);
        s.number_type = DFNT_INT32;
        s.dims = {product_rows, product_cols};
        s.dim_names = {"row", "col"};
        s.compression = hu::compression::deflate(1);
        s.chunk = {64, product_cols};
        s.fill_value = -1;
        f.create(s);
        hu::dataset held = f.select(s.name);
        for (int32 r = 0; r < product_rows; r += 64) {
            for (std::size_t i = 0; i < rows.size(); ++i)
                rows[i] = value_at(seed, d, r * product_cols + static_cast<int32>(i));
            held.write<int32>({r, 0}, {64, product_cols}, rows);
        }
        held.close(); // the last chunks are written here, and a failure thrown
    }
    f.close();
}

// Reads the product at `path` whole with raw HDF4; its seed, or -1 when any
// part is missing or differs.
int read_product(const std::string &path)
{
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    if (sd == hdf_fail)
        return -1;
    int seed = -1;
    int32 at = SDfindattr(sd, "seed");
    int32 stored = -1;
    if (at != hdf_fail && SDreadattr(sd, at, &stored) == 0)
        seed = stored;
    std::vector<int32> v(static_cast<std::size_t>(product_rows) * product_cols);
    for (int d = 0; seed >= 0 && d < product_datasets; ++d) {
        support::raw_sds sds(sd, ("field" + std::to_string(d)).c_str());
        int32 start[2] = {0, 0}, edge[2] = {product_rows, product_cols};
        if (sds.id == hdf_fail || SDreaddata(sds.id, start, nullptr, edge, v.data()) != 0) {
            seed = -1;
            break;
        }
        for (int32 i = 0; i < product_rows * product_cols; ++i)
            if (v[i] != value_at(seed, d, i)) {
                seed = -1;
                break;
            }
    }
    SDend(sd);
    return seed;
}

// The sum pyhdf reads over every value of the product of `seed`.
long long product_sum(int seed)
{
    long long sum = 0;
    for (int d = 0; d < product_datasets; ++d)
        for (int32 i = 0; i < product_rows * product_cols; ++i)
            sum += value_at(seed, d, i);
    return sum;
}

// pyhdf reads the product whole: every dataset's sum matches `seed`'s.
void expect_pyhdf_reads_whole(const std::string &path, int seed)
{
    const std::string text = support::pyhdf_describe(path, "--sums");
    if (text.empty())
        return; // no pyhdf: raw HDF4 has read it already
    nlohmann::json seen = nlohmann::json::parse(text, nullptr, false);
    long long sum = 0;
    for (int d = 0; d < product_datasets; ++d)
        sum += seen["field" + std::to_string(d)]["sum"].get<long long>();
    EXPECT_EQ(sum, product_sum(seed)) << path;
}

} // namespace

TEST(Publish, CommitPutsTheFileInPlaceAndLeavesNoTemporary)
{
    support::temp_dir dir;
    for (int round = 0; round < 4; ++round) { // a new file, then over the previous one; synced and not
        const int32 flags = round < 2 ? 0 : HDFU_CREATE_NO_SYNC;
        const std::string path = dir.file(flags ? "unsynced.hdf" : "product.hdf");
        SCOPED_TRACE(std::string(round % 2 == 0 ? "new file" : "over the previous file") +
                     (flags ? ", without syncs" : ""));
        int32 sd = hdf_fail;
        ASSERT_EQ(hdfu_create_begin(path.c_str(), flags, &sd, nullptr, 0), 0);
        std::vector<std::string> temps = partials(dir.path());
        ASSERT_EQ(temps.size(), 1u) << "one temporary beside the final name";
        EXPECT_EQ(temps[0].rfind(path + HDFU_PARTIAL_MARK, 0), 0u) << temps[0];
        EXPECT_EQ(fs::exists(path), round % 2 == 1) << "the final name untouched while writing";

        const int32 dims[1] = {4};
        int32 sds = hdf_fail;
        ASSERT_EQ(hdfu_create_sds(sd, "v", DFNT_INT32, 1, dims, nullptr, &sds), 0);
        int32 values[4] = {round, 1, 2, 3}, start[1] = {0};
        ASSERT_EQ(hdfu_sds_write(sds, start, nullptr, dims, values), 0);
        SDendaccess(sds);
        ASSERT_EQ(hdfu_create_commit(sd, nullptr, 0), 0);

        EXPECT_TRUE(partials(dir.path()).empty());
        int32 back = SDstart(path.c_str(), DFACC_READ);
        ASSERT_NE(back, hdf_fail);
        support::raw_sds v(back, "v");
        int32 got[4] = {};
        EXPECT_EQ(SDreaddata(v.id, start, nullptr, const_cast<int32 *>(dims), got), 0);
        EXPECT_EQ(got[0], round);
        SDendaccess(v.id);
        v.id = hdf_fail;
        SDend(back);
    }
}

TEST(Publish, AbandonedAndThrownOutFilesLeaveThePreviousOne)
{
    support::temp_dir dir;
    const std::string path = dir.file("product.hdf");
    write_product(path, 1);
    const std::string before = support::read_file(path);

    int32 sd = hdf_fail;
    ASSERT_EQ(hdfu_create_begin(path.c_str(), 0, &sd, nullptr, 0), 0);
    EXPECT_EQ(hdfu_create_abandon(sd), 0);
    EXPECT_EQ(support::read_file(path), before) << "C: abandoned";

    try {
        hu::sd_file f(path, hu::sd_file::mode::create);
        f.set_attribute("seed", std::vector<int32>{2});
        throw std::runtime_error("the writer fails midway");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(support::read_file(path), before) << "C++: an exception left the scope";
    {
        hu::sd_file f(path, hu::sd_file::mode::create);
        f.discard();
    }
    EXPECT_EQ(support::read_file(path), before) << "C++: discarded";
    EXPECT_TRUE(partials(dir.path()).empty());
    EXPECT_EQ(read_product(path), 1);

    { hu::sd_file f(path, hu::sd_file::mode::create); } // a normal scope exit publishes
    int32 nds = -1, natts = -1;
    int32 fresh = SDstart(path.c_str(), DFACC_READ);
    SDfileinfo(fresh, &nds, &natts);
    SDend(fresh);
    EXPECT_EQ(nds, 0) << "the empty new file replaced the product";
}

TEST(Publish, DirectModeWritesUnderTheFinalNameAndStillChecks)
{
    support::temp_dir dir;
    const std::string path = dir.file("direct.hdf");
    int32 sd = hdf_fail;
    ASSERT_EQ(hdfu_create_begin(path.c_str(), HDFU_CREATE_DIRECT, &sd, nullptr, 0), 0);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(partials(dir.path()).empty());
    ASSERT_EQ(SDsetattr(sd, "title", DFNT_CHAR8, 3, "abc"), 0);
    ASSERT_EQ(hdfu_create_commit(sd, nullptr, 0), 0);
    {
        hu::sd_file f(path, hu::sd_file::mode::create_direct);
        EXPECT_EQ(f.storage_path(), path);
        f.close();
    }
    EXPECT_TRUE(fs::exists(path));
}

TEST(Publish, ACloseHdf4FailsIsReportedAndTheFinalNameKept)
{
    // HDF4 cannot close a file in which a dimension was named "" (SDend
    // fails, and the file then lists no dataset). It keeps what it held for
    // the file after that, so each writer runs in a child of its own.
    support::temp_dir dir;
    const std::string path = dir.file("product.hdf");
    write_product(path, 3);
    const std::string before = support::read_file(path);
    auto spoil = [](int32 sd) {
        const int32 dims[1] = {3};
        int32 sds = SDcreate(sd, "unnamed", DFNT_INT8, 1, const_cast<int32 *>(dims));
        SDsetdimname(SDgetdimid(sds, 0), "");
        SDendaccess(sds);
    };
    for (bool cpp : {false, true}) {
        SCOPED_TRACE(cpp ? "C++ close" : "C pair");
        support::child_result r = support::run_in_child([&] {
            int status = 0;
            std::string why;
            if (cpp) {
                hu::sd_file f(path, hu::sd_file::mode::create);
                spoil(f.id());
                try {
                    f.close();
                } catch (const hu::error &e) {
                    why = e.what();
                    status = e.status();
                }
            } else {
                int32 sd = hdf_fail;
                hdfu_create_begin(path.c_str(), 0, &sd, nullptr, 0);
                spoil(sd);
                char text[512] = "";
                status = hdfu_create_commit(sd, text, sizeof text);
                why = text;
            }
            std::fprintf(stderr, "%s", why.c_str());
            std::fflush(stderr);
            _exit(status);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, HDF_CALL_FAILED);
        EXPECT_EQ(r.streams.err.rfind("closing " + path + " failed", 0), 0u) << r.streams.err;
        EXPECT_EQ(support::read_file(path), before);
        EXPECT_TRUE(partials(dir.path()).empty());
    }
}

namespace {

// Runs `fn` in a child, optionally as an unprivileged user (so that a
// directory's permissions bind even when the tests run as root); returns
// what it printed on standard error, and its exit status through `status`.
std::string in_child(const std::function<int()> &fn, bool unprivileged, int *status)
{
    support::child_result r = support::run_in_child([&] {
        if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(90);
        _exit(fn());
    });
    *status = r.exited ? r.status : 100 + r.status;
    return r.streams.err;
}

// The C++ writer in a child: exit 0 when close() published, 1 with the
// exception's text on standard error when anything threw.
int cpp_writer(const std::string &path)
{
    try {
        write_product(path, 9);
        return 0;
    } catch (const hu::error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// The C pair in a child, writing the same product as write_product: exit 0
// when committed, 1 with the reason.
int c_writer(const std::string &path)
{
    int32 sd = hdf_fail;
    char why[1024] = "";
    if (hdfu_create_begin(path.c_str(), 0, &sd, why, sizeof why) != 0) {
        std::fprintf(stderr, "%s\n", why);
        return 1;
    }
    const int32 dims[2] = {product_rows, product_cols};
    hdfu_create_options o{};
    o.compression = HDFU_COMPRESS_DEFLATE;
    o.deflate_level = 1;
    o.chunked = 1;
    o.chunk[0] = 64;
    o.chunk[1] = product_cols;
    std::vector<int32> v(static_cast<std::size_t>(product_rows) * product_cols);
    const int32 start[2] = {0, 0};
    for (int d = 0; d < product_datasets; ++d) {
        const std::string name = "field" + std::to_string(d);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = value_at(9, d, static_cast<int32>(i));
        int32 sds = hdf_fail;
        errno = 0;
        const bool written = hdfu_create_sds(sd, name.c_str(), DFNT_INT32, 2, dims, &o, &sds) == 0 &&
                             hdfu_sds_write(sds, start, nullptr, dims, v.data()) == 0 && SDendaccess(sds) == 0;
        if (!written) {
            std::fprintf(stderr, "cannot write %s: %s\n", name.c_str(), std::strerror(errno));
            hdfu_create_abandon(sd);
            return 1;
        }
    }
    if (hdfu_create_commit(sd, why, sizeof why) != 0) {
        std::fprintf(stderr, "%s\n", why);
        return 1;
    }
    return 0;
}

} // namespace

TEST(Publish, DirectoriesThatRefuseTheFileSayWhy)
{
    support::temp_dir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const std::string ro = dir.file("read_only");
    fs::create_directory(ro);
    write_product(ro + "/product.hdf", 4);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string long_name = dir.file(std::string(250, 'n') + ".hdf"); // fits; its temporary does not
    struct {
        const char *name;
        std::string path;
        bool unprivileged;
        std::string reason;
    } cases[] = {
        {"missing directory", dir.file("absent/product.hdf"), false,
         "cannot create a temporary file beside " + dir.file("absent/product.hdf") + ": No such file or directory"},
        {"read-only directory", ro + "/product.hdf", true,
         "cannot create a temporary file beside " + ro + "/product.hdf: Permission denied"},
        {"name too long for its temporary", long_name, false,
         "cannot create a temporary file beside " + long_name + ": File name too long"},
    };
    for (const auto &c : cases) {
        for (bool cpp : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cpp ? " (C++)" : " (C)"));
            const bool existed = fs::exists(c.path);
            const std::string before = existed ? support::read_file(c.path) : "";
            int status = 0;
            std::string err = in_child([&] { return cpp ? cpp_writer(c.path) : c_writer(c.path); }, c.unprivileged,
                                       &status);
            EXPECT_EQ(status, 1) << err;
            EXPECT_EQ(err, c.reason + "\n");
            EXPECT_EQ(fs::exists(c.path), existed);
            if (existed)
                EXPECT_EQ(support::read_file(c.path), before);
        }
    }
    fs::permissions(ro, fs::perms::owner_all);
    EXPECT_TRUE(partials(ro).empty());
}

TEST(Publish, AFullDiskFailsWithTheReasonAndKeepsThePreviousFile)
{
    // A file-size limit stands for a full disk: the write that would pass it
    // fails with EFBIG, as one past a full disk fails with ENOSPC. Limits
    // below the product's size catch it in the data and in the last
    // metadata HDF4 writes when it closes.
    support::temp_dir dir;
    const std::string path = dir.file("product.hdf");
    write_product(path, 5);
    const std::string before = support::read_file(path);
    const long long size = static_cast<long long>(before.size());
    for (long long limit : {size / 3, size - 4096, size - 300, size - 1}) {
        for (bool cpp : {false, true}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(size) + (cpp ? " (C++)" : " (C)"));
            int status = 0;
            std::string err = in_child(
                [&] {
                    std::signal(SIGXFSZ, SIG_IGN);
                    rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
                    setrlimit(RLIMIT_FSIZE, &lim);
                    return cpp ? cpp_writer(path) : c_writer(path);
                },
                false, &status);
            EXPECT_EQ(status, 1) << "a product larger than the limit was reported written";
            EXPECT_FALSE(err.empty());
            EXPECT_EQ(support::read_file(path), before);
            EXPECT_TRUE(partials(dir.path()).empty()) << "a failure removes its temporary";
            // The reason names the system's refusal, or what the check found missing.
            const bool named = err.find("File too large") != std::string::npos ||
                               err.find("does not hold what was written") != std::string::npos;
            EXPECT_TRUE(named) << err;
        }
    }
}

// A dataset written whole in one large call lands by slabs while a second
// thread flushes the temporary: the product published is the one written,
// and a write the system refuses midway (a file-size limit, as a full disk)
// fails and leaves the previous product under the final name.
TEST(Publish, LargeWholeWritesArePublishedWholeOrNotAtAll)
{
    support::temp_dir dir;
    const std::string path = dir.file("large.hdf");
    constexpr int32 rows = 4096, cols = 2560; // 20 MiB of int16
    auto values = [](int seed) {
        std::vector<int16> v(static_cast<std::size_t>(rows) * cols);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<int16>((i * 2654435761u + static_cast<unsigned>(seed)) >> 17);
        return v;
    };
    auto write = [&](int seed) {
        hu::dataset_spec s;
        s.name = "field";
        s.number_type = DFNT_INT16;
        s.dims = {rows, cols};
        s.fill_value = -1;
        hu::sd_file f(path, hu::sd_file::mode::create);
        f.create(s);
        hu::dataset d = f.select(s.name);
        d.write<int16>({0, 0}, s.dims, values(seed));
        d.close();
        f.close();
    };
    write(1);
    EXPECT_TRUE(partials(dir.path()).empty());
    {
        int32 sd = SDstart(path.c_str(), DFACC_READ);
        ASSERT_NE(sd, hdf_fail);
        support::raw_sds sds(sd, "field");
        std::vector<int16> back(static_cast<std::size_t>(rows) * cols);
        int32 start[2] = {0, 0}, edge[2] = {rows, cols};
        EXPECT_EQ(SDreaddata(sds.id, start, nullptr, edge, back.data()), 0);
        EXPECT_TRUE(back == values(1)) << "the values published differ from those written";
        SDendaccess(sds.id);
        sds.id = hdf_fail;
        SDend(sd);
    }
    const std::string before = support::read_file(path);
    int status = 0;
    const std::string err = in_child(
        [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlim_t limit = static_cast<rlim_t>(before.size() / 2);
            rlimit lim{limit, limit};
            setrlimit(RLIMIT_FSIZE, &lim);
            try {
                write(2);
                return 0;
            } catch (const hu::error &e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
        },
        false, &status);
    EXPECT_EQ(status, 1) << "a product larger than the limit was reported written";
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    EXPECT_TRUE(support::read_file(path) == before) << "the previous product was touched";
    EXPECT_TRUE(partials(dir.path()).empty()) << "a failure removes its temporary";
}

TEST(Publish, KilledWritersLeaveTheFinalNameAbsentOrWhole)
{
    support::temp_dir dir;
    const std::string path = dir.file("product.hdf");
    // How long one write takes here, so that the kills fall across all of it.
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    in_child([&] { return cpp_writer(dir.file("timing.hdf")); }, false, &status);
    ASSERT_EQ(status, 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

    std::mt19937 rng(20260521);
    std::uniform_int_distribution<long long> moment(0, span.count() * 6 / 5);
    constexpr int trials = 16;
    int previous = -1; // the seed of the complete file under the final name, or -1 for none
    int killed_midway = 0;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        if (trial % 4 == 0) { // some trials start with no file at all
            fs::remove(path);
            previous = -1;
        }
        const int seed = 100 + trial;
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Without syncs the rename alone keeps the final name whole
            // against a writer that dies.
            write_product(path, seed, trial % 2 ? hu::sd_file::mode::create_unsynced : hu::sd_file::mode::create);
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
        kill(pid, SIGKILL);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        killed_midway += WIFSIGNALED(wstatus);

        if (!fs::exists(path)) {
            EXPECT_EQ(previous, -1) << "the previous file is gone";
        } else {
            const int found = read_product(path);
            EXPECT_TRUE(found == previous || found == seed) << "the final name holds product " << found;
            expect_pyhdf_reads_whole(path, found);
            previous = found;
        }
        for (const std::string &t : partials(dir.path()))
            fs::remove(t); // what a killed writer leaves has the documented form
        for (const auto &e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == "product.hdf" || name == "timing.hdf") << "left behind: " << name;
        }
    }
    std::printf("kill trials: %d of %d writers killed before they finished\n", killed_midway, trials);
}

namespace {

// Either kind of file published whole: an HDF4 product through the C pair,
// or a caller's own bytes through hdfu_publish_begin. Each returns the
// commit's status with its reason in *why (begin's, when begin failed).
struct writer {
    const char *name;
    int (*write)(const std::string &path, std::string *why);
};

int hdf4_product(const std::string &path, std::string *why)
{
    char text[1024] = "";
    int32 sd = hdf_fail;
    if (int status = hdfu_create_begin(path.c_str(), 0, &sd, text, sizeof text)) {
        *why = text;
        return status;
    }
    const int32 dims[1] = {4};
    int32 sds = hdf_fail, values[4] = {1, 2, 3, 4}, start[1] = {0};
    EXPECT_EQ(hdfu_create_sds(sd, "v", DFNT_INT32, 1, dims, nullptr, &sds), 0);
    EXPECT_EQ(hdfu_sds_write(sds, start, nullptr, dims, values), 0);
    SDendaccess(sds);
    const int status = hdfu_create_commit(sd, text, sizeof text);
    *why = text;
    return status;
}

int own_bytes(const std::string &path, std::string *why)
{
    char text[1024] = "";
    hdfu_whole_file *file = nullptr;
    int fd = -1;
    if (int status = hdfu_publish_begin(path.c_str(), 0, &file, &fd, text, sizeof text)) {
        *why = text;
        return status;
    }
    EXPECT_EQ(write(fd, "new bytes", 9), 9);
    const int status = hdfu_publish_commit(file, text, sizeof text);
    *why = text;
    return status;
}

const writer writers[] = {{"HDF4 product", hdf4_product}, {"caller's bytes", own_bytes}};

} // namespace

// The file reaches the disk before its name does: fsync of the temporary,
// then the rename, then fsync of the directory; a failure of any of them
// fails the commit with the system's reason, and one before the rename
// leaves the previous file and no temporary.
TEST(Publish, TheFileIsSyncedBeforeItsRenameAndEachStepsFailureFailsTheCommit)
{
    support::temp_dir dir;
    const std::string path = dir.file("out.dat");
    for (const writer &w : writers) {
        SCOPED_TRACE(w.name);
        {
            faults::scope guard;
            std::string why;
            ASSERT_EQ(w.write(path, &why), 0) << why;
            std::vector<std::string> steps;
            for (const faults::system_call &c : faults::system_calls()) {
                const bool temporary = c.target.rfind(path + HDFU_PARTIAL_MARK, 0) == 0;
                steps.push_back(c.function + (temporary ? " temporary" : c.target == dir.path() ? " directory" : " " + c.target));
            }
            const std::vector<std::string> want = {"fsync temporary", "rename temporary", "fsync directory"};
            EXPECT_EQ(steps, want);
        }
        struct {
            const char *step;
            int nth;
            int error;
            bool published;
            std::string message;
        } cases[] = {
            {"fsync", 1, EIO, false, w.write == own_bytes ? "cannot write " + path + ": Input/output error"
                                                            : "cannot sync " + path + " to disk: Input/output error"},
            {"rename", 1, EXDEV, false,
             w.write == own_bytes ? "cannot write " + path + ": Invalid cross-device link"
                                  : "cannot rename the temporary file to " + path + ": Invalid cross-device link"},
            {"fsync", 2, EIO, true, path + " is in place, but its directory cannot be synced: Input/output error"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.nth) + " failing");
            support::write_bytes(path, "previous");
            faults::scope guard;
            faults::arm_system(c.step, c.nth, c.error);
            std::string why;
            EXPECT_EQ(w.write(path, &why), HDFU_IO_FAILED);
            EXPECT_EQ(why, c.message);
            EXPECT_EQ(support::read_file(path) != "previous", c.published);
            EXPECT_TRUE(partials(dir.path()).empty());
        }
    }
}

// A large write is flushed by a second thread as it lands (fdatasync); a
// flush the system refuses there must fail the commit, though the commit's
// own fsync would then succeed.
TEST(Publish, AFailedFlushAlongsideTheWriteFailsTheCommit)
{
    support::temp_dir dir;
    const std::string path = dir.file("large.hdf");
    support::write_bytes(path, "previous");
    constexpr int32 rows = 2048, cols = 4096; // 16 MiB of int16, landing by slabs
    const std::vector<int16> v(static_cast<std::size_t>(rows) * cols, 7);
    faults::scope guard;
    faults::arm_system("fdatasync", 1, EIO);
    char why[1024] = "";
    int32 sd = hdf_fail;
    ASSERT_EQ(hdfu_create_begin(path.c_str(), 0, &sd, why, sizeof why), 0) << why;
    const int32 dims[2] = {rows, cols}, start[2] = {0, 0};
    int32 sds = hdf_fail;
    ASSERT_EQ(hdfu_create_sds(sd, "field", DFNT_INT16, 2, dims, nullptr, &sds), 0);
    EXPECT_EQ(hdfu_sds_write(sds, start, nullptr, dims, v.data()), 0);
    SDendaccess(sds);
    EXPECT_EQ(hdfu_create_commit(sd, why, sizeof why), HDFU_IO_FAILED);
    EXPECT_STREQ(why, ("cannot sync " + path + " to disk: Input/output error").c_str());
    int flushes = 0;
    for (const faults::system_call &c : faults::system_calls())
        flushes += c.function == "fdatasync";
    EXPECT_GE(flushes, 1) << "the write was not flushed alongside";
    EXPECT_EQ(support::read_file(path), "previous");
    EXPECT_TRUE(partials(dir.path()).empty());
}

// Another process that can write in the directory swaps the temporary for
// a link (or a file of its own): at the moment HDF4 opens it by name, or
// while it is written. What is there is never published nor renamed over
// the final name, and it is removed; what a link leads to stays where it is.
TEST(Publish, ATemporarySwappedForAnotherFileIsRefusedAndRemoved)
{
    support::temp_dir dir;
    const std::string path = dir.file("out.hdf"), elsewhere = dir.file("elsewhere.txt");
    auto swap = [&](bool link) {
        return [&, link] {
            const std::vector<std::string> temps = partials(dir.path());
            ASSERT_EQ(temps.size(), 1u);
            fs::remove(temps[0]);
            if (link)
                fs::create_symlink(elsewhere, temps[0]);
            else
                support::write_bytes(temps[0], "another file");
        };
    };
    auto caller_writes = [&](std::string *why) {
        char text[1024] = "";
        hdfu_whole_file *file = nullptr;
        int fd = -1;
        EXPECT_EQ(hdfu_publish_begin(path.c_str(), 0, &file, &fd, text, sizeof text), 0) << text;
        EXPECT_EQ(write(fd, "mine", 4), 4);
        swap(true)();
        const int status = hdfu_publish_commit(file, text, sizeof text);
        *why = text;
        return status;
    };
    struct {
        const char *when;
        const char *before; // the library's HDF4 call the swap comes just before
        bool link;
        std::string message, end;
    } cases[] = {
        {"a link, as HDF4 opens it", "SDstart", true, "cannot publish " + path, " was replaced while HDF4 opened it"},
        {"a link, while HDF4 writes it", "SDgetfilename", true, "cannot publish " + path,
         " was replaced while it was written"},
        {"a file, while HDF4 writes it", "SDgetfilename", false, "cannot publish " + path,
         " was replaced while it was written"},
        {"a link, while the caller writes it", nullptr, true, "cannot write " + path,
         " was replaced while it was written"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.when);
        support::write_bytes(elsewhere, "not to be published");
        faults::scope guard;
        std::string why;
        if (c.before != nullptr)
            faults::before(c.before, swap(c.link));
        EXPECT_EQ(c.before != nullptr ? hdf4_product(path, &why) : caller_writes(&why), HDFU_IO_FAILED);
        EXPECT_EQ(why.rfind(c.message + ": its temporary file " + path + HDFU_PARTIAL_MARK, 0), 0u) << why;
        EXPECT_EQ(why.substr(why.size() - std::min(why.size(), c.end.size())), c.end) << why;
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "nothing is published";
        EXPECT_TRUE(partials(dir.path()).empty()) << "what was put there is removed";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(elsewhere)));
    }
}

// A symbolic link under the final name is followed: the file replaces
// what the link names, and the link stays. A FIFO or a device cannot hold
// an HDF4 file and is refused unchanged (written in place, a caller's
// bytes go through it).
TEST(Publish, ALinkIsFollowedAndANodeThatIsNoRegularFileIsNeverReplaced)
{
    support::temp_dir dir;
    fs::create_directory(dir.file("real"));
    const std::string target = dir.file("real/target.dat"), link = dir.file("link.dat");
    fs::create_symlink("real/target.dat", link); // relative, from the link's directory
    for (const writer &w : writers) {
        SCOPED_TRACE(w.name);
        for (bool exists : {false, true}) {
            SCOPED_TRACE(exists ? "over an existing target" : "a link to nothing yet");
            fs::remove(target);
            if (exists)
                support::write_bytes(target, "previous");
            std::string why;
            ASSERT_EQ(w.write(link, &why), 0) << why;
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(fs::read_symlink(link), "real/target.dat");
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            EXPECT_NE(support::read_file(target), "previous");
            EXPECT_TRUE(partials(dir.file("real")).empty());
            EXPECT_TRUE(partials(dir.path()).empty());
        }
    }
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string why;
    EXPECT_EQ(hdf4_product(fifo, &why), HDFU_IO_FAILED);
    EXPECT_EQ(why, "cannot publish " + fifo + ": it is not a regular file, and would be replaced");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(hdf4_product(dir.path(), &why), HDFU_IO_FAILED);
    EXPECT_EQ(why, "cannot publish " + dir.path() + ": it is a directory");
    EXPECT_TRUE(partials(dir.path()).empty());

    std::string read_back;
    std::thread reader([&] { read_back = support::read_file(fifo); });
    EXPECT_EQ(own_bytes(fifo, &why), 0) << why;
    reader.join();
    EXPECT_EQ(read_back, "new bytes");
    EXPECT_TRUE(fs::is_fifo(fifo));
}
