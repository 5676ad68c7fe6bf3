/*
 * Creates a Vdata, defines its fields and writes its records in one call, reporting a failure to
 * GoogleTest as well as to the caller.
 */
#include "vdata.h"

#include <gtest/gtest.h>

#include <string>

namespace support {

int32 write_vdata(int32 file, const char *name, const std::vector<vdata_field> &fields,
                  const void *data, int32 records, const char *vclass)
{
    // GoogleTest defines FAIL as a macro of its own.
    constexpr int32 fail = -1;
    int32 vs = VSattach(file, -1, "w");
    if (vs == fail) {
        ADD_FAILURE() << "VSattach for Vdata " << name;
        return fail;
    }
    std::string names;
    bool ok = VSsetname(vs, name) != fail && (vclass == nullptr || VSsetclass(vs, vclass) != fail);
    // After a failure ok skips the remaining HDF4 calls, yet names keeps growing so the message
    // lists all fields.
    for (const vdata_field &f : fields) {
        ok = ok && VSfdefine(vs, f.name, f.type, f.order) != fail;
        names += (names.empty() ? "" : ",") + std::string(f.name);
    }
    ok = ok && VSsetfields(vs, names.c_str()) != fail;
    // VSwrite returns the records written, so a short count fails too.
    ok = ok && VSwrite(vs, static_cast<const uint8 *>(data), records, FULL_INTERLACE) == records;
    if (!ok) {
        ADD_FAILURE() << "Vdata " << name << " (" << names << ") not written";
        VSdetach(vs);
        return fail;
    }
    return vs;
}

} // namespace support
