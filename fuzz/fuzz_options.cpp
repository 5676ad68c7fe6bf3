// The option texts hdfutil reads itself: --start and --count (dump, geo),
// png's --slice and --range, and the batch's -j, --timeout and --shard.
// Input: one byte choosing the option (and, for --slice, the dataset's
// rank and dimensions in the bytes after it), then the text. A refusal is
// a usage_error; what is accepted is checked against what the text says.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command.h"
#include "slab_options.h"
#include "status.h"
#include "parsers.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool digits(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<std::string> split(const std::string &text, char at)
{
    std::vector<std::string> items;
    for (std::size_t pos = 0;;) {
        const std::size_t end = std::min(text.find(at, pos), text.size());
        items.push_back(text.substr(pos, end - pos));
        if (end == text.size())
            return items;
        pos = end + 1;
    }
}

// The value of a run of digits, leading zeros and all, or -1 past 9 digits.
long value_of(const std::string &s)
{
    const std::size_t first = std::min(s.find_first_not_of('0'), s.size() - 1);
    return s.size() - first > 9 ? -1 : std::stol(s.substr(first));
}

void index_list(const std::string &text)
{
    const std::vector<std::int64_t> got = hdfutil::index_list("--start", text);
    const std::vector<std::string> items = split(text, ',');
    check(got.size() == items.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // "-0" is 0 too.
        const std::string item = items[i][0] == '-' ? items[i].substr(1) : items[i];
        check(digits(item) && got[i] >= 0 && (item == items[i] || got[i] == 0));
        if (value_of(item) >= 0)
            check(got[i] == value_of(item));
    }
}

#ifdef HDFUTIL_HAVE_PNG
void slice(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return;
    const std::size_t rank = 2 + data[0] % 5;
    if (size < 1 + rank)
        return;
    const std::vector<int32> dims(data + 1, data + 1 + rank);
    const std::string text(reinterpret_cast<const char *>(data + 1 + rank), size - 1 - rank);
    const std::vector<int32> index = hdfutil::png_slice(dims, text);
    check(index.size() == rank);
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < rank; ++i) {
        if (index[i] == -1)
            ++drawn;
        else
            check(index[i] >= 0 && index[i] < dims[i]);
    }
    check(drawn == 2);
}

void range(const std::string &text, bool log)
{
    const auto [lo, hi] = hdfutil::png_range(text, log);
    check(std::isfinite(lo) && std::isfinite(hi) && lo < hi && (!log || lo > 0));
}
#endif

// Three lines: -j, --timeout, --shard (an empty line: not given).
void batch(const std::string &text)
{
    std::vector<std::string> lines = split(text, '\n');
    lines.resize(3);
    hdfutil::batch_options o;
    o.jobs = lines[0];
    o.timeout = lines[1];
    o.shard = lines[2];
    const hdfutil::batch_numbers n = hdfutil::checked_numbers(o);
    check(n.jobs >= 1 && n.jobs <= 1024);
    check(std::isfinite(n.timeout) && n.timeout >= 0 && (o.timeout.empty() ? n.timeout == 0 : n.timeout > 0));
    check(n.shard_k >= 1 && n.shard_k <= n.shard_n);
    if (!o.jobs.empty()) {
        check(digits(o.jobs));
        check(long(n.jobs) == value_of(o.jobs));
    }
    if (!o.shard.empty()) {
        const std::vector<std::string> kn = split(o.shard, '/');
        check(kn.size() == 2 && digits(kn[0]) && digits(kn[1]));
        // A shard of a billion parts or more is as good as any bigger one.
        if (value_of(kn[0]) >= 0 && value_of(kn[1]) >= 0 && value_of(kn[1]) < 1000000000)
            check(long(n.shard_k) == value_of(kn[0]) && long(n.shard_n) == value_of(kn[1]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    try {
        switch (data[0] % 5) {
        case 0: index_list(text); break;
#ifdef HDFUTIL_HAVE_PNG
        case 1: slice(data + 1, size - 1); break;
        case 2: range(text, false); break;
        case 3: range(text, true); break;
#endif
        case 4: batch(text); break;
        default: break;
        }
    } catch (const hdfutil::usage_error &) {
        // refused, as the command line would be
    }
    return 0;
}
