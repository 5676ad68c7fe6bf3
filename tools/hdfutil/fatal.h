// The one line a fatal signal leaves: HDF4 can crash inside its own code on
// a damaged file, and no caller can catch that; what the reader of standard
// error can still be told is which file, which signal and where it struck.
#ifndef HDFUTIL_FATAL_H
#define HDFUTIL_FATAL_H

#include <string>

namespace hdfutil {

// How the process ended when a fatal signal struck, for the exit status.
struct fatal_statuses {
    int crash;  // a fault of the process's own (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
    int signal; // one of those signals sent by another process
};

// From here on, SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT write one line
// on standard error and end the process with one of `status`:
//   hdfutil: FILE: HDF4 crashed while reading (SIGSEGV)
//   hdfutil: FILE: hdfutil crashed while reading (SIGSEGV in its own code; ...)
//   hdfutil: FILE: reading was ended by SIGSEGV, sent by process 1234
// The place is the innermost frame that lies in HDF4, HDF-EOS2 or hdfutil's
// own code. A signal already taken by someone else (a sanitizer) is left
// alone. Costs a few system calls, nothing while no signal comes.
void report_fatal_signals(const std::string &file, fatal_statuses status);

} // namespace hdfutil

#endif
