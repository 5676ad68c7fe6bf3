// Damaged copies of the real sample files, handed to every reader that opens
// or reads files. From each sample: truncated copies (0, 1, 511 bytes, half,
// length - 1) and copies with one byte flipped at seeded positions. Each copy
// is read in a child process of its own, a few at a time, by the library's
// readers and by hdfutil: `ls -a` on every copy, and on every fourth copy
// one of the commands that read values or structure further (geo, refs,
// png, eos, stats --physical) in turn. They read whole datasets, so more of
// them would soon double the probe's time under the sanitizers.
//
// The library must never crash. HDF4 may crash inside its own code on such
// input; a crash is classified by the innermost frame that lies in HDF4 or in
// the library (signal handler, or the sanitizer's death callback): HDF4's
// are recorded and listed, ours fail the test.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hdf_utils.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DAMAGED_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DAMAGED_SANITIZED 1
#endif
#endif
#ifdef DAMAGED_SANITIZED
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
#endif

namespace {

namespace fs = std::filesystem;

constexpr int flips_per_file = 200;
constexpr uint32_t flip_seed = 20240601;
constexpr int64_t max_read_bytes = 1 << 20; // larger (or damaged) sizes are not read whole
constexpr int max_objects = 512;             // datasets, attributes or Vdatas read per file
constexpr unsigned child_seconds = 60;

struct damage {
    std::size_t sample;   // index into the samples
    std::size_t length;   // bytes kept
    std::size_t at = 0;   // flipped byte, when mask is not 0
    int mask = 0;
    std::string what() const
    {
        char t[64];
        if (mask == 0)
            std::snprintf(t, sizeof t, "truncated to %zu", length);
        else
            std::snprintf(t, sizeof t, "byte %zu ^ 0x%02x", at, mask);
        return t;
    }
};

// ---- crash classification in the child ------------------------------------

int report_fd = -1;
const void *library_base = nullptr;

bool object_is(const Dl_info &info, const char *part)
{
    return info.dli_fname != nullptr && std::strstr(info.dli_fname, part) != nullptr;
}

// Writes the kind and then the raw return addresses, one per line, with
// nothing that allocates: the heap may be what broke. The parent maps the
// addresses (its children share its layout) with classify().
void report_frames(const char *kind)
{
    if (report_fd < 0)
        return;
    (void)!write(report_fd, kind, std::strlen(kind));
    (void)!write(report_fd, "\n", 1);
    void *frames[128];
    int n = backtrace(frames, 128);
    for (int i = 1; i < n; ++i) {
        char line[32];
        int len = std::snprintf(line, sizeof line, "%lx\n", reinterpret_cast<unsigned long>(frames[i]));
        (void)!write(report_fd, line, static_cast<std::size_t>(len));
    }
}

// "KIND WHERE FUNCTION" for the innermost frame in HDF4 or in the library
// (frames of the C runtime, compression libraries, sanitizer runtime and the
// test itself are passed over); WHERE is "unknown" without one.
std::string classify(const std::string &report)
{
    if (report.empty())
        return "";
    std::istringstream in(report);
    std::string kind, addr;
    in >> kind;
    while (in >> addr) {
        void *pc = reinterpret_cast<void *>(std::stoul(addr, nullptr, 16));
        Dl_info info{};
        if (dladdr(pc, &info) == 0)
            continue;
        const char *where = nullptr;
        if (info.dli_fbase == library_base)
            where = "library";
        else if (object_is(info, "libdf") || object_is(info, "libmfhdf"))
            where = "hdf4";
        if (where == nullptr)
            continue;
        char function[300];
        if (info.dli_sname != nullptr)
            std::snprintf(function, sizeof function, "%s", info.dli_sname);
        else
            std::snprintf(function, sizeof function, "%s+0x%lx", fs::path(info.dli_fname).filename().c_str(),
                          static_cast<unsigned long>(static_cast<const char *>(pc) -
                                                     static_cast<const char *>(info.dli_fbase)));
        return kind + " " + where + " " + function;
    }
    return kind + " unknown ?";
}

void on_signal(int sig)
{
    report_frames(sig == SIGALRM ? "hang" : "crash");
    _exit(128 + sig);
}

void on_sanitizer_death() { report_frames("crash"); }

void find_library()
{
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&hdf_typename), &info);
    library_base = info.dli_fbase;
}

