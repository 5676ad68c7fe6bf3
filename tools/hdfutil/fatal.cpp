// A fatal signal's one line (see fatal.h). What the handler needs is made
// ready before, in static storage; the handler itself calls only what is
// safe in a signal handler (open, read, close, readlink, sigaltstack,
// getpid, write, _exit and the plain string routines), since a crash inside
// HDF4 may leave malloc's or stdio's locks held.
#include "fatal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

#include "files.h"
#include "messages.h"
#include "status.h"
#include "text.h"

namespace hdfutil {

namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char *signal_text(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "a fatal signal";
    }
}

// "hdfutil: FILE: ", the start of the line.
char line_start[8192];
std::size_t line_start_size = 0;
fatal_statuses statuses{exit_usage, exit_usage};
// A stack overflow leaves no stack for the handler to run on.
alignas(16) char alt_stack[64 << 10];
volatile std::sig_atomic_t entered = 0;

// ---- where the signal struck -------------------------------------------------

enum class owner { none, hdf4, hdfeos, ours, other };

struct mapping {
    std::uintptr_t begin = 0, end = 0;
    bool exec = false;
    owner of = owner::none;
    char name[64] = {}; // the mapped file's base name
};

constexpr std::size_t max_mappings = 2048;
mapping mappings[max_mappings];
std::size_t mapping_count = 0;
char exe_name[256];
// The innermost return address lies within the first frames; stale words
// further out are more likely to mislead than to help.
constexpr std::uintptr_t scan_bytes = 256 << 10;

bool starts_with(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

owner owner_of(const char *base)
{
    if (starts_with(base, "libdf") || starts_with(base, "libmfhdf"))
        return owner::hdf4;
    if (starts_with(base, "libhdfeos") || starts_with(base, "libGctp"))
        return owner::hdfeos;
    if (starts_with(base, "libhdf_utils") || (exe_name[0] != '\0' && std::strcmp(base, exe_name) == 0))
        return owner::ours;
    return *base != '\0' ? owner::other : owner::none;
}

std::uintptr_t hex(const char *&p)
{
    std::uintptr_t v = 0;
    for (;; ++p) {
        const char c = *p;
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return v;
        v = v * 16 + static_cast<std::uintptr_t>(d);
    }
}

// One line of /proc/self/maps: "BEGIN-END PERMS OFFSET DEV INODE   PATH".
void add_mapping(const char *p)
{
    if (mapping_count == max_mappings)
        return;
    mapping &m = mappings[mapping_count];
    m.begin = hex(p);
    if (*p++ != '-')
        return;
    m.end = hex(p);
    if (*p++ != ' ' || std::strlen(p) < 4)
        return;
    m.exec = p[2] == 'x';
    for (int field = 0; field < 4; ++field) { // perms, offset, dev, inode
        while (*p != '\0' && *p != ' ')
            ++p;
        while (*p == ' ')
            ++p;
    }
    const char *slash = std::strrchr(p, '/');
    const char *base = slash ? slash + 1 : p;
    std::strncpy(m.name, base, sizeof m.name - 1);
    m.name[sizeof m.name - 1] = '\0';
    m.of = owner_of(m.name);
    ++mapping_count;
}

void read_mappings()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    const char *slash = std::strrchr(exe, '/');
    std::strncpy(exe_name, slash ? slash + 1 : exe, sizeof exe_name - 1);
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    static char chunk[4096], line[1024];
    std::size_t used = 0;
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] == '\n') {
                line[used] = '\0';
                add_mapping(line);
                used = 0;
            } else if (used + 1 < sizeof line) {
                line[used++] = chunk[i];
            }
        }
    }
    close(fd);
}

const mapping *mapping_of(std::uintptr_t address, bool exec)
{
    for (std::size_t i = 0; i < mapping_count; ++i)
        if (address >= mappings[i].begin && address < mappings[i].end && (!exec || mappings[i].exec))
            return &mappings[i];
    return nullptr;
}

bool decides(const mapping *m) { return m && (m->of == owner::hdf4 || m->of == owner::hdfeos || m->of == owner::ours); }

