// Interposition of HDF4 functions in a test binary.
//
// The test executable defines functions with the names of the HDF4 calls
// that the library makes (faults.cpp). The binary is linked with exported
// symbols, so the library's calls bind to these definitions; each forwards to
// the real HDF4 function through dlsym(RTLD_NEXT) unless it has been armed to
// fail. Only calls made by libhdf_utils itself are counted and can be made
// to fail: the tests' own HDF4 calls, and HDF4's calls among its own
// functions, always go straight through.
#ifndef HDF_UTILS_TEST_FAULTS_H
#define HDF_UTILS_TEST_FAULTS_H

#include <functional>
#include <string>
#include <vector>

namespace faults {

// Forget every counter, trace, armed failure and hook.
void reset();

// Make the nth call of `function` (counted from now, 1-based) return
// `result` without reaching HDF4.
void arm(const std::string &function, int nth = 1, long result = -1);

// Make the nth library call of any interposed function (counted from now)
// return `result`.
void arm_call(int nth, long result = -1);

// Library calls of `function` since the last reset().
int calls(const std::string &function);

// Names of the library's HDF4 calls since the last reset(), in order.
std::vector<std::string> trace();

// One library call of an interposed function, as the sweep of
// test_sweep.cpp reads it back: the first argument when it is an integer
// (an identifier, mostly; 0 for a pointer), the result the caller saw, and
// whether that result was forced by an armed failure.
struct call {
    std::string function;
    long first_arg;
    long result;
    bool forced;
};

// The library's HDF4 calls since the last reset(), in order, with results.
std::vector<call> calls_made();

// The system calls by which the library makes a file durable and puts it
// in place (fsync, fdatasync, rename), made by libhdf_utils itself: kept
// apart from the HDF4 calls, whose numbering the sweep relies on.
// `target` is the path the descriptor leads to (fsync, fdatasync) or the
// name renamed (rename's first argument).
struct system_call {
    std::string function;
    std::string target;
    bool forced;
};
std::vector<system_call> system_calls();

// Make the nth library call of the system function `function` (counted
// from now, 1-based) fail with errno `error`, without reaching the system.
void arm_system(const std::string &function, int nth, int error);

// Run `hook` once, just before the library's next call of the HDF4
// function `function` goes on to HDF4 (to change the file system under
// it: a name swapped at the moment HDF4 opens it).
void before(const std::string &function, std::function<void()> hook);

// RAII: reset on entry and on exit, so a test cannot leak an armed fault.
struct scope {
    scope() { reset(); }
    ~scope() { reset(); }
};

} // namespace faults

#endif
