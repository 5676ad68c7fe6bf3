// png's options that choose what is drawn: --slice, --bits and --range.
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "png_parts.h"
#include "parsers.h"

namespace hdfutil::drawing {

// An empty list gives "[]".
std::string dims_text(const std::vector<int32> &dims)
{
    std::string s;
    for (int32 d : dims)
        s += (s.empty() ? "" : ", ") + std::to_string(d);
    return "[" + s + "]";
}

// The drawn dimensions and slice indices: --slice gives an index for each
// further dimension (of the two largest drawn, the later ones among equal
// sizes), or an entry per dimension with ':' for the two drawn.
void choose_slice(field &g, const std::optional<std::string> &slice, const std::string &where)
{
    // The rank must be at least 2: the default choice below reads order[0] and order[1] unchecked.
    const int rank = int(g.dims.size());
    g.index.assign(g.dims.size(), 0);
    std::vector<std::string> items;
    // An empty --slice counts as none. Empty items are kept, so "1,,2" gives three and the middle
    // one is refused below as not an index; min() turns npos into the text's size, which ends the
    // loop after the last item.
    if (slice && !slice->empty())
        for (std::size_t pos = 0;;) {
            const std::size_t comma = std::min(slice->find(',', pos), slice->size());
            items.push_back(slice->substr(pos, comma - pos));
            if (comma == slice->size())
                break;
            pos = comma + 1;
        }
    // Only an item that is exactly ":" counts; " :" is left to fail as an index.
    const auto colons = std::count(items.begin(), items.end(), ":");
    std::vector<int> drawn;
    if (colons > 0) {
        if (colons != 2 || int(items.size()) != rank)
            throw usage_error("--slice " + shown(*slice) + ": with ':' it names every dimension of " + where +
                              " (rank " + std::to_string(rank) + "), ':' for exactly the two drawn");
        for (int i = 0; i < rank; ++i)
            if (items[std::size_t(i)] == ":")
                drawn.push_back(i);
    } else {
        std::vector<int> order(g.dims.size());
        for (int i = 0; i < rank; ++i)
            order[std::size_t(i)] = i;
        // Largest size first, the later dimension first among equals: sizes 10, 10, 10 give the
        // order 2, 1, 0.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return g.dims[std::size_t(a)] > g.dims[std::size_t(b)] ||
                   (g.dims[std::size_t(a)] == g.dims[std::size_t(b)] && a > b);
        });
        // Back to the dataset's order, so that rows come before columns: sizes 135, 3, 203 sort as
        // 2, 0, 1 and draw dimensions 0 and 2.
        drawn = {std::min(order[0], order[1]), std::max(order[0], order[1])};
        // No items at all is allowed, and each further dimension then takes index 0.
        if (!items.empty() && int(items.size()) != rank - 2) {
            std::string further;
            for (int i = 0; i < rank; ++i)
                if (i != drawn[0] && i != drawn[1])
                    further += (further.empty() ? "" : ", ") + std::to_string(i) + " (size " +
                               std::to_string(g.dims[std::size_t(i)]) + ")";
            const std::string given = slice ? "--slice " + shown(*slice) + ": " : "";
            throw usage_error(given + where + " has dimensions " + dims_text(g.dims) +
                              (rank == 2 ? ": it is drawn whole and takes no --slice"
                               : rank == 3
                                   ? ": --slice takes one index, for dimension " + further
                                   : ": --slice takes " + std::to_string(rank - 2) +
                                         " indexes, for dimensions " + further));
        }
    }
    g.row_dim = drawn[0];
    g.col_dim = drawn[1];
    // Walks the items beside the dimensions. With ':' the drawn dimensions have items too, which
    // must be stepped over: ":,5,:" gives dimension 1 the 5. Without it the items are the further
    // dimensions' alone. The counts checked above keep items[item] in range.
    std::size_t item = 0;
    for (int i = 0; i < rank; ++i) {
        if (i == g.row_dim || i == g.col_dim) {
            g.index[std::size_t(i)] = -1;
            if (colons > 0)
                ++item;
            continue;
        }
        const std::string &text = items.empty() ? std::string("0") : items[item++];
        char *end = nullptr;
        // strtol sets errno on overflow but never clears it.
        errno = 0;
        // An empty item leaves `end` null, so the test below has to ask for text.empty() before it
        // reads *end.
        const long v = text.empty() ? -1 : std::strtol(text.c_str(), &end, 10);
        // strtol would take leading blanks and a sign (" -1").
        if (text.empty() || *end != '\0' || errno != 0 || text[0] < '0' || text[0] > '9')
            throw usage_error("--slice " + shown(*slice) + ": " + shown(text) + " is not an index");
        // The first character is a digit, so v is not negative, and below the size it fits an
        // int32. A dimension of size 0 refuses even the default index 0.
        if (v >= g.dims[std::size_t(i)])
            throw usage_error("--slice index " + text + " is beyond dimension " + std::to_string(i) + " (size " +
                              std::to_string(g.dims[std::size_t(i)]) + ") of " + where);
        g.index[std::size_t(i)] = static_cast<int32>(v);
    }
}