// The code that ran into the signal: the faulting instruction's when it
// lies in HDF4, HDF-EOS2 or hdfutil, else (a fault inside libc's memcpy,
// abort after a smashed stack) the innermost return address into one of
// them on the stack.
__attribute__((no_sanitize_address)) const mapping *where(std::uintptr_t pc, std::uintptr_t sp)
{
    const mapping *at = mapping_of(pc, true);
    if (decides(at) || sp == 0)
        return at;
    // The stack the signal came on: the alternate one when it came inside
    // another handler (a sanitizer's), else the mapping holding it.
    std::uintptr_t end = 0;
    stack_t alt{};
    if (sigaltstack(nullptr, &alt) == 0 && !(alt.ss_flags & SS_DISABLE) &&
        sp >= reinterpret_cast<std::uintptr_t>(alt.ss_sp) &&
        sp < reinterpret_cast<std::uintptr_t>(alt.ss_sp) + alt.ss_size)
        end = reinterpret_cast<std::uintptr_t>(alt.ss_sp) + alt.ss_size;
    else if (const mapping *stack = mapping_of(sp, false))
        end = stack->end;
    end = std::min(end, sp + scan_bytes);
    const std::uintptr_t word = sizeof(std::uintptr_t);
    for (std::uintptr_t a = (sp + word - 1) & ~(word - 1); a + word <= end; a += word) {
        const mapping *m = mapping_of(*reinterpret_cast<const std::uintptr_t *>(a), true);
        if (decides(m))
            return m;
    }
    return at;
}

void program_counter(const void *context, std::uintptr_t &pc, std::uintptr_t &sp)
{
    pc = sp = 0;
    const auto *uc = static_cast<const ucontext_t *>(context);
    if (uc == nullptr)
        return;
#if defined(__x86_64__)
    pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    pc = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
    sp = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#elif defined(__i386__)
    pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
    sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_ESP]);
#endif
}

// ---- the line -------------------------------------------------------------------

struct line_buffer {
    char text[sizeof line_start + 512];
    std::size_t size = 0;
    line_buffer &operator<<(const char *s)
    {
        const std::size_t n = std::min(std::strlen(s), sizeof text - size);
        std::memcpy(text + size, s, n);
        size += n;
        return *this;
    }
    line_buffer &operator<<(long v)
    {
        char digits[24];
        std::size_t n = 0;
        unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            digits[sizeof digits - 1 - n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0 && n < sizeof digits - 1);
        if (v < 0)
            digits[sizeof digits - 1 - n++] = '-';
        const std::size_t take = std::min(n, sizeof text - size);
        std::memcpy(text + size, digits + sizeof digits - n, take);
        size += take;
        return *this;
    }
};

void on_fatal_signal(int sig, siginfo_t *info, void *context)
{
    if (entered)
        _exit(statuses.crash);
    entered = 1;
    static line_buffer out;
    std::memcpy(out.text, line_start, line_start_size);
    out.size = line_start_size;
    const char *name = signal_text(sig);
    // kill(2) from elsewhere; abort(3) raises its signal with our own pid.
    const bool sent = info != nullptr && info->si_code <= 0 && info->si_pid != getpid();
    if (sent) {
        out << "reading was ended by " << name << ", sent by process " << static_cast<long>(info->si_pid);
    } else {
        std::uintptr_t pc, sp;
        program_counter(context, pc, sp);
        read_mappings();
        const mapping *m = where(pc, sp);
        switch (m ? m->of : owner::none) {
        case owner::hdf4: out << "HDF4 crashed while reading (" << name << ")"; break;
        case owner::hdfeos: out << "HDF-EOS2 crashed while reading (" << name << ")"; break;
        case owner::ours:
            out << "crashed while reading, in hdfutil's own code (" << name << "): please report it with the file";
            break;
        case owner::other: out << "crashed while reading, in " << m->name << " (" << name << ")"; break;
        case owner::none: out << "crashed while reading, where is not known (" << name << ")"; break;
        }
    }
    out << "\n";
    for (std::size_t done = 0; done < out.size;) {
        const ssize_t n = write(STDERR_FILENO, out.text + done, out.size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    _exit(sent ? statuses.signal : statuses.crash);
}

} // namespace

void report_fatal_signals(const std::string &file, fatal_statuses status)
{
    const std::string start = std::string(message_prefix) + one_line(shown(file)) + ": ";
    line_start_size = std::min(start.size(), sizeof line_start);
    std::memcpy(line_start, start.data(), line_start_size);
    statuses = status;
    // glibc writes its own word on a fatal error (a smashed stack, a corrupt
    // heap) to the terminal unless told to use standard error.
    setenv("LIBC_FATAL_STDERR_", "1", 1);
    stack_t alt{};
    if (sigaltstack(nullptr, &alt) == 0 && (alt.ss_flags & SS_DISABLE)) {
        alt.ss_sp = alt_stack;
        alt.ss_size = sizeof alt_stack;
        alt.ss_flags = 0;
        sigaltstack(&alt, nullptr);
    }
    struct sigaction sa{};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigfillset(&sa.sa_mask);
    for (int sig : fatal_signals) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
            sigaction(sig, &sa, nullptr);
    }
}

} // namespace hdfutil
