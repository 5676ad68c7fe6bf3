// Vdata tables written with raw HDF4 for the tests that read them back.
#ifndef HDF_UTILS_TEST_VDATA_H
#define HDF_UTILS_TEST_VDATA_H

#include <vector>

#include <mfhdf.h>

namespace support {

// One field of a Vdata: its name, HDF4 number type and order (values of
// that type in each record).
struct vdata_field {
    const char *name;
    int32 type;
    int32 order = 1;
};

// Attaches a new Vdata `name` (of class `vclass` unless it is null) in
// `file`, opened with Hopen and Vstart, defines `fields` in their order and
// writes `records` records from `data`: each record the fields' values one
// after another, packed as VSwrite takes them in full interlace. Returns the
// Vdata still attached, for attributes or its ref, to be ended with
// VSdetach; a step that fails is a test failure and gives HDF4's FAIL.
int32 write_vdata(int32 file, const char *name, const std::vector<vdata_field> &fields,
                  const void *data, int32 records, const char *vclass = nullptr);

} // namespace support

#endif
