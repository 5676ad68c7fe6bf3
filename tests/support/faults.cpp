/*
 * Stands between the library under test and HDF4, HDF-EOS2 and three system calls, so that a test
 * can count the library's calls, log them and make chosen ones fail. Wrappers with the real
 * functions' names pass their return address to intercept() or intercept_system(), which lets
 * other callers through uncounted and compares each library call's number with the armed failures.
 * A call that is not forced goes on to the real function found by dlsym(RTLD_NEXT), and returned()
 * then writes its result into the log for HDF4-type calls. A test arms first, runs the library,
 * then reads the logs; arming counts from the calls already made, and reset() clears counters and
 * failures together. One mutex guards the shared state.
 */
#include "faults.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>

#include "hdf_utils.h"

namespace faults {
namespace {

// One pending failure of an HDF4 or HDF-EOS2 call. nth is an absolute call number since the last
// reset(), not a distance from the moment of arming; arm() and arm_call() do that conversion.
struct armed_fault {
    std::string function; // empty: any function, by global call number
    int nth;
    long result;
};

// The same for a system call, except that the wrapper returns -1 and error goes to errno. There is
// no form for any function here: the name must match.
struct armed_system {
    std::string function;
    int nth;
    int error;
};

// System calls have their own counters, log and armed list, so an fsync never shifts the numbers
// that arm_call() relies on. trace and made grow together, one entry for each counted call, and a
// call's slot is its index in made.
struct state {
    std::mutex lock;
    std::map<std::string, int> system_counts;
    std::vector<system_call> system_made;
    std::vector<armed_system> system_armed;
    std::map<std::string, std::function<void()>> hooks;
    std::map<std::string, int> counts;
    std::vector<std::string> trace;
    std::vector<call> made;
    std::vector<armed_fault> armed;
    std::map<std::string, int> counts_at_arm;
    int total = 0;
};

// A function-local static is built on first use, so a wrapper that runs during the static
// initialisation of another object still finds it constructed.
state &st()
{
    static state s;
    return s;
}

// True when `ret` (a return address) lies inside libhdf_utils, or inside
// libhdf_utils_eos when the program has loaded it.
bool from_library(void *ret)
{
    // dladdr on a function known to live in libhdf_utils gives the address at which that library
    // is loaded. That address identifies the library in the comparison below, and it is looked up
    // only once.
    static void *lib_base = [] {
        Dl_info info{};
        dladdr(reinterpret_cast<void *>(&hdf_typename), &info);
        return info.dli_fbase;
    }();
    // The component is looked up by symbol name, so this code needs no link-time reference to it.
    // The answer is kept from the first call on, so the component must already be loaded when the
    // first wrapper runs, or its calls count as foreign.
    static void *eos_base = [] {
        Dl_info info{};
        void *routine = dlsym(RTLD_DEFAULT, "hdfu_eos_describe");
        return routine != nullptr && dladdr(routine, &info) != 0 ? info.dli_fbase : nullptr;
    }();
    Dl_info info{};
    // eos_base is null when the component is absent; testing it first keeps a null base from ever
    // counting as a match.
    return dladdr(ret, &info) != 0 && (info.dli_fbase == lib_base || (eos_base && info.dli_fbase == eos_base));
}

} // namespace

// Armed entries hold absolute call numbers, so they must go together with the counters: a failure
// left at number 5 with its counter back at 0 would hit an unrelated later call.
void reset()
{
    std::lock_guard<std::mutex> g(st().lock);
    st().counts.clear();
    st().trace.clear();
    st().made.clear();
    st().armed.clear();
    st().total = 0;
    st().system_counts.clear();
    st().system_made.clear();
    st().system_armed.clear();
    st().hooks.clear();
}

// Returns a copy, made while the lock is still held, so the caller can walk it while the library
// goes on adding calls.
std::vector<system_call> system_calls()
{
    std::lock_guard<std::mutex> g(st().lock);
    return st().system_made;
}

void arm_system(const std::string &function, int nth, int error)
{
    std::lock_guard<std::mutex> g(st().lock);
    // The current count turns the relative nth into an absolute number: after 2 renames, nth 1 is
    // stored as 3. An nth below 1 names a number already passed and never fires.
    st().system_armed.push_back({function, st().system_counts[function] + nth, error});
}

void before(const std::string &function, std::function<void()> hook)
{
    std::lock_guard<std::mutex> g(st().lock);
    // Each function has one place for a hook, so a second before() for the same function replaces
    // a hook that has not yet run.
    st().hooks[function] = std::move(hook);
}

// The path a descriptor leads to, as the system names it.
std::string path_of(int fd)
{
    // "/proc/self/fd/" is 14 characters and an int takes at most 11 more, so 64 is ample.
    char link[64], target[PATH_MAX] = "";
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // descriptor that cannot be resolved gives an empty path, not an error.
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Called by the system-call interposers: records a library call and says
// whether it must fail, with which errno.
bool intercept_system(const char *function, void *ret, const std::string &target, int *error)
{
    // Calls from outside the library leave before the lock and the counters, so a test's own fsync
    // does not use up an armed number.
    if (!from_library(ret))
        return false;
    std::lock_guard<std::mutex> g(st().lock);
    const int n = ++st().system_counts[function];
    // Logged before the armed list is searched, so a call that is made to fail appears in
    // system_calls() as well.
    st().system_made.push_back({function, target, false});
    for (auto it = st().system_armed.begin(); it != st().system_armed.end(); ++it)
        if (it->function == function && it->nth == n) {
            *error = it->error;
            // back() is still this call's entry, because the lock has been held since it was
            // added.
            st().system_made.back().forced = true;
            // A failure fires once. erase() invalidates the iterator, which is why the function
            // returns straight away instead of continuing the loop.
            st().system_armed.erase(it);
            return true;
        }
    return false;
}

void arm(const std::string &function, int nth, long result)
{
    std::lock_guard<std::mutex> g(st().lock);
    // After 3 calls of SDselect, arm("SDselect", 2) stores 5, and the second call from now is the
    // one that fails. Several failures can be pending at once, for the same function or for
    // different ones.
    st().armed.push_back({function, st().counts[function] + nth, result});
}

void arm_call(int nth, long result)
{
    std::lock_guard<std::mutex> g(st().lock);
    // The empty name makes intercept() compare nth with the total over all functions: with 40
    // calls made, nth 1 is stored as 41, whichever function that call turns out to be.
    st().armed.push_back({std::string(), st().total + nth, result});
}

int calls(const std::string &function)
{
    std::lock_guard<std::mutex> g(st().lock);
    // find() is used so that asking about a function that was never called adds no entry to the
    // map.
    auto it = st().counts.find(function);
    return it == st().counts.end() ? 0 : it->second;
}

std::vector<std::string> trace()
{
    std::lock_guard<std::mutex> g(st().lock);
    return st().trace;
}

std::vector<call> calls_made()
{
    std::lock_guard<std::mutex> g(st().lock);
    return st().made;
}

// Called by every interposer: counts a library call and says whether it
// must fail, and with which result. `*slot` receives the call's place in
// calls_made() (-1 for a call not made by the library), for returned().
bool intercept(const char *function, void *ret, long first_arg, long *result, long *slot)
{
    *slot = -1;
    // HDF4 calling its own functions has a return address inside HDF4, so it stops here. The slot
    // stays -1, which later tells returned() to record nothing.
    if (!from_library(ret))
        return false;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(st().lock);
        auto found = st().hooks.find(function);
        if (found != st().hooks.end()) {
            // The hook is moved out and erased before it runs, so it fires once even if it leads
            // to another call of the same function.
            hook = std::move(found->second);
            st().hooks.erase(found);
        }
    }
    // Runs with the lock released: the mutex is not recursive, and a hook that called reset(),
    // arm() or the library would otherwise deadlock. It runs even when this call is then forced to
    // fail, and before the call is numbered, so library calls made inside the hook get the lower
    // numbers.
    if (hook)
        hook();
    std::lock_guard<std::mutex> g(st().lock);
    // Both counters go up before the comparison, which makes the numbers 1-based.
    int n = ++st().counts[function];
    int total = ++st().total;
    st().trace.emplace_back(function);
    *slot = static_cast<long>(st().made.size());
    // The result is 0 until returned() fills it in, so a log read while the call is still running
    // shows 0 for it.
    st().made.push_back({function, first_arg, 0, false});
    for (auto it = st().armed.begin(); it != st().armed.end(); ++it) {
        // If this is call 12 overall and the third VSread, it matches an entry with no name and
        // nth 12, or one for VSread with nth 3. If both are pending, the one armed first wins and
        // the other never fires, since its number has passed.
        bool hit = it->function.empty() ? it->nth == total : (it->function == function && it->nth == n);
        if (hit) {
            *result = it->result;
            // Stored here because the wrapper returns a forced result without calling returned().
            st().made.back().result = it->result;
            st().made.back().forced = true;
            st().armed.erase(it);
            return true;
        }
    }
    return false;
}

// Records the result that a forwarded library call returned.
void returned(long slot, long result)
{
    if (slot < 0)
        return;
    std::lock_guard<std::mutex> g(st().lock);
    // A reset() made while the call was running empties the log; the bound keeps the old slot from
    // writing past its end.
    if (static_cast<std::size_t>(slot) < st().made.size())
        st().made[static_cast<std::size_t>(slot)].result = result;
}

// Ends that release what they end even when they report a failure: the
// calls after them (Hclose after Vend, SWclose after SWdetach) cannot
// release a file that still holds what they were to end, and ending it
// once the routine has returned comes too late.
bool ends_anyway(const char *function)
{
    // For these the wrapper still calls the real function, drops its result and returns the forced
    // one. Functions left out, such as SDend and Hclose, do not reach HDF4 when forced to fail, so
    // what they were to close stays open. A new wrapper for a function that releases something
    // needs a decision on which group it belongs to.
    static const char *const names[] = {"Vdetach", "VSdetach", "Vfinish", "SWdetach", "SWclose",
                                        "GDdetach", "GDclose",  "PTdetach", "PTclose"};
    for (const char *n : names)
        if (std::strcmp(n, function) == 0)
            return true;
    return false;
}

// Takes the wrapper's whole argument list and keeps only the first, for the call log.
template <class T, class... Rest>
long first_arg_of(T first, Rest...)
{
    // if constexpr is needed because the cast to long would not compile for a pointer. An
    // enumeration is not an integral type either, so it is logged as 0.
    if constexpr (std::is_integral_v<T>)
        return static_cast<long>(first);
    else
        return 0;
}

} // namespace faults

