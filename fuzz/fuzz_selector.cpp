// The selectors a person names objects with: #N, VGROUP/.../NAME through a
// Vgroup hierarchy (cycles, repeats and HDF4's own Vgroups included), and
// png's --image NAME, #N, image#N, raster8#N. No file: the hierarchy and
// the images are built from the input. Input: the selector, a NUL, then
// the objects, two bytes for each Vgroup (flags and members, name) and one
// per member, or one per image.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <hdf_utils.hpp>

#include "command.h"
#include "status.h"
#include "parsers.h"

namespace {

namespace hu = hdf_utils;

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Names likely to meet the selector's parts.
const char *const names[] = {"", "Grid", "Data Fields", "Temperature", "a/b", "#1", "image#0", "Grid"};
constexpr std::size_t name_count = sizeof names / sizeof names[0];
// A dataset of ref R is named names[R % name_count].
std::string dataset_name(int32 ref) { return names[std::size_t(ref) % name_count]; }

void vgroup_path(const std::string &given, const std::uint8_t *p, std::size_t n)
{
    std::vector<hu::vgroup_info> all;
    while (n >= 2 && all.size() < 16) {
        hu::vgroup_info v;
        v.index = int32(all.size());
        v.ref = int32(p[0] & 15) + 1;
        v.internal = (p[0] & 16) != 0;
        v.name = names[p[1] % name_count];
        std::size_t members = p[0] >> 5; // up to 7
        p += 2;
        n -= 2;
        for (; members > 0 && n > 0; --members, ++p, --n)
            v.members.push_back({(*p & 128) ? DFTAG_VG : DFTAG_NDG, int32(*p & 15) + 1});
        all.push_back(std::move(v));
    }
    const hu::detail::vgroup_walk walk(-1, all);
    const std::vector<hu::object_ref> found =
        walk.resolve(given, [](const hu::object_ref &m, const std::string &name) {
            return m.kind() == hu::object_kind::dataset && dataset_name(m.ref) == name;
        });
    const std::vector<std::string> parts = hu::detail::path_parts(given);
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i)
        joined += (i == 0 ? "" : "/") + parts[i];
    check(joined == given);
    if (parts.size() < 2)
        check(found.empty());
    for (const hu::object_ref &m : found)
        check(m.kind() == hu::object_kind::dataset && dataset_name(m.ref) == parts.back());
}

void index_text(const std::string &given)
{
    const auto n = hu::detail::index_of_text(given);
    if (!n)
        return;
    check(*n >= 0 && given[0] == '#');
    const std::string digits = given.substr(1);
    check(std::stoll(digits) == *n);
}

#ifdef HDFUTIL_HAVE_PNG
void image(const std::string &given, const std::uint8_t *p, std::size_t n)
{
    std::vector<hu::image_info> images;
    std::vector<hu::raster8_info> rasters;
    for (std::size_t i = 0; i < n && i < 16; ++i) {
        if (p[i] & 128) {
            hu::raster8_info r;
            r.index = int32(rasters.size());
            rasters.push_back(r);
        } else {
            hu::image_info im;
            im.index = int32(p[i] & 7);
            im.name = names[(p[i] >> 3) % name_count];
            images.push_back(im);
        }
    }
    try {
        const hdfutil::image_choice c = hdfutil::png_image_choice(given, images, rasters);
        check((c.image >= 0) != (c.raster >= 0));
        // The number after '#', as digits only ("#06" is #6).
        const std::size_t hash = given.find('#');
        std::string number = hash == std::string::npos ? "" : given.substr(hash + 1);
        const bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
        if (digits)
            number.erase(0, std::min(number.find_first_not_of('0'), number.size() - 1));
        const long n = digits && number.size() < 10 ? std::stol(number) : -1;
        if (c.image >= 0)
            check(images[std::size_t(c.image)].name == given || images[std::size_t(c.image)].index == n);
        else
            check(c.raster < int(rasters.size()) && c.raster == n);
    } catch (const hu::error &e) {
        check(e.not_found());
    } catch (const hdfutil::usage_error &) {
    }
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::size_t nul = std::min(text.find('\0'), text.size());
    const std::string given = text.substr(0, nul);
    const std::uint8_t *rest = data + std::min(nul + 1, size);
    const std::size_t left = size - std::min(nul + 1, size);
    index_text(given);
    vgroup_path(given, rest, left);
#ifdef HDFUTIL_HAVE_PNG
    image(given, rest, left);
#endif
    return 0;
}
