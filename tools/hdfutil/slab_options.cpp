#include "slab_options.h"

#include <algorithm>
#include <charconv>

#include "command.h"
#include "files.h"
#include "status.h"

namespace hdfutil {

void slab_options::bind(CLI::App &sub, bool always_name_count)
{
    start_given_ = sub.add_option("--start", start_, "first index in each dimension, e.g. 0,10");
    count_given_ = sub.add_option("--count", count_, "values in each dimension (default: to the end)");
    always_name_count_ = always_name_count;
}

slab slab_options::request(const std::vector<int32> &dims, const std::string &of) const
{
    const std::size_t rank = dims.size();
    const bool counted = count_given_ != nullptr && count_given_->count() > 0;
    std::vector<std::int64_t> start = start_given_ != nullptr && start_given_->count() > 0
                                          ? index_list("--start", start_)
                                          : std::vector<std::int64_t>(rank, 0);
    std::vector<std::int64_t> count;
    if (counted)
        count = index_list("--count", count_);
    if (start.size() != rank || (counted && count.size() != rank))
        throw usage_error(of + " has rank " + std::to_string(rank) + ": --start and --count need " +
                          std::to_string(rank) + " numbers each");
    slab s;
    std::int64_t values = 1;
    for (std::size_t i = 0; i < rank; ++i) {
        const std::int64_t dim = dims[i];
        if (!counted)
            count.push_back(std::max<std::int64_t>(0, dim - start[i]));
        if (start[i] > dim || count[i] > dim - start[i])
            throw usage_error("--start " + std::to_string(start[i]) +
                              (counted || always_name_count_ ? " --count " + std::to_string(count[i]) : "") +
                              " lies beyond dimension " + std::to_string(i) + " (size " + std::to_string(dim) +
                              ") of " + of);
        if (__builtin_mul_overflow(values, count[i], &values))
            throw usage_error("--count asks for more than 2^63 values of " + of);
        s.start.push_back(static_cast<int32>(start[i]));
        s.count.push_back(static_cast<int32>(count[i]));
    }
    return s;
}

std::vector<std::int64_t> index_list(const char *option, const std::string &text)
{
    std::vector<std::int64_t> out;
    for (std::size_t pos = 0;;) {
        std::size_t comma = std::min(text.find(',', pos), text.size());
        const std::string item = text.substr(pos, comma - pos);
        auto refuse = [&](const std::string &why) {
            throw usage_error(std::string(option) + " " + shown(text) + ": item " +
                              std::to_string(out.size() + 1) + " " + why);
        };
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
        if (item.empty())
            refuse("is empty");
        if (ec == std::errc::result_out_of_range)
            refuse("(" + item + ") is too large");
        if (ec != std::errc() || end != item.data() + item.size())
            refuse("(" + item + ") is not a whole number");
        if (v < 0)
            refuse("(" + item + ") is negative");
        out.push_back(v);
        if (comma == text.size())
            return out;
        pos = comma + 1;
    }
}

bool next_index(std::vector<int32> &pos, const std::vector<int32> &start, const std::vector<int32> &count,
                std::size_t dims)
{
    for (std::size_t i = dims; i-- > 0;) {
        if (++pos[i] < start[i] + count[i])
            return true;
        pos[i] = start[i];
    }
    return false;
}

} // namespace hdfutil