void install_handlers()
{
    void *warm[2];
    backtrace(warm, 2); // loads the unwinder before any signal
#ifdef DAMAGED_SANITIZED
    // Errors the sanitizer reports itself end through this callback; the
    // signals below (HDF4's stack protector aborts, say) come to us.
    __sanitizer_set_death_callback(on_sanitizer_death);
#endif
    static char stack[1 << 16];
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = sizeof stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(sig, &sa, nullptr);
    struct sigaction alarm_sa{};
    alarm_sa.sa_handler = on_signal;
    sigaction(SIGALRM, &alarm_sa, nullptr);
}

// ---- every reader over one file -------------------------------------------

int64_t attr_bytes(int32 owner, int32 index)
{
    char name[H4_MAX_NC_NAME];
    int32 nt = 0, count = 0;
    if (SDattrinfo(owner, index, name, &nt, &count) != 0 || count < 0)
        return -1;
    int64_t size = DFKNTsize(nt);
    return size > 0 ? count * size : -1;
}

void read_attributes(int32 owner, int32 n, const char *sds_name)
{
    for (int32 i = 0; i < n && i < max_objects; ++i) {
        att_record att{};
        load_att(owner, i, &att);
        std::free(att.data);
        char name[H4_MAX_NC_NAME] = "";
        int32 nt = 0, count = 0;
        if (SDattrinfo(owner, i, name, &nt, &count) != 0)
            continue;
        int64_t bytes = attr_bytes(owner, i);
        if (bytes < 0 || bytes > max_read_bytes)
            continue;
        std::vector<char> buf(static_cast<std::size_t>(bytes) + 8);
        att_record by_name{};
        load_att_byname(owner, name, &by_name);
        std::free(by_name.data);
        if (sds_name == nullptr) {
            getHDFattr(owner, name, "", buf.data());
            std::vector<char> value(static_cast<std::size_t>(bytes) + 2);
            get_hdfeos_meta(owner, name, "SHORTNAME", value.data());
        }
    }
}

void read_dataset(int32 sd, const char *name)
{
    sds_record rec{};
    init_sds_byname(sd, name, &rec);
    if (rec.sds_id != FAIL) {
        if (rec.natts > 0)
            init_attlist(&rec);
        int64_t bytes = DFKNTsize(rec.number_type);
        for (int32 d = 0; d < rec.rank && d < H4_MAX_VAR_DIMS; ++d)
            bytes *= rec.dims[d] < 0 ? 0 : rec.dims[d];
        if (rec.rank >= 0 && rec.rank <= H4_MAX_VAR_DIMS && bytes >= 0 && bytes <= max_read_bytes)
            readall_sds(&rec);
        print_sds_info(rec);
        if (rec.atts != nullptr)
            for (int32 i = 0; i < rec.natts; ++i) {
                print_att_info(rec.atts[i]);
                print_att_vals(rec.atts[i]);
            }
        if (rec.natts > 0)
            read_attributes(rec.sds_id, rec.natts, name);
    }
    free_sds(&rec);

    // The direct readers, with buffers sized from what the file says.
    int32 dims[H4_MAX_VAR_DIMS] = {};
    int32 nt = 0;
    if (getDims(sd, name, dims) != 0 || get_type(sd, name, &nt) != 0)
        return;
    int32 sds = SDselect(sd, SDnametoindex(sd, name));
    int32 rank = 0, natts = 0;
    char scratch[H4_MAX_NC_NAME];
    int32 sizes[H4_MAX_VAR_DIMS] = {};
    bool described = SDgetinfo(sds, scratch, &rank, sizes, &nt, &natts) == 0;
    SDendaccess(sds);
    if (!described)
        return;
    int64_t bytes = DFKNTsize(nt);
    for (int32 d = 0; d < rank && d < H4_MAX_VAR_DIMS; ++d)
        bytes *= sizes[d] < 0 ? 0 : sizes[d];
    if (bytes < 0 || bytes > max_read_bytes || rank < 1)
        return;
    std::vector<char> buf(static_cast<std::size_t>(bytes) + 8);
    read_SDS(sd, name, buf.data());
    rdSDS(sd, name, 0, 0, 0, 0, buf.data()); // the name is there: it does not exit
    if (natts > 0) {
        char attr[H4_MAX_NC_NAME];
        int32 ant = 0, count = 0;
        int32 owner = SDselect(sd, SDnametoindex(sd, name));
        bool ok = SDattrinfo(owner, 0, attr, &ant, &count) == 0;
        int64_t abytes = ok ? attr_bytes(owner, 0) : -1;
        SDendaccess(owner);
        if (abytes >= 0 && abytes <= max_read_bytes) {
            std::vector<char> abuf(static_cast<std::size_t>(abytes) + 8);
            getHDFattr(sd, attr, name, abuf.data());
        }
    }
}