// The system calls of publishing. fsync and fdatasync are declared without
// an exception specification, rename with one (glibc's __THROW).
extern "C" int fsync(int fd)
{
    // RTLD_NEXT starts the search after this binary, so it finds the system's function and not
    // this wrapper, which would call itself forever. The lookup is done once.
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    int error = 0;
    // The return address must be taken here, in the wrapper itself: inside intercept_system() it
    // would point into this binary and no call would count as the library's.
    if (faults::intercept_system("fsync", __builtin_return_address(0), faults::path_of(fd), &error)) {
        // Set last, after the bookkeeping, whose own calls could change errno.
        errno = error;
        return -1;
    }
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    int error = 0;
    if (faults::intercept_system("fdatasync", __builtin_return_address(0), faults::path_of(fd), &error)) {
        errno = error;
        return -1;
    }
    return real(fd);
}

extern "C" int rename(const char *from, const char *to) noexcept
{
    static auto real = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(RTLD_NEXT, "rename"));
    int error = 0;
    // Only the source name is recorded, as it was passed; unlike a descriptor, it is not resolved
    // to a full path.
    if (faults::intercept_system("rename", __builtin_return_address(0), from, &error)) {
        errno = error;
        return -1;
    }
    return real(from, to);
}

// One definition per HDF4 function the library calls.
#define INTERPOSE(ret, name, params, args)                                                    \
    extern "C" ret name params                                                                \
    {                                                                                         \
        using fn_t = ret(*) params;                                                           \
        static fn_t real = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, #name));                   \
        long forced = 0;                                                                      \
        long slot = -1;                                                                       \
        if (faults::intercept(#name, __builtin_return_address(0), faults::first_arg_of args,  \
                              &forced, &slot)) {                                              \
            if (faults::ends_anyway(#name))                                                   \
                real args;                                                                    \
            return static_cast<ret>(forced);                                                  \
        }                                                                                     \
        ret result = real args;                                                               \
        faults::returned(slot, static_cast<long>(result));                                    \
        return result;                                                                        \
    }

// Each line repeats the function's declaration, which has to agree with the HDF4 header, then the
// bare argument names. That second list serves both the real call and first_arg_of, so its order
// must follow the parameters: SDselect logs its fid, SDstart logs 0 because its first argument is
// a path. A library call to a function without a line here is neither counted nor able to fail.
INTERPOSE(int32, SDcreate, (int32 fid, const char *name, int32 nt, int32 rank, int32 *dims), (fid, name, nt, rank, dims))
INTERPOSE(int32, SDselect, (int32 fid, int32 idx), (fid, idx))
INTERPOSE(int32, SDnametoindex, (int32 fid, const char *name), (fid, name))
INTERPOSE(intn, SDgetinfo, (int32 id, char *name, int32 *rank, int32 *dims, int32 *nt, int32 *nattr), (id, name, rank, dims, nt, nattr))
INTERPOSE(intn, SDreaddata, (int32 id, int32 *start, int32 *stride, int32 *edge, void *data), (id, start, stride, edge, data))
INTERPOSE(intn, SDwritedata, (int32 id, int32 *start, int32 *stride, int32 *edge, void *data), (id, start, stride, edge, data))
INTERPOSE(intn, SDsetattr, (int32 id, const char *name, int32 nt, int32 count, const void *data), (id, name, nt, count, data))
INTERPOSE(int32, SDfindattr, (int32 id, const char *name), (id, name))
INTERPOSE(intn, SDattrinfo, (int32 id, int32 idx, char *name, int32 *nt, int32 *count), (id, idx, name, nt, count))
INTERPOSE(intn, SDreadattr, (int32 id, int32 idx, void *buf), (id, idx, buf))
INTERPOSE(int32, SDgetdimid, (int32 id, intn number), (id, number))
INTERPOSE(intn, SDsetdimname, (int32 id, const char *name), (id, name))
INTERPOSE(intn, SDsetblocksize, (int32 id, int32 size), (id, size))
INTERPOSE(int32, SDidtoref, (int32 id), (id))
INTERPOSE(intn, SDendaccess, (int32 id), (id))
INTERPOSE(intn, SDend, (int32 id), (id))
INTERPOSE(int32, SDstart, (const char *path, int32 mode), (path, mode))
INTERPOSE(intn, SDfileinfo, (int32 id, int32 *nds, int32 *natts), (id, nds, natts))
INTERPOSE(intn, SDgetfilename, (int32 id, char *name), (id, name))
INTERPOSE(intn, Hfind, (int32 f, uint16 tag, uint16 ref, uint16 *ftag, uint16 *fref, int32 *off, int32 *len, intn dir), (f, tag, ref, ftag, fref, off, len, dir))
INTERPOSE(int32, Vattach, (int32 f, int32 ref, const char *access), (f, ref, access))
INTERPOSE(int32, Vaddtagref, (int32 vg, int32 tag, int32 ref), (vg, tag, ref))
INTERPOSE(int32, VSfind, (int32 f, const char *name), (f, name))
INTERPOSE(int32, VSattach, (int32 f, int32 ref, const char *access), (f, ref, access))
INTERPOSE(intn, VSsetfields, (int32 vs, const char *fields), (vs, fields))
INTERPOSE(int32, VSseek, (int32 vs, int32 pos), (vs, pos))
INTERPOSE(int32, VSread, (int32 vs, uint8 buf[], int32 n, int32 interlace), (vs, buf, n, interlace))
INTERPOSE(int32, Hopen, (const char *path, intn access, int16 ndds), (path, access, ndds))
INTERPOSE(intn, Hclose, (int32 f), (f))
INTERPOSE(int32, DFANgetfdslen, (int32 f, intn isfirst), (f, isfirst))
INTERPOSE(int32, DFANgetfds, (int32 f, char *desc, int32 maxlen, intn isfirst), (f, desc, maxlen, isfirst))
INTERPOSE(intn, SDsetfillmode, (int32 id, intn mode), (id, mode))
INTERPOSE(intn, SDsetfillvalue, (int32 id, void *val), (id, val))
INTERPOSE(intn, SDsetcal, (int32 id, float64 cal, float64 cale, float64 ioff, float64 ioffe, int32 nt), (id, cal, cale, ioff, ioffe, nt))
INTERPOSE(intn, SDsetchunk, (int32 id, HDF_CHUNK_DEF def, int32 flags), (id, def, flags))
INTERPOSE(intn, SDsetcompress, (int32 id, comp_coder_t type, comp_info *info), (id, type, info))
INTERPOSE(intn, SDsetnbitdataset, (int32 id, intn start, intn len, intn sign, intn one), (id, start, len, sign, one))
INTERPOSE(intn, HCget_config_info, (comp_coder_t coder, uint32 *info), (coder, info))
INTERPOSE(int, DFKNTsize, (int32 nt), (nt))
INTERPOSE(intn, SDgetchunkinfo, (int32 id, HDF_CHUNK_DEF *def, int32 *flags), (id, def, flags))
INTERPOSE(intn, SDcheckempty, (int32 id, intn *empty), (id, empty))
INTERPOSE(intn, SDgetcomptype, (int32 id, comp_coder_t *type), (id, type))
INTERPOSE(intn, SDgetcompinfo, (int32 id, comp_coder_t *type, comp_info *info), (id, type, info))
INTERPOSE(intn, SDgetdatainfo, (int32 id, int32 *coord, uintn start, uintn count, int32 *offsets, int32 *lengths),
          (id, coord, start, count, offsets, lengths))

// The HDF4 and HDF-EOS2 calls of the HDF-EOS2 component.
INTERPOSE(int32, Vgetid, (int32 f, int32 ref), (f, ref))
INTERPOSE(intn, Vgetnamelen, (int32 vg, uint16 *len), (vg, len))
INTERPOSE(int32, Vgetname, (int32 vg, char *name), (vg, name))
INTERPOSE(intn, Vgetclassnamelen, (int32 vg, uint16 *len), (vg, len))
INTERPOSE(int32, Vgetclass, (int32 vg, char *name), (vg, name))
INTERPOSE(int32, Vntagrefs, (int32 vg), (vg))
INTERPOSE(int32, Vgettagrefs, (int32 vg, int32 *tags, int32 *refs, int32 n), (vg, tags, refs, n))
INTERPOSE(int32, Vdetach, (int32 vg), (vg))
INTERPOSE(int32, VSgetname, (int32 vs, char *name), (vs, name))
INTERPOSE(int32, VSdetach, (int32 vs), (vs))
// Vstart and Vend are HDF4 macros for these two.
INTERPOSE(intn, Vinitialize, (int32 f), (f))
INTERPOSE(intn, Vfinish, (int32 f), (f))
INTERPOSE(int32, SDreftoindex, (int32 sd, int32 ref), (sd, ref))
INTERPOSE(intn, SDgetfillvalue, (int32 id, void *val), (id, val))

#if defined(HDF_UTILS_TEST_EOS)
// HdfEosDef.h uses HDF4's types without including HDF4 itself.
#include <HdfEosDef.h>

INTERPOSE(int32, SWinqswath, (const char *f, char *list, int32 *size), (f, list, size))
INTERPOSE(int32, SWopen, (const char *f, intn access), (f, access))
INTERPOSE(int32, SWattach, (int32 f, const char *name), (f, name))
INTERPOSE(intn, SWdetach, (int32 sw), (sw))
INTERPOSE(intn, SWclose, (int32 f), (f))
INTERPOSE(int32, SWinqdims, (int32 sw, char *names, int32 sizes[]), (sw, names, sizes))
INTERPOSE(int32, SWinqmaps, (int32 sw, char *names, int32 offs[], int32 incs[]), (sw, names, offs, incs))
INTERPOSE(int32, SWinqidxmaps, (int32 sw, char *names, int32 sizes[]), (sw, names, sizes))
INTERPOSE(int32, SWdiminfo, (int32 sw, const char *dim), (sw, dim))
INTERPOSE(int32, SWidxmapinfo, (int32 sw, const char *g, const char *d, int32 index[]), (sw, g, d, index))
INTERPOSE(int32, SWinqgeofields, (int32 sw, char *names, int32 ranks[], int32 types[]), (sw, names, ranks, types))
INTERPOSE(int32, SWinqdatafields, (int32 sw, char *names, int32 ranks[], int32 types[]), (sw, names, ranks, types))
INTERPOSE(intn, SWfieldinfo, (int32 sw, const char *f, int32 *rank, int32 dims[], int32 *type, char *list), (sw, f, rank, dims, type, list))
INTERPOSE(intn, SWgetfillvalue, (int32 sw, const char *f, VOIDP v), (sw, f, v))
INTERPOSE(intn, SWreadfield, (int32 sw, const char *f, int32 start[], int32 stride[], int32 edge[], VOIDP v), (sw, f, start, stride, edge, v))
INTERPOSE(int32, GDinqgrid, (char *f, char *list, int32 *size), (f, list, size))
INTERPOSE(int32, GDopen, (char *f, intn access), (f, access))
INTERPOSE(int32, GDattach, (int32 f, char *name), (f, name))
INTERPOSE(intn, GDdetach, (int32 gd), (gd))
INTERPOSE(intn, GDclose, (int32 f), (f))
INTERPOSE(intn, GDgridinfo, (int32 gd, int32 *x, int32 *y, float64 ul[], float64 lr[]), (gd, x, y, ul, lr))
INTERPOSE(intn, GDprojinfo, (int32 gd, int32 *code, int32 *zone, int32 *sphere, float64 p[]), (gd, code, zone, sphere, p))
INTERPOSE(intn, GDorigininfo, (int32 gd, int32 *o), (gd, o))
INTERPOSE(intn, GDpixreginfo, (int32 gd, int32 *r), (gd, r))
INTERPOSE(int32, GDinqdims, (int32 gd, char *names, int32 sizes[]), (gd, names, sizes))
INTERPOSE(int32, GDinqfields, (int32 gd, char *names, int32 ranks[], int32 types[]), (gd, names, ranks, types))
INTERPOSE(intn, GDfieldinfo, (int32 gd, const char *f, int32 *rank, int32 dims[], int32 *type, char *list), (gd, f, rank, dims, type, list))
INTERPOSE(intn, GDgetfillvalue, (int32 gd, char *f, VOIDP v), (gd, f, v))
INTERPOSE(intn, GDreadfield, (int32 gd, const char *f, int32 start[], int32 stride[], int32 edge[], VOIDP v), (gd, f, start, stride, edge, v))
INTERPOSE(intn, GDij2ll, (int32 code, int32 zone, float64 p[], int32 sphere, int32 x, int32 y, float64 ul[], float64 lr[], int32 n, int32 row[], int32 col[], float64 lon[], float64 lat[], int32 reg, int32 origin), (code, zone, p, sphere, x, y, ul, lr, n, row, col, lon, lat, reg, origin))
INTERPOSE(int32, PTinqpoint, (char *f, char *list, int32 *size), (f, list, size))
INTERPOSE(int32, PTopen, (char *f, intn access), (f, access))
INTERPOSE(int32, PTattach, (int32 f, char *name), (f, name))
INTERPOSE(intn, PTdetach, (int32 pt), (pt))
INTERPOSE(intn, PTclose, (int32 f), (f))
INTERPOSE(int32, PTnlevels, (int32 pt), (pt))
INTERPOSE(intn, PTgetlevelname, (int32 pt, int32 level, char *name, int32 *size), (pt, level, name, size))
INTERPOSE(int32, PTnrecs, (int32 pt, int32 level), (pt, level))
INTERPOSE(int32, PTnfields, (int32 pt, int32 level, int32 *size), (pt, level, size))
INTERPOSE(int32, PTlevelinfo, (int32 pt, int32 level, char *list, int32 types[], int32 orders[]), (pt, level, list, types, orders))
#endif
