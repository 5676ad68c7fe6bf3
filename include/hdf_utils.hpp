// hdf_utils.hpp: a C++17 layer over the C interface in hdf_utils.h.
//
// Owners close what they opened when they go out of scope (SDend,
// SDendaccess, Vdetach, VSdetach, Vend/Hclose); they move but never copy.
// Every failure is thrown as hdf_utils::error, which carries a one-line
// message naming what failed and on which file, and the status the library
// or HDF4 returned. The layer is header-only and compiled with the caller's
// own settings; nothing here crosses into the C library as C++. Each topic
// has a header of its own under hdf_utils/; this one includes them all.
#ifndef HDF_UTILS_HPP
#define HDF_UTILS_HPP

#include <hdf_utils/error.hpp>
#include <hdf_utils/owned_id.hpp>
#include <hdf_utils/types.hpp>
#include <hdf_utils/attribute.hpp>
#include <hdf_utils/calibration.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/odl.hpp>
#include <hdf_utils/odl_tree.hpp>
#include <hdf_utils/sd_file.hpp>
#include <hdf_utils/row_appender.hpp>
#include <hdf_utils/vdata.hpp>
#include <hdf_utils/file.hpp>
#include <hdf_utils/storage.hpp>
#include <hdf_utils/byte_ranges.hpp>
#include <hdf_utils/objects.hpp>
#include <hdf_utils/images.hpp>
#include <hdf_utils/annotations.hpp>
#include <hdf_utils/catalog.hpp>
#include <hdf_utils/print.hpp>
#include <hdf_utils/whole_file.hpp>

#endif // HDF_UTILS_HPP
