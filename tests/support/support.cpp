#include "support.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace support {

std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

temp_dir::temp_dir()
{
    std::string tmpl = (fs::temp_directory_path() / "hdf_utils_test_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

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
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        fn();
        std::fflush(nullptr);
        _exit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    child_result r;
    r.exited = WIFEXITED(wstatus);
    r.status = r.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    r.streams.out = read_file(dir.file("out"));
    r.streams.err = read_file(dir.file("err"));
    return r;
}

std::string sample_dir()
{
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

} // namespace support
