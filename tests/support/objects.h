// Files holding every kind of HDF4 object, written with HDF4 itself, for
// the tests of the whole-file inventory (C++ layer and hdfutil alike).
#ifndef HDF_UTILS_TEST_OBJECTS_H
#define HDF_UTILS_TEST_OBJECTS_H

#include <string>

namespace support {

// What write_objects_file puts in the file. Names a test checks against.
//
// SD datasets, in file order:
//   0 "temp"        float32 [2,3] contiguous, written 0..5, labelled and described
//   1 "chunky"      int16 [4,6] chunked 2x3, deflate 6, written
//   2 "packed"      int32 [10] contiguous deflate 9, written
//   3 "never"       float64 [5] fill -1, never written
//   4 "series"      int32 [unlimited, 2], dims "time","x", 3 records written
//   5 "time"        the coordinate variable of "series" (SDsetdimscale)
//   6 "Temperature" float32 [2] in Vgroup NPGrid/Data Fields, values 1, 2
//   7 "Temperature" float32 [2] in Vgroup SPGrid, values 3, 4
// Vgroups: "Outer" (class "Top") > "NPGrid" (class "GRID") > "Data Fields"
//   (class "GRID Vgroup") > {Temperature #6, LevelWritten #0};
//   "SPGrid" (class "GRID") > {Temperature #7, LevelWritten #1}.
// Vdata (besides HDF4's own): "LevelWritten" twice (field Level int32,
//   1 record: 10 and 20), "table" (class "Table"; fields id int16, xy
//   float32 x2, label char8 x4; 3 records; attribute origin = "test" and
//   attribute units = "m" on field xy; labelled), "loner" in no Vgroup,
//   "ext" whose records live in the external file ext.dat beside the file
//   (kept unless remove_external).
// GR images: "gr_rgb" uint8 4x3, 3 components, pixel interlace, with a
//   256-entry RGB palette and an attribute; "gr_comp" int16 5x2, one
//   component, deflate 5.
// One 8-bit raster image (DFR8) 6x4 with a palette, RLE-compressed.
// Annotations: file labels "file label one", "file label two"; file
//   description "the file's description"; a label and a description on
//   "temp", a label on "table", a description on Vgroup "NPGrid".
void write_objects_file(const std::string &path, bool remove_external = true);

// A file of `vdata` Vdata (one int32 field, 4 records) and no SD dataset.
void write_vdata_only_file(const std::string &path, int vdata);

} // namespace support

#endif