void read_vdatas(const char *path)
{
    int32 f = Hopen(path, DFACC_READ, 0);
    if (f == FAIL)
        return;
    Vstart(f);
    int32 ref = -1;
    for (int i = 0; i < max_objects && (ref = VSgetid(f, ref)) != FAIL; ++i) {
        int32 probe = VSattach(f, ref, "r");
        if (probe == FAIL)
            continue;
        char name[VSNAMELENMAX + 1] = "";
        VSgetname(probe, name);
        VSdetach(probe);
        int32 vs = attach_vdata(f, name);
        if (vs < 0)
            continue;
        char fields[4096] = "";
        int32 nrec = VSelts(vs);
        if (VSgetfields(vs, fields) != FAIL && fields[0] != '\0' && nrec > 0) {
            int64_t bytes = static_cast<int64_t>(VSsizeof(vs, fields)) * nrec;
            if (bytes > 0 && bytes <= max_read_bytes) {
                std::vector<char> buf(static_cast<std::size_t>(bytes) + 8);
                rdvdata(vs, fields, 0, nrec, buf.data());
            }
        }
        VSdetach(vs);
    }
    Vend(f);
    Hclose(f);
}

void read_everything(const char *path)
{
    GetFileDesc(path);
    int32 sd = SDstart(path, DFACC_READ);
    if (sd != FAIL) {
        int32 ndatasets = 0, nattrs = 0;
        if (SDfileinfo(sd, &ndatasets, &nattrs) == 0) {
            read_attributes(sd, nattrs, nullptr);
            std::vector<const char *> names;
            std::vector<std::string> keep;
            for (int32 i = 0; i < ndatasets && i < max_objects; ++i) {
                int32 sds = SDselect(sd, i);
                char name[H4_MAX_NC_NAME] = "";
                int32 rank, dims[H4_MAX_VAR_DIMS], nt, natts;
                bool ok = SDgetinfo(sds, name, &rank, dims, &nt, &natts) == 0;
                SDendaccess(sds);
                if (ok && name[0] != '\0')
                    keep.push_back(name);
            }
            for (const std::string &n : keep) {
                read_dataset(sd, n.c_str());
                names.push_back(n.c_str());
            }
            names.push_back(nullptr);
            init_sdslist(sd, names.data());
        }
        SDend(sd);
    }
    read_vdatas(path);
}

// ---- the pool --------------------------------------------------------------

std::vector<damage> damaged_copies(std::size_t sample, std::size_t n, uint32_t seed)
{
    std::vector<damage> out;
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{511}, n / 2, n - 1})
        if (len < n)
            out.push_back({sample, len});
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> at(0, n - 1);
    std::uniform_int_distribution<int> mask(1, 255);
    for (int i = 0; i < flips_per_file; ++i) {
        std::size_t p = at(rng);
        out.push_back({sample, n, p, mask(rng)});
    }
    return out;
}

struct outcome {
    std::string report; // "crash hdf4 FUNCTION" etc.; empty for a clean run
    int status = 0;
    bool signalled = false;
    std::string said; // the tool's own line on a fatal signal its handler took
};

// Runs `body` in a child with stdout/stderr discarded; the crash line (if
// any) comes back through `report_path`.
pid_t spawn(const std::string &report_path, const std::function<void()> &body)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    report_fd = open(report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    install_handlers();
    alarm(child_seconds);
    body();
    _exit(0);
}

// A command line as one shell word per argument (the test's own paths and
// the samples' field names hold no quote).
std::string shell_words(const std::vector<std::string> &args)
{
    std::string line;
    for (const std::string &a : args)
        line += (line.empty() ? "'" : " '") + a + "'";
    return line;
}

