/*
 * Turns the texts of --start, --count and --stride into a checked slab, and steps through such a
 * slab for the code that reads or writes it. The options are bound first; after parsing, a request
 * splits each text into integers and tests them against the object's sizes in 64 bits before
 * narrowing them to int32. A strided slab is then broken into contiguous pieces, since the reads
 * behind it take no stride. The same index stepping serves those pieces and other walks over a
 * block.
 */
#include "slab_options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "command.h"
#include "files.h"
#include "status.h"

namespace hdfutil {

// CLI11 fills the string members during parsing, so this object must outlive it. An option that is
// not bound keeps its null pointer, which the other methods read as not given.
void slab_options::bind(CLI::App &sub, bool always_name_count, bool stride)
{
    start_given_ = sub.add_option("--start", start_, "first index in each dimension, e.g. 0,10");
    count_given_ = sub.add_option("--count", count_, "values in each dimension (default: to the end)");
    if (stride)
        stride_given_ = sub.add_option("--stride", stride_,
                                       "step between the indices read in each dimension, e.g. 10,10 (default 1)");
    always_name_count_ = always_name_count;
}

// Works out each dimension on its own after the list lengths are checked, filling in defaults for
// what was not given.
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
    const bool strided = stride_given_ != nullptr && stride_given_->count() > 0;
    std::vector<std::int64_t> stride = strided ? index_list("--stride", stride_) : std::vector<std::int64_t>(rank, 1);
    // Has to precede the loop below, which divides by the stride; the upper limit makes the later
    // cast to int32 exact.
    for (std::size_t i = 0; i < stride.size(); ++i)
        if (stride[i] == 0)
            throw usage_error("--stride " + shown(stride_) + ": item " + std::to_string(i + 1) +
                              " is 0; a stride is at least 1 (1 reads every index)");
        else if (stride[i] > INT32_MAX)
            throw usage_error("--stride " + shown(stride_) + ": item " + std::to_string(i + 1) + " (" +
                              std::to_string(stride[i]) + ") is too large");
    // The loop below indexes all the lists by dimension, so their lengths must agree with the rank
    // first. A count that was not given is still empty here and is filled in there.
    if (start.size() != rank || (counted && count.size() != rank) || stride.size() != rank)
        throw usage_error(of + " has rank " + std::to_string(rank) + ": --start and --count need " +
                          std::to_string(rank) + " numbers each" + (strided ? ", and so does --stride" : ""));
    slab s;
    std::int64_t values = 1;
    for (std::size_t i = 0; i < rank; ++i) {
        const std::int64_t dim = dims[i];
        // Rounds up so that a last partial step counts: size 100, start 5 and stride 10 give (95 +
        // 9) / 10 = 10 values, the last at index 95. A start past the end gives 0 and is refused
        // below.
        if (!counted)
            count.push_back(std::max<std::int64_t>(0, (dim - start[i] + stride[i] - 1) / stride[i]));
        // The last index read is start + (count - 1) x stride.
        const std::int64_t span = count[i] == 0 ? 0 : count[i] - 1;
        // The distance from the first index to the last one read.
        std::int64_t reach = 0;
        const bool overflow = __builtin_mul_overflow(span, stride[i], &reach);
        // The order matters: once start is known not to exceed the size, the differences cannot be
        // negative. With size 100, start 5 and stride 10, a count of 10 reaches 90, less than 95,
        // and fits; 11 reaches 100 and is refused. A start equal to the size is accepted with a
        // count of 0.
        if (start[i] > dim || count[i] > dim - start[i] || overflow || (count[i] > 0 && reach >= dim - start[i]))
            throw usage_error("--start " + std::to_string(start[i]) +
                              (counted || always_name_count_ ? " --count " + std::to_string(count[i]) : "") +
                              (strided ? " --stride " + std::to_string(stride[i]) : "") +
                              " lies beyond dimension " + std::to_string(i) + " (size " + std::to_string(dim) +
                              ") of " + of);
        if (__builtin_mul_overflow(values, count[i], &values))
            throw usage_error("--count asks for more than 2^63 values of " + of);
        // These casts lose nothing: start and count are at most the dimension's size, itself an
        // int32, and the stride was limited above.
        s.start.push_back(static_cast<int32>(start[i]));
        s.count.push_back(static_cast<int32>(count[i]));
        s.stride.push_back(static_cast<int32>(stride[i]));
    }
    return s;
}

std::vector<std::int64_t> index_list(const char *option, const std::string &text)
{
    std::vector<std::int64_t> out;
    for (std::size_t pos = 0;;) {
        // The end of the text closes the last item just as a comma does. A trailing comma
        // therefore leaves one more, empty item, and "1," is refused at item 2.
        std::size_t comma = std::min(text.find(',', pos), text.size());
        const std::string item = text.substr(pos, comma - pos);
        // Always throws, so each check below can assume that the earlier ones passed. Items are
        // numbered from 1.
        auto refuse = [&](const std::string &why) {
            throw usage_error(std::string(option) + " " + shown(text) + ": item " +
                              std::to_string(out.size() + 1) + " " + why);
        };
        std::int64_t v = 0;
        // from_chars takes no leading blank or plus sign, and stops at the first character it
        // cannot use: "1.5" ends at the point and is refused as not whole.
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

bool slab_options::given() const
{
    for (const CLI::Option *o : {start_given_, count_given_, stride_given_})
        if (o != nullptr && o->count() > 0)
            return true;
    return false;
}

bool slab::strided() const
{
    // An empty stride list also counts as contiguous.
    return std::any_of(stride.begin(), stride.end(), [](int32 s) { return s != 1; });
}

// For start {0,0}, stride {10,1}, pos {2,0} and edge {3,5}, the pieces begin at file indices
// {20,0}, {30,0} and {40,0}, each of sizes {1,5}, at offsets 0, 5 and 10.
void strided_pieces(const slab &s, const std::vector<int32> &pos, const std::vector<int32> &edge,
                    const std::function<void(const std::vector<int32> &, const std::vector<int32> &, std::size_t)> &each)
{
    const std::size_t rank = pos.size();
    if (!s.strided()) {
        each(pos, edge, 0);
        return;
    }
    // Dimensions 0 .. k - 1 are read an index at a time, k and after whole.
    std::size_t k = rank;
    // Only the trailing run of dimensions with stride 1 can be read whole; strides {1,4,1} give k
    // = 2.
    while (k > 0 && s.stride[k - 1] == 1)
        --k;
    std::size_t piece = 1;
    for (std::size_t i = k; i < rank; ++i)
        piece *= static_cast<std::size_t>(edge[i]);
    std::vector<int32> at(rank), n(edge), logical(pos);
    for (std::size_t i = 0; i < k; ++i)
        n[i] = 1;
    std::size_t offset = 0;
    do {
        // Maps the slab's own index to the file's: start 5, stride 10 and logical index 7 give 5 +
        // 2 x 10 = 25. Where the stride is 1 the two are the same.
        for (std::size_t i = 0; i < rank; ++i)
            at[i] = s.start[i] + (logical[i] - s.start[i]) * s.stride[i];
        each(at, n, offset);
        offset += piece;
    } while (next_index(logical, pos, edge, k));
}

// Counts like an odometer: with start {0,0} and count {2,3}, {0,2} goes to {1,0}, and {1,2} goes
// back to {0,0} and returns false. With dims 0 it returns false at once, so a do-while caller
// makes a single pass.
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
