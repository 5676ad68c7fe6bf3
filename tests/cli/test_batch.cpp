// hdfutil on many files in one run: copies of the real samples with damaged
// copies made here among them (one that makes HDF4 itself crash, one that
// keeps HDF4 waiting, paths that are no file). Every good file's output must
// be byte for byte what the one-file run prints, in input order, whatever
// the number of workers; every bad one is reported and counted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run.h"
#include "support.h"
#include "truth.h"

using nlohmann::json;

namespace {

namespace fs = std::filesystem;
using clitest::run_result;

run_result hdfutil(const std::vector<std::string> &args, clitest::sink out = clitest::sink::file)
{
    clitest::run_options o;
    o.out = out;
    o.quiet_hdf4_leaks = true; // the one-file runs on damaged copies
    return clitest::hdfutil(args, o);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::string last_line(const std::string &text) { return lines_of(text).empty() ? "" : lines_of(text).back(); }

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A sanitizer build reports a heap error and exits with status 1; told to
// abort instead, its workers die by a signal as a plain build's do.
void crash_on_sanitizer_errors()
{
    const char *given = std::getenv("ASAN_OPTIONS");
    std::string options = given ? given : "";
    if (!has(options, "abort_on_error=1"))
        setenv("ASAN_OPTIONS", (options + ":abort_on_error=1").c_str(), 1);
}

// ---- fixtures --------------------------------------------------------------

// Copies of the real samples under dir/archive, sorted by name.
std::vector<std::string> sample_copies(const support::temp_dir &dir)
{
    fs::create_directories(dir.file("archive"));
    std::vector<std::string> out;
    for (const std::string &s : support::truth_samples()) {
        const std::string to = dir.file("archive/" + fs::path(s).filename().string());
        fs::copy_file(s, to);
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
        out.push_back(to);
    }
    return out;
}

std::string sample(const std::string &name) { return support::sample_dir() + "/" + name; }

// One byte of a sample flipped.
struct flip {
    std::string sample;
    std::size_t at;
    int mask;
};

// Flips known to make Debian's HDF4 crash inside SDstart: a smashed stack
// (glibc's abort) and a fault in VSread.
const flip known_crashes[] = {{"Example6.hdf", 2082, 0x29}, {"MOD04_L2.A2015021.0020.051.NRT.hdf", 1442254, 0xAA}};

bool write_flipped(const flip &f, const std::string &to)
{
    std::string bytes = support::read_file(sample(f.sample));
    if (f.at >= bytes.size())
        return false;
    bytes[f.at] = static_cast<char>(bytes[f.at] ^ f.mask);
    support::write_bytes(to, bytes);
    return true;
}

// The line a run's standard error gives `file` for a crash of HDF4, or "".
std::string crash_line(const std::string &err, const std::string &file)
{
    for (const std::string &l : lines_of(err))
        if (l.rfind("hdfutil: " + file + ": HDF4 crashed while reading (SIG", 0) == 0)
            return l;
    return "";
}

// A damaged copy at `to` that makes HDF4 die by a signal inside `hdfutil
// ls -a`: the flips known to do that with Debian's HDF4 first, then the
// damaged-file test's own seeded flips of Example6.hdf. Empty when none does.
std::string crashing_copy(const std::string &to)
{
    std::vector<flip> tries(std::begin(known_crashes), std::end(known_crashes));
    // test_damaged.cpp seeds each sample's flips with 20240601 plus its place
    // among the sorted samples.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(support::sample_dir())) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (e.is_regular_file() && ext == ".hdf")
            names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const auto at = std::find(names.begin(), names.end(), "Example6.hdf");
    if (at != names.end()) {
        const std::size_t size = fs::file_size(sample("Example6.hdf"));
        std::mt19937 rng(20240601u + static_cast<uint32_t>(at - names.begin()));
        std::uniform_int_distribution<std::size_t> where(0, size - 1);
        std::uniform_int_distribution<int> mask(1, 255);
        for (int i = 0; i < 200; ++i) {
            const std::size_t p = where(rng);
            tries.push_back({"Example6.hdf", p, mask(rng)});
        }
    }
    for (const flip &f : tries)
        if (write_flipped(f, to) && !crash_line(hdfutil({"ls", "-a", to}).err, to).empty())
            return to;
    fs::remove(to);
    return "";
}

// A file another process holds a write lease on: opening it waits, as on a
// stalled file system, until the holder lets go or the kernel's
// lease-break-time (45 s by default) runs out.
class leased {
public:
    explicit leased(const std::string &path)
    {
        std::signal(SIGIO, SIG_IGN); // the kernel's word that someone waits
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        held_ = fd_ >= 0 && fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    }
    ~leased()
    {
        if (fd_ >= 0) {
            fcntl(fd_, F_SETLEASE, F_UNLCK);
            close(fd_);
        }
    }
    leased(const leased &) = delete;
    leased &operator=(const leased &) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// The text a batch prints for `inputs`: each good file's one-file output
// after a line naming it, the bad ones absent.
std::string expected_text(const std::vector<std::string> &inputs, const std::map<std::string, std::string> &alone)
{
    std::string out;
    for (const std::string &in : inputs) {
        auto it = alone.find(in);
        if (it != alone.end() && !it->second.empty())
            out += "==> " + in + " <==\n" + it->second;
    }
    return out;
}

std::string summary(std::size_t files, std::size_t failed, std::size_t crashed, std::size_t timed_out)
{
    std::string s = "hdfutil: " + std::to_string(files) + " files: " + std::to_string(files - failed) + " read, " +
                    std::to_string(failed) + " failed";
    if (crashed + timed_out > 0)
        s += " (" + std::to_string(crashed) + " crashed, " + std::to_string(timed_out) + " timed out)";
    return s;
}

// ---- good and bad files together ------------------------------------------

TEST(HdfutilBatch, EveryGoodFileAsAloneAndEveryBadOneCountedInOrder)
{
    SKIP_WITHOUT_SAMPLES();
    crash_on_sanitizer_errors();
    support::temp_dir dir;
    const std::vector<std::string> good = sample_copies(dir);
    ASSERT_GE(good.size(), 8u);
    const std::string crash = crashing_copy(dir.file("crash.hdf"));
    if (crash.empty())
        std::printf("batch: no damaged copy crashes this HDF4; the crash case is left out\n");
    const std::string held = dir.file("held.hdf"), fifo = dir.file("pipe.hdf"), missing = dir.file("missing.hdf");
    fs::copy_file(sample("Example6.hdf"), held);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    leased lease(held);
    if (!lease.held())
        std::printf("batch: no lease on %s (%s); the waiting file is left out\n", held.c_str(), std::strerror(errno));

    std::map<std::string, std::string> alone;
    for (const std::string &g : good) {
        run_result r = hdfutil({"ls", "-a", g});
        ASSERT_EQ(r.status, 0) << g << ": " << r.err;
        alone[g] = r.out;
    }
    // The bad ones among the good: the first half on the command line, the
    // rest in a list (with a blank line).
    std::vector<std::string> inputs(good.begin(), good.end());
    std::size_t bad = 0;
    auto insert = [&](std::size_t at, const std::string &path) {
        inputs.insert(inputs.begin() + static_cast<long>(std::min(at, inputs.size())), path);
        ++bad;
    };
    if (!crash.empty())
        insert(1, crash);
    if (lease.held())
        insert(4, held);
    insert(7, fifo);
    insert(9, missing);
    const std::size_t half = inputs.size() / 2;
    std::string list_text;
    for (std::size_t i = half; i < inputs.size(); ++i)
        list_text += inputs[i] + (i == half + 1 ? "\n\n" : "\n");
    const std::string list = dir.file("list.txt");
    write_text(list, list_text);

    for (const char *jobs : {"1", "8"}) {
        std::vector<std::string> args = {"ls", "-a", "-j", jobs, "--timeout", "2"};
        args.insert(args.end(), inputs.begin(), inputs.begin() + static_cast<long>(half));
        args.insert(args.end(), {"--files-from", list});
        const auto t0 = std::chrono::steady_clock::now();
        run_result r = hdfutil(args);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string what = std::string("-j ") + jobs;
        EXPECT_EQ(r.out, expected_text(inputs, alone)) << what;
        EXPECT_EQ(r.status, 2) << what << ": " << r.err;
        if (!crash.empty())
            EXPECT_TRUE(has(r.err, "hdfutil: " + crash + ": HDF4 crashed while reading (SIG")) << what << r.err;
        if (lease.held()) {
            EXPECT_TRUE(has(r.err, "hdfutil: " + held + ": HDF4 did not finish reading within 2 s")) << what << r.err;
            EXPECT_LT(seconds, 30.0) << what << ": the waiting file held the run up";
        }
        EXPECT_TRUE(has(r.err, "hdfutil: cannot open " + fifo + ": is a FIFO")) << what << r.err;
        EXPECT_TRUE(has(r.err, "hdfutil: cannot open " + missing + ": No such file or directory")) << what << r.err;
        EXPECT_TRUE(has(r.err, "hdfutil: warning: " + list + ": 1 blank line skipped")) << what << r.err;
        EXPECT_EQ(last_line(r.err), summary(inputs.size(), bad, crash.empty() ? 0 : 1, lease.held() ? 1 : 0))
            << what << r.err;
    }
}

// ---- crashes, signals from outside, files that would wait ---------------------

TEST(HdfutilBatch, OneFileThatCrashesHdf4IsReportedAsInABatch)
{
    SKIP_WITHOUT_SAMPLES();
    crash_on_sanitizer_errors();
    support::temp_dir dir;
    const std::string good = sample("Example6.hdf");
    int crashes = 0;
    for (const flip &f : known_crashes) {
        const std::string copy = dir.file("crash-" + f.sample);
        ASSERT_TRUE(write_flipped(f, copy));
        const run_result batch = hdfutil({"ls", "-a", copy, good});
        const std::string line = crash_line(batch.err, copy);
        if (line.empty()) {
            std::printf("batch: %s with byte %zu flipped does not crash this HDF4\n", f.sample.c_str(), f.at);
            continue;
        }
        ++crashes;
        EXPECT_EQ(batch.status, 2) << batch.err;
        const std::vector<std::vector<std::string>> forms = {
            {"ls", "-a", copy}, {"ls", "--json", copy}, {"ls", "-a", "--timeout", "60", copy}};
        for (const auto &args : forms) {
            const run_result one = hdfutil(args);
            EXPECT_EQ(one.status, 2) << args[1] << " " << f.sample << ": " << one.err;
            EXPECT_EQ(one.out, "") << args[1] << " " << f.sample;
            // glibc's own word on a smashed stack may come before it.
            EXPECT_EQ(last_line(one.err), line) << args[1] << " " << f.sample << ": " << one.err;
        }
    }
    if (crashes == 0)
        GTEST_SKIP() << "none of the known damaged copies crashes this HDF4";
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        if (fields >> state >> ppid && ppid == parent)
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// A worker of the hdfutil run this test started (other than `other`), once
// it waits for a lease to be let go; -1 when none is seen waiting.
pid_t worker_waiting_for_a_lease(pid_t other)
{
    for (int i = 0; i < 500; ++i) {
        for (pid_t tool : children_of(getpid()))
            for (pid_t w : children_of(tool)) {
                std::ifstream in("/proc/" + std::to_string(w) + "/wchan");
                std::string wchan;
                if (w != other && std::getline(in, wchan) && wchan.find("break_lease") != std::string::npos)
                    return w;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

TEST(HdfutilBatch, AWorkerEndedFromOutsideIsNoCrashOfHdf4)
{
    SKIP_WITHOUT_SAMPLES();
    support::temp_dir dir;
    const std::string first = dir.file("first.hdf"), second = dir.file("second.hdf"), good = dir.file("good.hdf");
    for (const auto &p : {first, second, good})
        fs::copy_file(sample("Example6.hdf"), p);
    leased a(first), b(second);
    if (!a.held() || !b.held())
        GTEST_SKIP() << "no lease could be taken on " << first << " (" << std::strerror(errno) << ")";
    // -j 1: the workers wait for the leases one after the other, and are
    // ended from here, by a signal the crash handler takes (SIGILL, which a
    // sanitizer build leaves to it) and by one no process can take.
    run_result r;
    std::thread run([&] { r = hdfutil({"ls", "-j", "1", "--timeout", "20", first, second, good}); });
    const pid_t w1 = worker_waiting_for_a_lease(0);
    if (w1 > 0)
        kill(w1, SIGILL);
    const pid_t w2 = worker_waiting_for_a_lease(w1);
    if (w2 > 0)
        kill(w2, SIGKILL);
    run.join();
    if (w1 < 0 || w2 < 0)
        GTEST_SKIP() << "a worker's wait for a lease cannot be seen in /proc/PID/wchan here";
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "==> " + good + " <==\n" + hdfutil({"ls", good}).out);
    EXPECT_TRUE(has(r.err, "hdfutil: " + first + ": reading was ended by SIGILL, sent by process " +
                               std::to_string(getpid()) + "\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "hdfutil: " + second + ": the worker reading it was ended by SIGKILL, from outside hdfutil"))
        << r.err;
    EXPECT_FALSE(has(r.err, "HDF4 crashed")) << r.err;
    EXPECT_EQ(last_line(r.err), summary(3, 2, 0, 0));
}

// A worker reads file after file: one file that crashes HDF4 or keeps it
// past --timeout in the middle of a worker's run costs that file alone, and
// the files after it, read by a new worker, come out whole and in order.
TEST(HdfutilBatch, ACrashOrATimeoutMidwayCostsOnlyThatFile)
{
    SKIP_WITHOUT_SAMPLES();
    crash_on_sanitizer_errors();
    support::temp_dir dir;
    const std::vector<std::string> good = sample_copies(dir);
    ASSERT_GE(good.size(), 6u);
    std::map<std::string, std::string> alone;
    for (const std::string &g : good)
        alone[g] = hdfutil({"ls", g}).out;
    const std::string crash = crashing_copy(dir.file("crash.hdf"));
    const std::string held = dir.file("held.hdf");
    fs::copy_file(sample("Example6.hdf"), held);
    leased lease(held);
    struct bad_file {
        std::string path, line;
        bool crashed;
    };
    std::vector<bad_file> bad;
    if (!crash.empty())
        bad.push_back({crash, "hdfutil: " + crash + ": HDF4 crashed while reading (SIG", true});
    if (lease.held())
        bad.push_back({held, "hdfutil: " + held + ": HDF4 did not finish reading within 1 s", false});
    if (bad.empty())
        GTEST_SKIP() << "no damaged copy crashes this HDF4 and no lease could be taken";
    for (const bad_file &b : bad)
        for (const char *jobs : {"1", "3"}) {
            // After a few files, so that the worker meeting it has read others.
            std::vector<std::string> inputs = good;
            inputs.insert(inputs.begin() + 4, b.path);
            std::vector<std::string> args = {"ls", "-j", jobs, "--timeout", "1"};
            args.insert(args.end(), inputs.begin(), inputs.end());
            const run_result r = hdfutil(args);
            const std::string what = b.path + " -j " + jobs;
            EXPECT_TRUE(r.out == expected_text(inputs, alone)) << what << ": the outputs differ";
            EXPECT_EQ(r.status, 2) << what << ": " << r.err;
            EXPECT_TRUE(has(r.err, b.line)) << what << ": " << r.err;
            EXPECT_EQ(last_line(r.err), summary(inputs.size(), 1, b.crashed ? 1 : 0, b.crashed ? 0 : 1))
                << what << ": " << r.err;
        }
}

// The worker of the hdfutil run this test started, other than `busy`, once
// it waits on its socket for the next file; -1 when none is seen waiting.
pid_t idle_worker(pid_t busy)
{
    for (int i = 0; i < 500; ++i) {
        for (pid_t tool : children_of(getpid()))
            for (pid_t w : children_of(tool)) {
                std::ifstream in("/proc/" + std::to_string(w) + "/wchan");
                std::string wchan;
                if (w != busy && std::getline(in, wchan) && wchan.find("wait_for_more_packets") != std::string::npos)
                    return w;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// A worker that dies while it waits for a file, or while a file handed to
// it still waits unread (the worker stopped, then killed), costs no file:
// the file goes to another worker. -j 2, the first input under a lease:
// one worker waits for it, the other reads what the window allows and then
// waits for more.
TEST(HdfutilBatch, AWorkerThatDiesBetweenFilesCostsNoFile)
{
    SKIP_WITHOUT_SAMPLES();
    support::temp_dir dir;
    const std::vector<std::string> good = sample_copies(dir);
    ASSERT_GE(good.size(), 10u);
    std::map<std::string, std::string> alone;
    for (const std::string &g : good)
        alone[g] = hdfutil({"ls", g}).out;
    for (const bool stopped_first : {false, true}) {
        const std::string held = dir.file(stopped_first ? "held-stopped.hdf" : "held-idle.hdf");
        fs::copy_file(sample("Example6.hdf"), held);
        alone[held] = hdfutil({"ls", held}).out;
        std::vector<std::string> inputs = {held};
        inputs.insert(inputs.end(), good.begin(), good.end());
        auto lease = std::make_unique<leased>(held);
        if (!lease->held())
            GTEST_SKIP() << "no lease could be taken on " << held << " (" << std::strerror(errno) << ")";
        std::vector<std::string> args = {"ls", "-j", "2", "--timeout", "20"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        run_result r;
        std::thread run([&] { r = hdfutil(args); });
        const pid_t busy = worker_waiting_for_a_lease(0);
        const pid_t idle = busy > 0 ? idle_worker(busy) : -1;
        if (idle > 0 && stopped_first) {
            kill(idle, SIGSTOP);
            lease.reset(); // the files after it are handed out, one to the stopped worker
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(idle, SIGKILL);
        } else if (idle > 0) {
            kill(idle, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        lease.reset();
        run.join();
        if (idle < 0)
            GTEST_SKIP() << "a worker's wait for a lease or for a file cannot be seen in /proc/PID/wchan here";
        const std::string what = stopped_first ? "stopped, then killed" : "killed while waiting";
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_TRUE(r.out == expected_text(inputs, alone)) << what << ": the outputs differ";
        EXPECT_EQ(r.err, summary(inputs.size(), 0, 0, 0) + "\n") << what;
    }
}

TEST(HdfutilBatch, LargeOutputsComeWholeAndInOrderFromManyWorkers)
{
    SKIP_WITHOUT_SAMPLES();
    support::temp_dir dir;
    // Each dump is about 200 KiB of text, written by its worker in many pieces.
    std::vector<std::string> inputs;
    for (int i = 0; i < 12; ++i) {
        inputs.push_back(dir.file("avhrr" + std::to_string(i) + ".hdf"));
        fs::copy_file(sample("avhrr.hdf"), inputs.back());
    }
    run_result one = hdfutil({"dump", inputs[0], "Data-Set-2"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_GT(one.out.size(), 100000u);
    std::map<std::string, std::string> alone;
    for (const auto &in : inputs)
        alone[in] = one.out;
    for (const char *jobs : {"1", "8"}) {
        std::vector<std::string> args = {"dump", "-j", jobs};
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.push_back("Data-Set-2");
        run_result r = hdfutil(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == expected_text(inputs, alone)) << "-j " << jobs << ": the outputs differ";
        EXPECT_EQ(r.err, summary(inputs.size(), 0, 0, 0) + "\n");
    }
}

TEST(HdfutilBatch, JsonLinesHoldEachFilesDocumentOrItsError)
{
    SKIP_WITHOUT_SAMPLES();
    crash_on_sanitizer_errors();
    support::temp_dir dir;
    const std::string m4 = sample("MOD04_L2.A2015021.0020.051.NRT.hdf");
    const std::string m5 = sample("MOD05_L2.A2019336.2315.061.2019337071952.hdf");
    const std::string ex6 = sample("Example6.hdf"), avhrr = sample("avhrr.hdf");
    const std::string crash = crashing_copy(dir.file("crash.hdf"));
    const std::string held = dir.file("held.hdf");
    fs::copy_file(ex6, held);
    leased lease(held);
    const std::string missing = dir.file("missing.hdf");

    struct item {
        std::string file;
        const char *kind; // nullptr: a result as the one-file run's
    };
    struct {
        std::vector<std::string> command, options; // the files go between them
        std::vector<item> files;
        int status;
    } cases[] = {
        {{"ls", "--json", "--timeout", "2"},
         {},
         {{m4, nullptr}, {crash, "crash"}, {avhrr, nullptr}, {missing, "open"}, {held, "timeout"}, {ex6, nullptr}},
         2},
        {{"meta", "--json"}, {"SHORTNAME"}, {{m4, nullptr}, {ex6, "not_found"}, {m5, nullptr}}, 1},
        // Latitude is 203 rows in MOD04 and 406 in MOD05.
        {{"dump", "--json"}, {"Latitude", "--start", "300,0", "--count", "1,2"}, {{m4, "usage"}, {m5, nullptr}}, 2},
    };
    for (auto &c : cases) {
        c.files.erase(std::remove_if(c.files.begin(), c.files.end(),
                                     [&](const item &i) {
                                         return i.file.empty() || (i.file == held && !lease.held());
                                     }),
                      c.files.end());
        std::vector<std::string> args = c.command;
        for (const auto &f : c.files)
            args.push_back(f.file);
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string what = c.command[0];
        run_result r = hdfutil(args);
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), c.files.size()) << what << ": " << r.out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const item &f = c.files[i];
            const json line = json::parse(lines[i]);
            EXPECT_EQ(line.value("file", ""), f.file) << what << " " << i;
            if (f.kind == nullptr) {
                std::vector<std::string> one = c.command;
                if (auto t = std::find(one.begin(), one.end(), "--timeout"); t != one.end())
                    one.erase(t, t + 2);
                one.push_back(f.file);
                one.insert(one.end(), c.options.begin(), c.options.end());
                run_result alone = hdfutil(one);
                ASSERT_EQ(alone.status, 0) << what << " " << f.file << ": " << alone.err;
                EXPECT_EQ(line.at("result"), json::parse(alone.out)) << what << " " << f.file;
                EXPECT_FALSE(line.contains("error")) << lines[i];
            } else {
                EXPECT_FALSE(line.contains("result")) << lines[i];
                EXPECT_EQ(line.at("error").value("kind", ""), f.kind) << lines[i];
                EXPECT_TRUE(has(line.at("error").value("message", ""), f.file)) << lines[i];
            }
        }
    }
}

// ---- which arguments are files ---------------------------------------------

TEST(HdfutilBatch, FilesComeBeforeTheCommandsOwnArgumentsAndOneFileIsUnchanged)
{
    SKIP_WITHOUT_SAMPLES();
    support::temp_dir dir;
    const std::string m4 = sample("MOD04_L2.A2015021.0020.051.NRT.hdf");
    const std::string m5 = sample("MOD05_L2.A2019336.2315.061.2019337071952.hdf");
    const std::string tm = sample("test_modis.hdf");
    const std::string list = dir.file("list.txt");
    write_text(list, m4 + "\n" + m5 + "\n");
    auto alone = [](std::vector<std::string> args) {
        run_result r = hdfutil(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    auto both = [&](const std::string &a, const std::string &b, std::vector<std::string> before,
                    std::vector<std::string> after) {
        std::vector<std::string> x = before, y = before;
        x.push_back(a);
        y.push_back(b);
        x.insert(x.end(), after.begin(), after.end());
        y.insert(y.end(), after.begin(), after.end());
        return "==> " + a + " <==\n" + alone(x) + "==> " + b + " <==\n" + alone(y);
    };
    const std::vector<std::string> slab = {"Latitude", "--start", "0,0", "--count", "1,4"};
    struct {
        std::vector<std::string> args;
        std::string out;
    } batches[] = {
        {{"dump", m4, m5, "Latitude", "--start", "0,0", "--count", "1,4"}, both(m4, m5, {"dump"}, slab)},
        {{"dump", "--files-from", list, "Latitude", "--start", "0,0", "--count", "1,4"}, both(m4, m5, {"dump"}, slab)},
        {{"attrs", m4, m5, "Latitude"}, both(m4, m5, {"attrs"}, {"Latitude"})},
        {{"attrs", "--files-from", list}, both(m4, m5, {"attrs"}, {})},
        {{"meta", m4, tm, "SHORTNAME"}, both(m4, tm, {"meta"}, {"SHORTNAME"})},
        {{"meta", "--list", m4, tm}, both(m4, tm, {"meta", "--list"}, {})},
        {{"stats", m4, m5, "Latitude"}, both(m4, m5, {"stats"}, {"Latitude"})},
    };
    for (const auto &b : batches) {
        run_result r = hdfutil(b.args);
        EXPECT_EQ(r.status, 0) << b.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, b.out) << b.args[0] << " " << b.args[1];
        EXPECT_EQ(r.err, summary(2, 0, 0, 0) + "\n") << b.args[0];
    }

    // One FILE is the one-file form, whatever options of the batch come with it.
    const std::vector<std::vector<std::string>> one_file[] = {
        {{"ls", "-a", m4}, {"ls", "-a", "-j", "3", m4}, {"ls", "-a", "--timeout", "60", m4}, {"ls", "-a", "-r", m4}},
        {{"ls", "--json", m4}, {"ls", "--json", "--timeout", "60", m4}},
        {{"attrs", m4, "Latitude"}, {"attrs", "--timeout", "60", m4, "Latitude"}},
        // Two arguments to attrs are FILE and DATASET, as they always were.
        {{"attrs", m4, m5}, {"attrs", "--no-progress", m4, m5}},
        {{"meta", m4, "NOSUCHOBJECT"}, {"meta", "--timeout", "60", m4, "NOSUCHOBJECT"}},
    };
    for (const auto &forms : one_file) {
        const run_result plain = hdfutil(forms[0]);
        EXPECT_FALSE(has(plain.out, "==> ") || has(plain.err, " files: ")) << forms[0][0];
        for (const auto &args : forms) {
            run_result r = hdfutil(args);
            EXPECT_EQ(r.out, plain.out) << args[0] << " " << args[1];
            EXPECT_EQ(r.err, plain.err) << args[0] << " " << args[1];
            EXPECT_EQ(r.status, plain.status) << args[0] << " " << args[1];
        }
    }
}

// ---- meta --table ------------------------------------------------------------

void write_metadata_file(const std::string &path, const std::vector<std::pair<std::string, std::string>> &objects)
{
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, support::hdf_fail);
    if (!objects.empty()) {
        std::string odl = "GROUP                  = INVENTORYMETADATA\n";
        for (const auto &[name, value] : objects)
            odl += "  OBJECT                 = " + name + "\n    NUM_VAL              = 1\n    VALUE                = " +
                   value + "\n  END_OBJECT             = " + name + "\n";
        odl += "END_GROUP              = INVENTORYMETADATA\nEND\n";
        ASSERT_EQ(SDsetattr(sd, "CoreMetadata.0", DFNT_CHAR8, static_cast<int32>(odl.size()), odl.data()), 0);
    }
    int32 dims[1] = {2};
    int32 id = SDcreate(sd, "v", DFNT_INT16, 1, dims);
    SDendaccess(id);
    ASSERT_EQ(SDend(sd), 0);
}

// RFC 4180, written here apart from the tool's own.
std::string csv(const std::string &field)
{
    if (field.find_first_of(",\"\n\r") == std::string::npos)
        return field;
    std::string out = "\"";
    for (char c : field) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

TEST(HdfutilBatch, MetaTableIsOneCsvRowPerFileAndJsonLinesWithJson)
{
    crash_on_sanitizer_errors();
    support::temp_dir dir;
    const std::string full = dir.file("full.hdf"), part = dir.file("odd, \"name\".hdf"), none = dir.file("none.hdf");
    write_metadata_file(full, {{"SHORTNAME", "\"MOD04_L2\""}, {"VERSIONID", "51"}, {"INPUTPOINTER", "(\"a.hdf\", \"b.hdf\")"}});
    write_metadata_file(part, {{"SHORTNAME", "\"MYD04_L2\""}});
    write_metadata_file(none, {});
    const std::string missing = dir.file("missing.hdf");
    const std::vector<std::string> names = {"SHORTNAME", "VERSIONID", "INPUTPOINTER"};
    const std::string table = "SHORTNAME,VERSIONID,INPUTPOINTER";

    const std::string header = "file,SHORTNAME,VERSIONID,INPUTPOINTER\n";
    const std::string rows = csv(full) + ",MOD04_L2,51,\"a.hdf, b.hdf\"\n" + csv(part) + ",MYD04_L2,,\n" + csv(none) + ",,,\n";
    for (const char *jobs : {"1", "8"}) {
        run_result r = hdfutil({"meta", "--table", table, "-j", jobs, full, part, missing, none});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, header + rows) << jobs;
        EXPECT_TRUE(has(r.err, "hdfutil: cannot open " + missing + ": No such file or directory")) << r.err;
        EXPECT_EQ(last_line(r.err), summary(4, 1, 0, 0));
    }
    // One file: the header and its row, nothing else.
    run_result one = hdfutil({"meta", "--table", table, full});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, header + csv(full) + ",MOD04_L2,51,\"a.hdf, b.hdf\"\n");
    EXPECT_EQ(one.err, "");
    // A value holding a line break (LF, CR or both) is one quoted cell.
    const std::string breaks = dir.file("breaks.hdf");
    write_metadata_file(breaks, {{"SHORTNAME", "\"two\nlines\""}, {"VERSIONID", "\"a\rb\""},
                                 {"INPUTPOINTER", "\"c\r\nd\""}});
    EXPECT_EQ(hdfutil({"meta", "--table", table, breaks}).out,
              header + csv(breaks) + ",\"two\nlines\",\"a\rb\",\"c\r\nd\"\n");

    run_result lines = hdfutil({"meta", "--json", "--table", table, full, part, none});
    EXPECT_EQ(lines.status, 0) << lines.err;
    const std::vector<std::string> got = lines_of(lines.out);
    ASSERT_EQ(got.size(), 3u) << lines.out;
    const json want[] = {{{"SHORTNAME", "MOD04_L2"}, {"VERSIONID", "51"}, {"INPUTPOINTER", "a.hdf, b.hdf"}},
                         {{"SHORTNAME", "MYD04_L2"}, {"VERSIONID", nullptr}, {"INPUTPOINTER", nullptr}},
                         {{"SHORTNAME", nullptr}, {"VERSIONID", nullptr}, {"INPUTPOINTER", nullptr}}};
    const std::string files[] = {full, part, none};
    for (std::size_t i = 0; i < 3; ++i) {
        const json line = json::parse(got[i]);
        EXPECT_EQ(line.at("file"), files[i]);
        EXPECT_EQ(line.at("result").at("values"), want[i]) << got[i];
    }

    // With an inventory of real products, the values are meta's own.
    if (!support::sample_dir().empty()) {
        const std::string crash = crashing_copy(dir.file("crash.hdf"));
        std::vector<std::string> args = {"meta", "--table", "SHORTNAME,VERSIONID", "-j", "4"};
        std::vector<std::string> files_in = support::truth_samples();
        if (!crash.empty())
            files_in.insert(files_in.begin() + 2, crash);
        args.insert(args.end(), files_in.begin(), files_in.end());
        run_result r = hdfutil(args);
        std::string expect = "file,SHORTNAME,VERSIONID\n";
        for (const std::string &f : files_in) {
            if (f == crash)
                continue; // a file that crashes HDF4 has no row
            std::string row = csv(f);
            for (const char *name : {"SHORTNAME", "VERSIONID"}) {
                run_result v = hdfutil({"meta", f, name});
                row += "," + (v.status == 0 ? csv(v.out.substr(0, v.out.size() - 1)) : std::string());
            }
            expect += row + "\n";
        }
        EXPECT_EQ(r.out, expect);
        EXPECT_EQ(r.status, crash.empty() ? 0 : 2) << r.err;
    }
}

TEST(HdfutilBatch, AFileUnderAnotherProcesssLeaseIsRefusedAtOnce)
{
    support::temp_dir dir;
    const std::string held = dir.file("held.hdf"), good = dir.file("good.hdf");
    write_metadata_file(held, {});
    write_metadata_file(good, {});
    leased lease(held);
    if (!lease.held())
        GTEST_SKIP() << "no lease could be taken on " << held << " (" << std::strerror(errno) << ")";
    const std::string refusal = "hdfutil: cannot open " + held + ": another process holds a lease on it";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"ls", held}, ""},
        {{"attrs", held}, ""},
        {{"ls", held, good}, "==> " + good + " <==\n" + hdfutil({"ls", good}).out},
    };
    for (const auto &c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        const run_result r = hdfutil(c.args);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string what = c.args[0] + " " + std::to_string(c.args.size() - 1) + " file(s)";
        EXPECT_LT(seconds, 10.0) << what << ": waited for the lease";
        EXPECT_EQ(r.status, 2) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_TRUE(has(r.err, refusal)) << what << ": " << r.err;
    }
}

// A file whose dataset "v" holds deflated values with damaged bytes:
// `dump --physical` prints its rule line, then fails reading the values.
void write_damaged_deflated(const std::string &path)
{
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, support::hdf_fail);
    int32 dims[2] = {50, 40}, start[2] = {0, 0};
    int32 id = SDcreate(sd, "v", DFNT_INT16, 2, dims);
    comp_info c{};
    c.deflate.level = 6;
    ASSERT_EQ(SDsetcompress(id, COMP_CODE_DEFLATE, &c), 0);
    std::vector<int16> values(50 * 40);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int16>(i);
    ASSERT_EQ(SDwritedata(id, start, nullptr, dims, values.data()), 0);
    SDendaccess(id);
    ASSERT_EQ(SDend(sd), 0);
    std::string bytes = support::read_file(path);
    const std::size_t stream = bytes.find("\x78\x9c"); // zlib's header at level 6
    ASSERT_NE(stream, std::string::npos);
    for (std::size_t k = stream + 20; k < stream + 60 && k < bytes.size(); ++k)
        bytes[k] = static_cast<char>(bytes[k] ^ 0x55);
    support::write_bytes(path, bytes);
}

TEST(HdfutilBatch, AFailureLineComesAfterTheOutputBeforeIt)
{
    support::temp_dir dir;
    const std::string bad = dir.file("bad.hdf"), good = dir.file("good.hdf");
    write_damaged_deflated(bad);
    write_metadata_file(good, {});
    const run_result alone = hdfutil({"dump", "--physical", good, "v"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    // Standard output and error in one file (2>&1): the buffered rule line
    // must reach it before the line that says why the values did not.
    const run_result one = hdfutil({"dump", "--physical", bad, "v"}, clitest::sink::merged);
    EXPECT_EQ(one.status, 2) << one.err;
    const std::vector<std::string> got = lines_of(one.err);
    ASSERT_EQ(got.size(), 2u) << one.err;
    EXPECT_EQ(got[0], "# rule none");
    const std::string failure = got[1];
    EXPECT_TRUE(has(failure, "hdfutil: cannot read the physical values of dataset \"v\" of " + bad)) << failure;
    // In a batch the worker's output is kept whole before its failure line.
    const run_result both = hdfutil({"dump", "--physical", "-j", "1", bad, good, "v"}, clitest::sink::merged);
    EXPECT_EQ(both.status, 2) << both.err;
    EXPECT_EQ(both.err, "==> " + bad + " <==\n# rule none\n" + failure + "\n==> " + good + " <==\n" + alone.out +
                            summary(2, 1, 0, 0) + "\n");
}

TEST(HdfutilBatch, JsonLinesKeepEscapedQuotesAndBackslashesInNames)
{
    support::temp_dir dir;
    const std::string file = dir.file("names.hdf"), other = dir.file("other.hdf");
    // A quote before a blank, and a backslash before a closing quote: a
    // squeezer that misreads either drops the blank from the name, or keeps
    // the document's own line breaks as if they were inside a string.
    const char *names[] = {"say \"hi\" now", "trailing\\", "a \\\" b"};
    int32 sd = SDstart(file.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, support::hdf_fail);
    for (const char *name : names) {
        int32 dims[1] = {2};
        int32 id = SDcreate(sd, name, DFNT_INT16, 1, dims);
        ASSERT_NE(id, support::hdf_fail) << name;
        SDendaccess(id);
    }
    ASSERT_EQ(SDend(sd), 0);
    write_metadata_file(other, {});
    const run_result alone = hdfutil({"ls", "--json", file});
    ASSERT_EQ(alone.status, 0) << alone.err;
    for (const char *name : names)
        ASSERT_TRUE(has(alone.out, json(name).dump())) << name << " is not in " << alone.out;
    const run_result r = hdfutil({"ls", "--json", file, other});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> got = lines_of(r.out);
    ASSERT_EQ(got.size(), 2u) << r.out;
    EXPECT_EQ(json::parse(got[0]).at("result"), json::parse(alone.out)) << got[0];
    EXPECT_EQ(json::parse(got[1]).at("file"), other) << got[1];
}

// ---- inputs ------------------------------------------------------------------

TEST(HdfutilBatch, DirectoriesListsAndBadInput)
{
    SKIP_WITHOUT_SAMPLES();
    support::temp_dir dir;
    // An archive: HDF4 files known by their signature, whatever their name,
    // beside a text file named like one.
    const std::string root = dir.file("root");
    fs::create_directories(root + "/sub/deeper");
    fs::create_directories(dir.file("empty/nested"));
    const std::string a = root + "/a.hdf", odd = root + "/sub/granule.dat", deep = root + "/sub/deeper/b.HDF";
    fs::copy_file(sample("Example6.hdf"), a);
    fs::copy_file(sample("avhrr.hdf"), odd);
    fs::copy_file(sample("Example6.hdf"), deep);
    write_text(root + "/notes.hdf", "not an HDF4 file\n");
    write_text(dir.file("empty/nested/readme.txt"), "nothing here\n");
    fs::create_symlink(root, root + "/sub/loop"); // a link back up the tree
    const std::string latin = dir.file("caf\xE9.hdf");
    fs::copy_file(sample("Example6.hdf"), latin);

    auto listing = [](const std::string &f) { return hdfutil({"ls", f}).out; };
    const std::string walked = "==> " + a + " <==\n" + listing(a) + "==> " + deep + " <==\n" + listing(deep) + "==> " +
                               odd + " <==\n" + listing(odd);

    run_result r = hdfutil({"ls", "-r", root});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, walked);
    EXPECT_EQ(r.err, summary(3, 0, 0, 0) + "\n");

    // A directory without -r, one without HDF4 files, a path given twice,
    // a named file that is no HDF4 file: each said, the others still read.
    r = hdfutil({"ls", root, a, dir.file("empty"), root + "/notes.hdf", root + "/../root/a.hdf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "==> " + a + " <==\n" + listing(a));
    EXPECT_TRUE(has(r.err, "hdfutil: cannot open " + root + ": is a directory (give -r to read the HDF4 files under it)"))
        << r.err;
    EXPECT_TRUE(has(r.err, "hdfutil: cannot open " + dir.file("empty") + ": is a directory")) << r.err;
    EXPECT_TRUE(has(r.err, "hdfutil: " + root + "/notes.hdf is not an HDF4 file")) << r.err;
    EXPECT_TRUE(has(r.err, "hdfutil: warning: " + root + "/../root/a.hdf is the same file as " + a)) << r.err;
    EXPECT_EQ(last_line(r.err), summary(4, 3, 0, 0));

    // More inputs refused outright than -j 1 starts ahead of the first.
    r = hdfutil({"ls", "-j", "1", root, root, root, root, root, root, a});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "==> " + a + " <==\n" + listing(a));
    EXPECT_EQ(last_line(r.err), summary(7, 6, 0, 0));

    r = hdfutil({"ls", "-r", dir.file("empty"), a});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "hdfutil: " + dir.file("empty") + ": no HDF4 file in this directory or under it")) << r.err;
    EXPECT_EQ(r.out, "==> " + a + " <==\n" + listing(a));

    // A list from standard input, with blank lines and a name that is not
    // UTF-8; in JSON the name is escaped, in messages quoted.
    const std::string list = dir.file("list.txt");
    write_text(list, "\n" + latin + "\n\n" + a + "\n" + dir.file("gone\xFF.hdf") + "\n");
    r = hdfutil({"ls", "--json", "--files-from", list});
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> got = lines_of(r.out);
    ASSERT_EQ(got.size(), 3u) << r.out;
    EXPECT_EQ(json::parse(got[0]).at("file"), dir.file("caf\\xE9.hdf"));
    EXPECT_EQ(json::parse(got[0]).at("result").at("file"), dir.file("caf\\xE9.hdf"));
    EXPECT_EQ(json::parse(got[2]).at("error").at("kind"), "open");
    EXPECT_TRUE(has(r.err, "hdfutil: warning: " + list + ": 2 blank lines skipped")) << r.err;
    EXPECT_TRUE(has(r.err, "hdfutil: cannot open \"" + dir.file("gone") + "\\xFF.hdf\": No such file or directory"))
        << r.err;

    // A byte that is not UTF-8 and a name that holds its escape as text get
    // two "file" values, each reading back to its own name: the backslash
    // of a stored backslash-x is doubled.
    const std::string raw = dir.file("a\xFF.hdf"), spelled = dir.file("a\\xFF.hdf");
    fs::copy_file(a, raw);
    fs::copy_file(a, spelled);
    r = hdfutil({"ls", "--json", raw, spelled});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> both = lines_of(r.out);
    ASSERT_EQ(both.size(), 2u) << r.out;
    EXPECT_EQ(json::parse(both[0]).at("file"), dir.file("a\\xFF.hdf"));
    EXPECT_EQ(json::parse(both[1]).at("file"), dir.file("a\\\\xFF.hdf"));
    EXPECT_EQ(json::parse(both[1]).at("result").at("file"), json::parse(both[1]).at("file"));

    // Command lines that make no sense are refused whole, before any file is read.
    const struct {
        std::vector<std::string> options;
        std::string says;
    } refused[] = {
        {{"-j", "0"}, "-j 0: the number of workers must be at least 1"},
        {{"-j", "many"}, "-j many: the number of workers is a whole number"},
        {{"--shard", "3/2"}, "--shard 3/2: K/N needs 1 <= K <= N"},
        {{"--shard", "0/2"}, "--shard 0/2: K/N needs 1 <= K <= N"},
        {{"--shard", "2"}, "--shard 2: give K/N"},
        {{"--timeout", "0"}, "--timeout 0: the seconds must be more than 0"},
        {{"--timeout", "soon"}, "--timeout soon: give the seconds as a number"},
    };
    for (const auto &c : refused) {
        std::vector<std::string> args = {"ls"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {a, deep});
        run_result x = hdfutil(args);
        EXPECT_EQ(x.status, 2) << c.says;
        EXPECT_EQ(x.out, "") << c.says;
        EXPECT_EQ(x.err, "hdfutil: " + c.says + (has(c.says, "give K/N") ? ", the K-th of N parts, e.g. 1/4" : "") +
                             (has(c.says, "as a number") ? ", e.g. 30 or 0.5" : "") + " (try hdfutil --help)\n");
    }
}

TEST(HdfutilBatch, AFileThatVanishesBeforeItsTurnIsReportedAndTheRestRead)
{
    SKIP_WITHOUT_SAMPLES();
    support::temp_dir dir;
    const std::string held = dir.file("held.hdf"), gone = dir.file("gone.hdf"), kept = dir.file("kept.hdf");
    for (const auto &p : {held, gone, kept})
        fs::copy_file(sample("Example6.hdf"), p);
    leased lease(held);
    if (!lease.held())
        GTEST_SKIP() << "no lease could be taken on " << held << " (" << std::strerror(errno) << ")";
    // -j 1: while the first file keeps its worker waiting, the second one,
    // already listed, is removed.
    run_result r;
    std::thread run([&] { r = hdfutil({"ls", "-j", "1", "--timeout", "1.5", held, gone, kept}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fs::remove(gone);
    run.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "==> " + kept + " <==\n" + hdfutil({"ls", kept}).out);
    EXPECT_TRUE(has(r.err, "hdfutil: cannot open " + gone + ": No such file or directory")) << r.err;
    EXPECT_EQ(last_line(r.err), summary(3, 2, 0, 1));
}

// ---- shards, output failures, progress -----------------------------------------

TEST(HdfutilBatch, ShardsReadEveryInputExactlyOnce)
{
    SKIP_WITHOUT_SAMPLES();
    support::temp_dir dir;
    const std::vector<std::string> good = sample_copies(dir);
    auto files_in = [](const std::string &jsonl) {
        std::vector<std::string> out;
        for (const auto &l : lines_of(jsonl))
            out.push_back(json::parse(l).at("file"));
        return out;
    };
    const std::vector<std::string> all = files_in(hdfutil({"ls", "--json", "-r", dir.file("archive")}).out);
    EXPECT_EQ(all, good);
    EXPECT_EQ(files_in(hdfutil({"ls", "--json", "--shard", "1/1", "-r", dir.file("archive")}).out), good);
    for (unsigned n : {2u, 3u, 20u}) {
        std::vector<std::string> seen;
        for (unsigned k = 1; k <= n; ++k) {
            const std::string spec = std::to_string(k) + "/" + std::to_string(n);
            run_result r = hdfutil({"ls", "--json", "--shard", spec, "-r", dir.file("archive")});
            EXPECT_EQ(r.status, 0) << spec << ": " << r.err;
            const std::vector<std::string> part = files_in(r.out);
            // Every N-th input from the K-th on, so parts differ by one at most.
            for (std::size_t i = 0; i < part.size(); ++i)
                EXPECT_EQ(part[i], good[(k - 1) + i * n]) << spec;
            seen.insert(seen.end(), part.begin(), part.end());
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, good) << n << " shards";
    }
}

TEST(HdfutilBatch, AFailedWriteStopsTheRunWithStatusThree)
{
    SKIP_WITHOUT_SAMPLES();
    const std::vector<std::string> files = support::truth_samples();
    for (clitest::sink where : {clitest::sink::full, clitest::sink::closed}) {
        std::vector<std::string> args = {"ls", "-a"};
        args.insert(args.end(), files.begin(), files.end());
        run_result r = hdfutil(args, where);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.err.rfind("hdfutil: cannot write the output: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// hdfutil with standard error on a terminal (a pseudo-terminal here).
std::string stderr_on_a_terminal(const std::vector<std::string> &args)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return "(no pseudo-terminal)";
    const std::string slave = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        int s = open(slave.c_str(), O_RDWR);
        dup2(s, STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        std::vector<char *> argv{const_cast<char *>(HDFUTIL_PATH)};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(HDFUTIL_PATH, argv.data());
        _exit(127);
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) // EIO once the child is gone
        text.append(buf, static_cast<std::size_t>(n));
    waitpid(pid, nullptr, 0);
    close(master);
    return text;
}

TEST(HdfutilBatch, ProgressOnATerminalOnly)
{
    SKIP_WITHOUT_SAMPLES();
    support::temp_dir dir;
    std::vector<std::string> args = {"ls", "-j", "1"};
    // Enough files for the line to be drawn more than once at a few a second.
    for (int i = 0; i < 400; ++i) {
        args.push_back(dir.file("f" + std::to_string(i) + ".hdf"));
        fs::copy_file(sample("Example6.hdf"), args.back());
    }
    const std::string shown = stderr_on_a_terminal(args);
    EXPECT_TRUE(has(shown, " of 400 files, ")) << shown;
    EXPECT_TRUE(has(shown, "files/s")) << shown;
    EXPECT_TRUE(has(shown, "\r\033[K")) << "the line is erased before the summary: " << shown;
    EXPECT_TRUE(has(shown, "hdfutil: 400 files: 400 read, 0 failed")) << shown;
    args.insert(args.begin() + 1, "--no-progress");
    EXPECT_FALSE(has(stderr_on_a_terminal(args), " of 400 files"));
    run_result piped = hdfutil(args);
    EXPECT_EQ(piped.err, summary(400, 0, 0, 0) + "\n");
}

} // namespace