// The -1 of a drawn dimension becomes ':', so {-1, 5, -1} gives ":,5,:", a form choose_slice
// accepts for the same dataset.
std::string slice_text(const field &g)
{
    std::string s;
    for (int32 i : g.index)
        s += (s.empty() ? "" : ",") + (i < 0 ? std::string(":") : std::to_string(i));
    return s;
}

json slice_json(const field &g)
{
    json a = json::array();
    for (int32 i : g.index)
        a.push_back(i < 0 ? json(nullptr) : json(i));
    return a;
}

// --bits N or N-M: bit N, or bits N to M, of a stored integer.
void choose_bits(field &g, const std::string &text, int32 number_type, const std::string &where)
{
    const int32 type = hu::detail::base_type(number_type);
    if (type == DFNT_FLOAT32 || type == DFNT_FLOAT64)
        throw usage_error("--bits " + shown(text) + ": " + where + " holds " + hu::type_name(number_type) +
                          " values, which have no bit fields to draw");
    // A 2-byte type has 16 bits, so bits 0 to 15 can be asked for; bit_field() uses the same
    // number to cut off the sign extension.
    g.stored_bits = 8 * hdf_sizeof(number_type);
    const std::size_t dash = text.find('-');
    auto bit = [&](const std::string &item) {
        // At most two characters, all digits, so std::stoi cannot throw or overflow.
        if (item.empty() || item.size() > 2 || item.find_first_not_of("0123456789") != std::string::npos)
            throw usage_error("--bits " + shown(text) + ": give a bit, as 0, or bits, as 2-3");
        const int b = std::stoi(item);
        if (b >= g.stored_bits)
            throw usage_error("--bits " + shown(text) + ": " + where + " holds " + hu::type_name(number_type) +
                              " values, whose bits are 0 to " + std::to_string(g.stored_bits - 1));
        return b;
    };
    // Without a dash substr takes the whole text. "2-" fails on its empty second item and "1-2-3"
    // on the second item "2-3".
    const int low = bit(text.substr(0, dash));
    const int high = dash == std::string::npos ? low : bit(text.substr(dash + 1));
    if (high < low)
        throw usage_error("--bits " + shown(text) + ": the first bit comes first, as 2-3");
    g.bit_low = low;
    // At least 1, as a count of 0 means the values themselves are drawn. "2-3" gives bit_low 2 and
    // bit_count 2, so a stored 13 (binary 1101) is drawn as 3.
    g.bit_count = high - low + 1;
}

// Writes one number for a single bit, else the form choose_bits reads; bit_count must already be
// set.
std::string bits_text(const field &g)
{
    const int high = g.bit_low + g.bit_count - 1;
    return std::to_string(g.bit_low) + (high > g.bit_low ? "-" + std::to_string(high) : std::string());
}

// --range LO,HI: two finite numbers, LO below HI (and above 0 on a log scale).
std::pair<double, double> fixed_range(const std::string &text, bool log)
{
    const std::size_t comma = text.find(',');
    auto number = [&](const std::string &item) {
        char *end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        // The empty item needs its own test, since strtod stops at its end as if all were read.
        // isfinite refuses "inf", "nan" and an overflow such as 1e999, all of which strtod
        // accepts.
        if (item.empty() || *end != '\0' || !std::isfinite(v))
            throw usage_error("--range " + shown(text) + ": " + shown(item) + " is not a finite number (give LO,HI)");
        return v;
    };
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos)
        throw usage_error("--range " + shown(text) + ": give two numbers, LO,HI");
    const double lo = number(text.substr(0, comma)), hi = number(text.substr(comma + 1));
    if (!(lo < hi))
        throw usage_error("--range " + shown(text) + ": LO must be less than HI");
    // Testing LO is enough, as HI is already known to be greater.
    if (log && lo <= 0)
        throw usage_error("--range " + shown(text) + ": a log scale needs LO above 0");
    // The numbers go back as given, not as log10, even with `log` set.
    return {lo, hi};
}

} // namespace hdfutil::drawing

namespace hdfutil {

// ---- the parsers alone (parsers.h) ----------------------------------------------

std::pair<double, double> png_range(const std::string &text, bool log) { return drawing::fixed_range(text, log); }

// A field with only its dims set is enough for choose_slice. Sizes 3, 203, 135 without a slice
// give {0, -1, -1}.
std::vector<int32> png_slice(const std::vector<int32> &dims, const std::optional<std::string> &slice)
{
    drawing::field g;
    g.dims = dims;
    drawing::choose_slice(g, slice, "the dataset");
    return g.index;
}

} // namespace hdfutil