// For a death of the tool (a program of its own, without our handler): the
// innermost frame in HDF4 or in our code of a backtrace taken by gdb, as
// "crash hdf4 FRAME" or "crash ours FRAME"; empty without gdb.
std::string tool_backtrace(const std::vector<std::string> &args)
{
    if (!fs::exists("/usr/bin/gdb"))
        return "";
    std::string cmd = "/usr/bin/gdb -nx -batch -ex run -ex bt --args " + shell_words(args) + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "";
    std::string verdict;
    char line[2048];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        if (!verdict.empty() || line[0] != '#')
            continue;
        std::string l(line);
        if (l.find("libmfhdf") != std::string::npos || l.find("libdf") != std::string::npos)
            verdict = "crash hdf4 " + l.substr(0, l.find('\n'));
        else if (l.find("libhdf_utils") != std::string::npos || l.find(HDF_UTILS_SOURCE_DIR) != std::string::npos)
            verdict = "crash ours " + l.substr(0, l.find('\n'));
    }
    pclose(p);
    return verdict;
}

std::string hdfutil_path()
{
#ifdef HDFUTIL_PATH
    return HDFUTIL_PATH;
#else
    return "";
#endif
}

// The tool's runs end with this status when a sanitizer stops them (set in
// their environment), apart from the documented 1 to 3.
constexpr int sanitizer_status = 86;

// Where a sanitizer's report on the tool's standard error puts the fault,
// as "KIND WHERE FRAME": KIND is crash, or leak for LeakSanitizer's report
// (the frames are then the allocation's); WHERE is hdf4 when the innermost
// frame of HDF4 or of our code is HDF4's (HDF4 is not instrumented, but the
// sanitizer's interceptors of memcpy and the like check its calls), ours
// when it is ours, and unknown when the stack holds neither (as a smashed
// stack leaves it: a write of ours would have been caught before).
std::string sanitizer_verdict(const std::string &report)
{
    const std::string kind = report.find("LeakSanitizer") != std::string::npos ? "leak" : "crash";
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.find("runtime error:") != std::string::npos)
            return "crash ours " + line; // only our code is built with UBSan
        const std::size_t hash = line.find_first_not_of(' ');
        if (hash == std::string::npos || line[hash] != '#')
            continue;
        if (line.find("libmfhdf") != std::string::npos || line.find("libdf") != std::string::npos)
            return kind + " hdf4 " + line.substr(hash);
        if (line.find("libhdf_utils") != std::string::npos || line.find("/hdfutil") != std::string::npos)
            return kind + " ours " + line.substr(hash);
    }
    return kind + " unknown (no frame of HDF4 or of this project in the report)";
}

// Whether such a verdict, or gdb's, puts the fault in our code.
bool in_our_code(const std::string &verdict)
{
    const std::size_t space = verdict.find(' ');
    return space != std::string::npos && verdict.compare(space + 1, 5, "ours ") == 0;
}

// What the readers of values and structure are given of each sample: its
// first HDF-EOS2 field of rank 2 (geo) and its first dataset of rank 2 or
// more (png, stats), each empty when it has none.
struct sample_names {
    std::string field, dataset;
};

sample_names names_in(const std::string &path)
{
    sample_names n;
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    int32 count = 0, attrs = 0;
    if (sd != FAIL && SDfileinfo(sd, &count, &attrs) == 0)
        for (int32 i = 0; i < count && n.dataset.empty(); ++i) {
            int32 sds = SDselect(sd, i);
            char name[H4_MAX_NC_NAME] = "";
            int32 rank = 0, dims[H4_MAX_VAR_DIMS], nt = 0, natts = 0;
            if (SDgetinfo(sds, name, &rank, dims, &nt, &natts) == 0 && rank >= 2 && name[0] != '\0')
                n.dataset = name;
            SDendaccess(sds);
        }
    if (sd != FAIL)
        SDend(sd);
#ifdef HDF_UTILS_WITH_EOS
    const std::string tool = hdfutil_path();
    if (!tool.empty()) {
        FILE *p = popen(shell_words({tool, "eos", "--json", path}).c_str(), "r");
        std::string text;
        char buf[4096];
        for (std::size_t got; p != nullptr && (got = std::fread(buf, 1, sizeof buf, p)) > 0;)
            text.append(buf, got);
        if (p != nullptr)
            pclose(p);
        const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        for (const char *kind : {"grids", "swaths"})
            if (doc.is_object() && doc.contains(kind))
                for (const auto &structure : doc[kind])
                    for (const auto &f : structure.value("data_fields", nlohmann::json::array()))
                        if (n.field.empty() && f.value("dims", nlohmann::json::array()).size() == 2)
                            n.field = f.value("name", "");
    }
#endif
    return n;
}

