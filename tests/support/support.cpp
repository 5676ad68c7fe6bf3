/*
 * Supplies tests with scratch directories, captured output, child processes, command runs and
 * altered HDF4 files. Capture and child runs point the standard descriptors at files in a temp_dir
 * of their own and read them back before it is removed. Byte-level edits load a whole file into a
 * string, follow its descriptor blocks to the wanted element, patch big-endian fields and write
 * the string out again. The rank helper instead goes through HDF4, first SD and then the Vgroup
 * interface.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace support {

std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The extra byte is for the terminating null, which lands on the string's own terminator.
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

temp_dir::temp_dir()
{
    std::string tmpl = (fs::temp_directory_path() / "hdf_utils_test_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

temp_dir::~temp_dir()
{
    // With an error code remove_all reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// Sends one descriptor to a file and keeps a duplicate of the old target. finish() must be called
// once, since it alone restores the descriptor.
struct redirect {
    int fd;
    int saved;
    std::string path;
    redirect(int fd_, const std::string &file) : fd(fd_), path(file)
    {
        saved = dup(fd);
        int f = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(f, fd);
        close(f);
    }
    std::string finish()
    {
        dup2(saved, fd);
        close(saved);
        return read_file(path);
    }
};

} // namespace

output capture(const std::function<void()> &fn)
{
    temp_dir dir;
    // Text already buffered must go to the real streams first, or it would appear in the capture.
    // The flush after fn() likewise pushes its text out before the descriptors are restored.
    std::fflush(stdout);
    std::fflush(stderr);
    redirect out(STDOUT_FILENO, dir.file("out"));
    redirect err(STDERR_FILENO, dir.file("err"));
    fn();
    std::fflush(stdout);
    std::fflush(stderr);
    output o;
    o.err = err.finish();
    o.out = out.finish();
    return o;
}

child_result run_in_child(const std::function<void()> &fn)
{
    temp_dir dir;
    // Without this flush the child would inherit pending text and write it into its own capture.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        fn();
        // _exit skips exit handlers and static destructors, which belong to the parent's test run,
        // and does not flush stdio either, hence the explicit flush.
        std::fflush(nullptr);
        _exit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    child_result r;
    r.exited = WIFEXITED(wstatus);
    // A child killed by signal 11 gives exited false and status 11; one whose fn returns gives
    // true and 0.
    r.status = r.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    r.streams.out = read_file(dir.file("out"));
    r.streams.err = read_file(dir.file("err"));
    return r;
}

// What a shell command prints on its standard output; it must succeed.
static std::string command_output(const std::string &cmd)
{
    std::FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr) << cmd;
    // EXPECT_NE records the failure but does not return, so the null pointer still has to be
    // handled.
    if (p == nullptr)
        return std::string();
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

std::string pyhdf_describe(const std::string &path, const std::string &options)
{
    const std::string python = HDFU_PYTHON3;
    if (python.empty())
        return std::string();
    // The path is put in single quotes and so must contain none. The options are left bare so that
    // the shell splits them into separate arguments.
    const std::string cmd = python + " " HDF_UTILS_SOURCE_DIR "/tests/pyhdf_describe.py '" + path + "' " + options;
    return command_output(cmd);
}

std::string python_output(const std::string &script, const std::vector<std::string> &args)
{
    const std::string python = HDFU_PYTHON3;
    if (python.empty())
        return std::string();
    auto quoted = [](const std::string &s) {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string cmd = python + " " + quoted(HDF_UTILS_SOURCE_DIR "/" + script);
    for (const std::string &a : args)
        cmd += " " + quoted(a);
    return command_output(cmd);
}

std::string sample_dir()
{
    // Worked out once per process, so later changes to the environment variable have no effect. A
    // value from the variable is returned without checking that the directory exists.
    static const std::string dir = [] {
        if (const char *env = std::getenv("HDF_UTILS_SAMPLES"))
            return std::string(env);
        // The tests run from the build tree; the samples sit beside the checkout.
        fs::path p = fs::path(HDF_UTILS_SOURCE_DIR).parent_path() / "shared" / "data" / "hdf4";
        std::error_code ec;
        return fs::is_directory(p, ec) ? p.string() : std::string();
    }();
    return dir;
}

bool add_rank_beyond_max(const std::string &path, const char *name, int extra)
{
    int32 sd = SDstart(path.c_str(), fs::exists(path) ? DFACC_RDWR : DFACC_CREATE);
    if (sd == hdf_fail)
        return false;
    std::vector<int32> dims(H4_MAX_VAR_DIMS, 1);
    int32 sds = SDcreate(sd, name, DFNT_INT8, H4_MAX_VAR_DIMS, dims.data());
    bool ok = sds != hdf_fail && SDendaccess(sds) == 0;
    // SDend stands first so that the file is closed even when an earlier step failed.
    ok = SDend(sd) == 0 && ok;
    if (!ok)
        return false;

    // The dataset's Vgroup (class "Var0.0") lists its dimensions as Vgroups
    // of class "Dim0.0"; one more entry is one more dimension to HDF4.
    int32 file = Hopen(path.c_str(), DFACC_RDWR, 0);
    if (file == hdf_fail || Vstart(file) == hdf_fail)
        return false;
    int32 var_ref = hdf_fail, dim_ref = hdf_fail;
    // Vgetid starts at -1 and then takes the previous reference, until it returns FAIL.
    for (int32 ref = Vgetid(file, -1); ref != hdf_fail; ref = Vgetid(file, ref)) {
        int32 vg = Vattach(file, ref, "r");
        char cls[VGNAMELENMAX + 1] = "", vname[VGNAMELENMAX + 1] = "";
        Vgetclass(vg, cls);
        Vgetname(vg, vname);
        if (std::strcmp(cls, "Var0.0") == 0 && std::strcmp(vname, name) == 0)
            var_ref = ref;
        if (std::strcmp(cls, "Dim0.0") == 0 && dim_ref == hdf_fail)
            dim_ref = ref;
        Vdetach(vg);
    }
    ok = var_ref != hdf_fail && dim_ref != hdf_fail;
    if (ok) {
        int32 vg = Vattach(file, var_ref, "w");
        // The same dimension Vgroup is added each time, since only the number of entries matters:
        // extra 2 turns 32 entries into 34.
        for (int i = 0; i < extra && ok; ++i)
            ok = Vaddtagref(vg, DFTAG_VG, dim_ref) != hdf_fail;
        ok = Vdetach(vg) != hdf_fail && ok;
    }
    Vend(file);
    return Hclose(file) != hdf_fail && ok;
}

// Bytes 01 02 give 0x0102. Reading past the end throws std::out_of_range through at().
unsigned get_be(const std::string &b, std::size_t at, int n)
{
    unsigned v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
    return v;
}

// Fills from the last byte backwards and drops what does not fit: 0x12345 in 2 bytes is stored as
// 23 45.
void set_be(std::string &b, std::size_t at, int n, unsigned v)
{
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        b.at(at + static_cast<std::size_t>(i)) = static_cast<char>(v & 0xFF);
}

std::vector<descriptor> descriptors(const std::string &b)
{
    std::vector<descriptor> out;
    // Starts after the signature and stops at a next offset of 0 or at a block header that would
    // run past the end. Entries follow the 6-byte header, 12 bytes each, so the first block has
    // them at 10, 22 and so on.
    for (std::size_t block = 4; block != 0 && block + 6 <= b.size();) {
        unsigned n = get_be(b, block, 2);
        for (unsigned i = 0; i < n; ++i) {
            std::size_t at = block + 6 + 12 * i;
            out.push_back({get_be(b, at, 2), at, get_be(b, at + 4, 4), get_be(b, at + 8, 4)});
        }
        block = get_be(b, block + 2, 4);
    }
    return out;
}

descriptor only(const std::string &b, unsigned tag)
{
    std::vector<descriptor> found;
    for (const descriptor &d : descriptors(b))
        if (d.tag == tag)
            found.push_back(d);
    // A wrong count fails the test without stopping it: the caller then gets the first match, or a
    // zeroed descriptor if there is none.
    EXPECT_EQ(found.size(), 1u) << "elements of tag " << tag;
    return found.empty() ? descriptor{} : found[0];
}

void write_bytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool set_element_length(const std::string &path, uint16 tag, int32 length)
{
    std::string b = read_file(path);
    for (const descriptor &d : descriptors(b))
        if (d.tag == tag) {
            // The length sits 8 bytes into the entry, after tag, ref and offset. A negative length
            // is stored as its unsigned bit pattern, -1 as FF FF FF FF.
            set_be(b, d.at + 8, 4, static_cast<unsigned>(length));
            write_bytes(path, b);
            return true;
        }
    return false;
}

std::string edited_vdata(const std::string &path, const std::string &to,
                         void (*edit)(std::string &, std::size_t))
{
    std::string b = read_file(path);
    // The callback may change bytes anywhere in the string, and receives the offset of the
    // header's data, not of its descriptor.
    edit(b, only(b, DFTAG_VH).offset);
    write_bytes(to, b);
    return to;
}

} // namespace support
