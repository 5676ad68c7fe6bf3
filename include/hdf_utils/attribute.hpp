// Attributes of files and datasets as typed values.
#ifndef HDF_UTILS_ATTRIBUTE_HPP
#define HDF_UTILS_ATTRIBUTE_HPP

#include <hdf_utils/detail/h4_sd.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/types.hpp>

#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <string>
#include <variant>
#include <vector>

namespace hdf_utils {

// Text (DFNT_CHAR8) as the stored bytes, every other type as its values.
using attribute_value =
    std::variant<std::string, std::vector<std::int8_t>, std::vector<std::uint8_t>,
                 std::vector<std::int16_t>, std::vector<std::uint16_t>,
                 std::vector<std::int32_t>, std::vector<std::uint32_t>,
                 std::vector<std::int64_t>, std::vector<std::uint64_t>,
                 std::vector<float>, std::vector<double>>;

// One attribute as read_attribute fills it: count is in values, not bytes, and number_type decides
// which alternative of value is held.
struct attribute {
    std::string name;
    int32 index = -1;
    int32 number_type = 0;
    int32 count = 0;
    attribute_value value;

    // The text of a DFNT_CHAR8 attribute, without the NUL padding that many
    // producers count into it; nullopt for a numeric attribute.
    std::optional<std::string> text() const
    {
        // Only trailing NULs go: "ab\0c\0\0" has its last other byte at 3, so four bytes are kept,
        // the inner NUL among them. Text that is all NULs gives an empty string, not nullopt.
        if (auto s = std::get_if<std::string>(&value)) {
            std::size_t end = s->find_last_not_of('\0');
            return s->substr(0, end == std::string::npos ? 0 : end + 1);
        }
        return std::nullopt;
    }
};

namespace detail {

template <class T> attribute_value as_values(const void *data, int32 count)
{
    std::vector<T> v(static_cast<std::size_t>(count));
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (count > 0)
        std::memcpy(v.data(), data, v.size() * sizeof(T));
    return v;
}

inline attribute_value decode(int32 number_type, const void *data, int32 count)
{
    // This empty string stays when visit_element finds no element type, so text() then returns an
    // empty string; number_type tells such a value from real text.
    attribute_value out = std::string(); // a type HDF4 can store but we cannot show
    visit_element(number_type, [&](auto e) {
        using T = typename decltype(e)::type;
        // char is a type distinct from std::int8_t, so text and 8-bit integers take different
        // branches.
        if constexpr (std::is_same_v<T, char>)
            out = std::string(static_cast<const char *>(data), count > 0 ? count : 0);
        else
            out = as_values<T>(data, count);
    });
    return out;
}

// One attribute of `owner` (file or dataset) by index.
inline attribute read_attribute(int32 owner, int32 index, const std::string &where)
{
    hdfu_attr_info info;
    if (hdfu_attr_getinfo(owner, index, &info) != 0)
        throw error(on_file("cannot describe attribute " + std::to_string(index), where), hdf_fail);
    attribute a;
    a.index = index;
    a.name = info.name;
    a.number_type = info.number_type;
    a.count = info.count;
    // Sized in bytes: 3 values of 4 bytes need 12. A count of zero leaves the buffer empty, and
    // the read below is skipped.
    std::vector<char> buf(static_cast<std::size_t>(a.count > 0 ? a.count : 0) *
                          static_cast<std::size_t>(info.value_size));
    if (!buf.empty() && hdfu_attr_read(owner, index, buf.data(), buf.size()) != 0)
        throw error(on_file("cannot read attribute " + detail::quoted(a.name), where), hdf_fail);
    a.value = decode(a.number_type, buf.data(), a.count);
    return a;
}

// Element i of the result has index i. One unreadable attribute throws, and the whole list is
// lost.
inline std::vector<attribute> read_attributes(int32 owner, int32 n, const std::string &where)
{
    std::vector<attribute> out;
    out.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int32 i = 0; i < n; ++i)
        out.push_back(read_attribute(owner, i, where));
    return out;
}

// An absent name is an ordinary result, nullopt; an attribute that is found but cannot be read
// throws from read_attribute.
inline std::optional<attribute> find_attribute(int32 owner, const std::string &name,
                                               const std::string &where)
{
    int32 index = h4_sd_findattr(owner, name);
    if (index == hdf_fail)
        return std::nullopt;
    return read_attribute(owner, index, where);
}

} // namespace detail

} // namespace hdf_utils

#endif