// The tool's second run on copy `i` of a sample (every fourth copy): one of
// the further readers, in turn; none for the others. Without a name to give
// it, the command runs without one.
std::vector<std::string> further_run(std::size_t i, const std::string &tool, const std::string &file,
                                     const sample_names &n, const std::string &out)
{
    if (i % 4 != 1)
        return {};
    switch (i / 4 % 5) {
    case 0: return {tool, "geo", "--count", "3,3", file, n.field.empty() ? n.dataset : n.field};
    case 1: return {tool, "refs", file, "-o", out + ".json"};
    case 2: return {tool, "png", file, n.dataset, "-o", out + ".png"};
    case 3: return {tool, "eos", file};
    default: return {tool, "stats", "--physical", file, n.dataset};
    }
}

TEST(DamagedSamples, NoReaderCrashesInTheLibrary)
{
    SKIP_WITHOUT_SAMPLES();
    support::temp_dir dir;
    std::vector<damage> cases;
    uint32_t seed = flip_seed;
    std::vector<fs::path> samples;
    for (const auto &e : fs::directory_iterator(support::sample_dir())) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (e.is_regular_file() && ext == ".hdf")
            samples.push_back(e.path());
    }
    std::sort(samples.begin(), samples.end());
    ASSERT_FALSE(samples.empty());
    std::vector<std::string> contents;
    for (const fs::path &p : samples) {
        contents.push_back(support::read_file(p.string()));
        auto more = damaged_copies(contents.size() - 1, contents.back().size(), seed++);
        cases.insert(cases.end(), more.begin(), more.end());
    }
    find_library();

    const std::string tool = hdfutil_path();
    const bool with_tool = !tool.empty() && fs::exists(tool);
    std::vector<sample_names> names;
    for (const fs::path &p : samples)
        names.push_back(with_tool ? names_in(p.string()) : sample_names{});

    // Runs of each copy: 0 the library's readers, 1 hdfutil ls -a, 2 the
    // tool's further reader.
    const int runs = with_tool ? 3 : 1;
    const unsigned pool = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    std::map<pid_t, std::pair<std::size_t, int>> running; // pid -> (case, run)
    std::vector<std::vector<outcome>> outcomes(cases.size(), std::vector<outcome>(3));
    std::vector<std::vector<std::string>> tool_args(cases.size() * 3);
    std::vector<int> pending(cases.size(), 0); // children still reading each copy
    auto file_of = [&](std::size_t i) { return dir.file("case" + std::to_string(i) + ".hdf"); };
    auto report_of = [&](std::size_t i, int which) {
        return dir.file("case" + std::to_string(i) + "." + std::to_string(which));
    };
    auto reap = [&] {
        int ws = 0;
        pid_t pid = waitpid(-1, &ws, 0);
        auto it = running.find(pid);
        if (it == running.end())
            return;
        auto [i, which] = it->second;
        running.erase(it);
        outcome &o = outcomes[i][std::size_t(which)];
        o.signalled = WIFSIGNALED(ws);
        o.status = o.signalled ? WTERMSIG(ws) : WEXITSTATUS(ws);
        const std::string text = support::read_file(report_of(i, which));
        if (which == 0) {
            o.report = classify(text);
        } else {
            // The tool takes the fatal signals itself and says so in one line.
            for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
                end = std::min(text.find('\n', at), text.size());
                if (text.find("crashed while reading", at) < end || text.find("reading was ended by", at) < end)
                    o.said = text.substr(at, end - at);
            }
            if (o.signalled || !o.said.empty())
                o.report = tool_backtrace(tool_args[i * 3 + std::size_t(which)]);
            else if (o.status == sanitizer_status)
                o.report = sanitizer_verdict(text);
        }
        fs::remove(report_of(i, which));
        for (const char *ext : {".json", ".png"})
            fs::remove(report_of(i, which) + ext);
        if (--pending[i] == 0)
            fs::remove(file_of(i));
    };

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const damage &d = cases[i];
        {
            std::string bytes = contents[d.sample].substr(0, d.length);
            if (d.mask != 0)
                bytes[d.at] = static_cast<char>(bytes[d.at] ^ d.mask);
            std::ofstream out(file_of(i), std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        const std::string path = file_of(i);
        if (with_tool) {
            tool_args[i * 3 + 1] = {tool, "ls", "-a", path};
            tool_args[i * 3 + 2] = further_run(i, tool, path, names[d.sample], report_of(i, 2));
        }
        for (int which = 0; which < runs; ++which) {
            if (which > 0 && tool_args[i * 3 + std::size_t(which)].empty())
                continue;
            while (running.size() >= pool)
                reap();
            const std::string report = report_of(i, which);
            const std::vector<std::string> &args = tool_args[i * 3 + std::size_t(which)];
            pid_t pid = spawn(report, [&, which] {
                if (which == 0) {
                    read_everything(path.c_str());
                    return;
                }
                // The sanitizer's report (if any) is the tool's standard
                // error, and its status one of its own.
                dup2(report_fd, STDERR_FILENO);
                for (const char *var : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
                    const char *was = std::getenv(var);
                    const std::string options = std::string(was ? was : "") + ":exitcode=" +
                                                std::to_string(sanitizer_status);
                    setenv(var, options.c_str(), 1);
                }
                std::vector<char *> argv;
                for (const std::string &a : args)
                    argv.push_back(const_cast<char *>(a.c_str()));
                argv.push_back(nullptr);
                execv(tool.c_str(), argv.data());
                _exit(127);
            });
            running[pid] = {i, which};
            ++pending[i];
        }
    }
    while (!running.empty())
        reap();

    int hdf4_crashes = 0;
    int tool_deaths = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = samples[cases[i].sample].filename().string() + ", " + cases[i].what();
        const outcome &o = outcomes[i][0];
        bool crashed = o.signalled || !o.report.empty() || o.status != 0;
        if (crashed && o.report.rfind("crash hdf4 ", 0) == 0) {
            ++hdf4_crashes;
            std::printf("damaged: HDF4-internal crash: %s: in %s\n", name.c_str(), o.report.c_str() + 11);
        } else if (o.report.rfind("crash unknown", 0) == 0) {
            // No frame of HDF4 or of the library left on the stack: HDF4's
            // stack protector or a smashed return address (the sanitizer
            // build would have caught a write of ours to the stack).
            ++hdf4_crashes;
            std::printf("damaged: crash with the stack destroyed: %s\n", name.c_str());
        } else if (o.report.rfind("hang hdf4 ", 0) == 0) {
            std::printf("damaged: HDF4 did not return in %us: %s: in %s\n", child_seconds, name.c_str(),
                        o.report.c_str() + 10);
        } else {
            EXPECT_FALSE(crashed) << name << ": readers ended with " << (o.signalled ? "signal " : "status ")
                                  << o.status << " (" << o.report << ")";
        }
        for (int which = 1; which < runs; ++which) {
            const outcome &t = outcomes[i][std::size_t(which)];
            const std::vector<std::string> &args = tool_args[i * 3 + std::size_t(which)];
            if (args.empty())
                continue;
            const std::string command = "hdfutil " + args[1] + (args[1] == "ls" ? " -a" : "");
            if (t.signalled || t.status == sanitizer_status || !t.said.empty()) {
                // The tool runs as its own program; its crash is listed with
                // the library readers' verdict on the same file.
                ++tool_deaths;
                if (t.signalled)
                    std::printf("damaged: %s died by signal %d: %s (readers: %s)\n", command.c_str(), t.status,
                                name.c_str(), o.report.empty() ? "clean" : o.report.c_str());
                else if (!t.said.empty())
                    std::printf("damaged: %s crashed: %s: \"%s\" (readers: %s)\n", command.c_str(), name.c_str(),
                                t.said.c_str(), o.report.empty() ? "clean" : o.report.c_str());
                else
                    std::printf("damaged: %s stopped by the sanitizer: %s (readers: %s)\n", command.c_str(),
                                name.c_str(), o.report.empty() ? "clean" : o.report.c_str());
                std::printf("damaged:   hdfutil's innermost frame: %s\n",
                            t.report.empty() ? "(no gdb)" : t.report.c_str());
                // The tool's own line on a fatal signal must blame HDF4.
                EXPECT_TRUE(t.said.empty() || t.said.find("HDF4 crashed while reading") != std::string::npos)
                    << name << ": " << t.said;
                EXPECT_FALSE(in_our_code(t.report))
                    << name << ": " << shell_words(args) << " failed in our code: " << t.report;
            } else {
                // 3, a failed output, only from the commands that write one.
                EXPECT_LE(t.status, which == 1 ? 2 : 3) << name << ": " << shell_words(args) << " exit status "
                                                        << t.status;
            }
        }
    }
    std::printf("damaged: %zu damaged files from %zu samples, %d HDF4-internal crash(es), %d hdfutil crash(es)%s\n",
                cases.size(), samples.size(), hdf4_crashes, tool_deaths, with_tool ? "" : " (hdfutil not built)");
}

} // namespace
