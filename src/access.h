// Scope guard for dataset accesses that a routine selects or creates itself.
#ifndef HDF_UTILS_ACCESS_H
#define HDF_UTILS_ACCESS_H

#include <mfhdf.h>

namespace hdfu {

// Ends the access silently when the scope is left, unless release() handed
// it on. A routine that must report the end (its success path) releases the
// identifier and ends it through sd_endaccess; every other path ends it here,
// so no access outlives the call and no second report is printed.
class access_guard {
public:
    explicit access_guard(int32 id) : id_(id) {}
    ~access_guard()
    {
        if (id_ != FAIL)
            SDendaccess(id_);
    }
    access_guard(const access_guard &) = delete;
    access_guard &operator=(const access_guard &) = delete;

    int32 get() const { return id_; }
    int32 release()
    {
        int32 id = id_;
        id_ = FAIL;
        return id;
    }

private:
    int32 id_;
};

} // namespace hdfu

#endif
