// One move-only owner of an HDF4 identifier, behind every RAII type.
#ifndef HDF_UTILS_OWNED_ID_HPP
#define HDF_UTILS_OWNED_ID_HPP

#include <hdf_utils/error.hpp>

#include <utility>

namespace hdf_utils {

namespace detail {

// An HDF4 identifier with exactly one owner, ended by End when the owner
// goes: movable, not copyable; a moved-from holder keeps hdf_fail and ends
// nothing. Every RAII owner below is built on it.
template <auto End> class owned_id {
public:
    owned_id() = default;
    explicit owned_id(int32 id) noexcept : id_(id) {}
    ~owned_id() { reset(); }
    owned_id(const owned_id &) = delete;
    owned_id &operator=(const owned_id &) = delete;
    owned_id(owned_id &&o) noexcept : id_(o.release()) {}
    owned_id &operator=(owned_id &&o) noexcept
    {
        if (this != &o) {
            reset();
            id_ = o.release();
        }
        return *this;
    }
    // Takes over a fresh identifier (hdf_fail included), ending the old one.
    owned_id &operator=(int32 id) noexcept
    {
        reset();
        id_ = id;
        return *this;
    }

    operator int32() const noexcept { return id_; }
    int32 release() noexcept { return std::exchange(id_, hdf_fail); }
    void reset() noexcept
    {
        if (id_ != hdf_fail)
            End(release()); // silent: the owners' close() reports instead
    }

private:
    int32 id_ = hdf_fail;
};

} // namespace detail

} // namespace hdf_utils

#endif
