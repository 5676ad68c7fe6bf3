// The ODL walk of `hdfutil meta` over a joined metadata text: every OBJECT
// with its value (meta --list) and the value of the first object named
// (meta OBJECT). Input: the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hdf_utils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (const hdf_utils::odl_object &o : hdf_utils::odl_objects(text)) {
        auto v = hdf_utils::odl_value(text, o.name);
        if (v.has_value() != o.value.has_value())
            __builtin_trap(); // the first object of a name is the one listed first
        break;
    }
    return 0;
}
