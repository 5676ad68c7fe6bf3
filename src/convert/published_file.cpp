/*
 * Forwards each call to a whole_file held behind impl_ and rethrows the library's error as
 * std::runtime_error, so callers need none of the library's headers to catch it.
 */
#include "published_file.h"

#include <hdf_utils/whole_file.hpp>

#include <stdexcept>

namespace hdf_utils::convert_detail {

struct published_file::impl {
    explicit impl(const std::string &path) : file(path) {}
    whole_file file;
};

published_file::published_file(const std::string &path)
{
    try {
        impl_ = std::make_unique<impl>(path);
    } catch (const error &e) {
        throw std::runtime_error(e.what());
    }
}

// Defaulted here because unique_ptr needs the complete impl to delete it.
published_file::~published_file() = default;

int published_file::fd() const { return impl_->file.fd(); }

void published_file::commit()
{
    try {
        impl_->file.commit();
    } catch (const error &e) {
        throw std::runtime_error(e.what());
    }
}

} // namespace hdf_utils::convert_detail
