// The CPUs this process may run on: a container's or a job's share
// (sched_getaffinity), which hardware_concurrency does not see. The reader's
// and the converter's threads are sized by it.
#ifndef HDF_UTILS_USABLE_CPUS_H
#define HDF_UTILS_USABLE_CPUS_H

#include <sched.h>

#include <algorithm>
#include <thread>

namespace hdfu {

inline unsigned usable_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace hdfu

#endif
