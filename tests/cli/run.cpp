/*
 * Runs the tool in a forked child and hands back its exit status, standard output and standard
 * error. The child redirects its descriptors, applies the chosen limits and environment changes to
 * itself alone, then calls execv, which keeps them. The parent drains the pipe if there is one,
 * waits for the child, and only then reads the files it wrote.
 */
#include "run.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

namespace clitest {

namespace {


void cap_memory()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves terabytes of address space: cap its allocator.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + ":allocator_may_return_null=1:max_allocation_size_mb=512").c_str(),
           1);
#else
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "vgpreload"))
        return; // valgrind manages the address space itself
    // 1 << 30 bytes is 1 GiB; the hard limit is lowered with the soft one, so an unprivileged
    // child cannot raise it again.
    rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    setrlimit(RLIMIT_AS, &limit);
#endif
}

} // namespace

run_result hdfutil(const std::vector<std::string> &args, run_options opt)
{
    support::temp_dir dir;
    std::string out = dir.file("out"), err = dir.file("err");
    int fds[2] = {-1, -1};
    if (opt.out == sink::pipe && pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(e, 2);
        switch (opt.out) {
        case sink::file: dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1); break;
        case sink::full: dup2(open("/dev/full", O_WRONLY), 1); break;
        case sink::closed: close(1); break;
        // Both descriptors share one open file and its offset, so neither stream overwrites the
        // other.
        case sink::merged: dup2(e, 1); break;
        case sink::pipe:
            dup2(fds[1], 1);
            // If the child kept this read end, the pipe would still have a reader after the parent
            // closes its own, and writes would block instead of failing with EPIPE.
            close(fds[0]);
            close(fds[1]);
            // A reader that goes away is then an EPIPE write error to report.
            std::signal(SIGPIPE, SIG_IGN);
            break;
        }
        if (opt.cap_memory)
            cap_memory();
        if (opt.max_file_bytes > 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{opt.max_file_bytes, opt.max_file_bytes};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (opt.quiet_hdf4_leaks) {
            // Keeps the run's own settings, its suppressions among them.
            const char *given = std::getenv("ASAN_OPTIONS");
            const std::string options = std::string(given ? given : "") + ":detect_leaks=0";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
        }
        // Set after the options above, so an ASAN_OPTIONS entry here replaces them, while the
        // preload step below still appends to it.
        for (const auto &[name, value] : opt.env)
            setenv(name.c_str(), value.c_str(), 1);
        if (!opt.preload.empty()) {
            const char *given = std::getenv("LD_PRELOAD");
            setenv("LD_PRELOAD", (opt.preload + (given ? std::string(":") + given : std::string())).c_str(), 1);
            // A sanitizer's runtime then no longer comes first.
            const char *asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        }
        std::vector<char *> argv{const_cast<char *>(HDFUTIL_PATH)};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(HDFUTIL_PATH, argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    run_result r;
    if (opt.out == sink::pipe) {
        // While the parent holds a write end, read would never report end of file.
        close(fds[1]);
        char chunk[65536];
        // Whole chunks are kept, so the result may exceed pipe_bytes: a limit of 1 can return up
        // to 65536 bytes, and 0 reads nothing.
        while (r.out.size() < opt.pipe_bytes) {
            ssize_t n = read(fds[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            r.out.append(chunk, static_cast<std::size_t>(n));
        }
        close(fds[0]);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by SIGKILL (9) gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (opt.out == sink::file)
        r.out = support::read_file(out);
    r.err = support::read_file(err);
    return r;
}


run_result hdfutil(const std::vector<std::string> &args, bool quiet_hdf4_leaks)
{
    run_options o;
    o.quiet_hdf4_leaks = quiet_hdf4_leaks;
    return hdfutil(args, o);
}

nlohmann::json parsed(const run_result &r)
{
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        // "a\n\nb\n" gives "a", "" and "b": an empty line counts, a final line end adds none.
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

} // namespace clitest
