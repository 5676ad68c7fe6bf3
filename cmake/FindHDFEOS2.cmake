# FindHDFEOS2
# -----------
# Finds HDF-EOS2 (swaths, grids and points over HDF4) and GCTP, the
# projection library its grids convert coordinates with.
#
# Accepted layouts:
#   * Debian's libhdfeos-dev and libgctp-dev: HdfEosDef.h under
#     include/<multiarch>/hdf (or include/hdf), libhdfeos and libgctp under
#     lib/<multiarch> (or lib). Debian's hdf-eos4.pc is not used: it names a
#     library (-lhdf4) and an include folder that do not exist.
#   * HDF-EOS2's own installation: include/HdfEosDef.h, lib/libhdfeos.a and
#     lib/libGctp.a.
# A shared libhdfeos brings GCTP along itself; a static one (all that some
# builds ship) needs GCTP's library after it on the link line, and HDF4 and
# libm after that: the imported target links them in that order.
# HdfEosDef.h uses HDF4's types without including HDF4: a source includes
# <mfhdf.h> before it. HDF-EOS2 is built on HDF4, so find HDF4 first; set
# HDFEOS2_ROOT to point at an HDF-EOS2 tree of your own.
#
# Result: the imported target HDFEOS2::HDFEOS2, HDFEOS2_FOUND,
# HDFEOS2_VERSION, HDFEOS2_INCLUDE_DIR, HDFEOS2_LIBRARY, HDFEOS2_GCTP_LIBRARY
# (empty when a shared libhdfeos needs none on the link line).

include(FindPackageHandleStandardArgs)

set(_hdfeos2_fail_message
    "HDF-EOS2 was not found. On Debian or Ubuntu install it with: apt-get install libhdfeos-dev libgctp-dev (or set HDFEOS2_ROOT to an HDF-EOS2 installation)")

if(NOT TARGET HDFEOS2::HDFEOS2)
  set(_hdfeos2_arch "")
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(_hdfeos2_arch ${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  set(_hdfeos2_inc_suffixes include/${_hdfeos2_arch}/hdf include/hdf include/hdfeos include hdf)
  set(_hdfeos2_lib_suffixes lib/${_hdfeos2_arch} lib lib64)

  # A tree given by HDFEOS2_ROOT is searched on its own first, so that the
  # system's HDF-EOS2 cannot win over it.
  set(_hdfeos2_passes default)
  if(HDFEOS2_ROOT OR DEFINED ENV{HDFEOS2_ROOT})
    set(_hdfeos2_passes root default)
  endif()
  foreach(_pass ${_hdfeos2_passes})
    if(_pass STREQUAL "root")
      set(_hdfeos2_where HINTS ${HDFEOS2_ROOT} $ENV{HDFEOS2_ROOT} NO_DEFAULT_PATH)
    else()
      set(_hdfeos2_where "")
    endif()
    if(NOT HDFEOS2_INCLUDE_DIR)
      find_path(HDFEOS2_INCLUDE_DIR HdfEosDef.h ${_hdfeos2_where} PATH_SUFFIXES ${_hdfeos2_inc_suffixes})
    endif()
    if(NOT HDFEOS2_LIBRARY)
      find_library(HDFEOS2_LIBRARY NAMES hdfeos ${_hdfeos2_where} PATH_SUFFIXES ${_hdfeos2_lib_suffixes})
    endif()
    if(NOT HDFEOS2_GCTP_LIBRARY)
      # HDF-EOS2's own build names it Gctp, Debian gctp.
      find_library(HDFEOS2_GCTP_LIBRARY NAMES Gctp gctp ${_hdfeos2_where} PATH_SUFFIXES ${_hdfeos2_lib_suffixes})
    endif()
  endforeach()

  if(HDFEOS2_INCLUDE_DIR AND EXISTS "${HDFEOS2_INCLUDE_DIR}/HDFEOSVersion.h")
    file(STRINGS "${HDFEOS2_INCLUDE_DIR}/HDFEOSVersion.h" _hdfeos2_ver REGEX "HDFEOS Version: [0-9]+\\.[0-9]+")
    if(_hdfeos2_ver)
      list(GET _hdfeos2_ver 0 _hdfeos2_ver)
      string(REGEX REPLACE ".*HDFEOS Version: ([0-9]+\\.[0-9]+).*" "\\1" HDFEOS2_VERSION "${_hdfeos2_ver}")
    endif()
  endif()

  # Only a static libhdfeos needs GCTP named: a shared one carries it.
  set(_hdfeos2_static FALSE)
  if(HDFEOS2_LIBRARY MATCHES "\\.a$")
    set(_hdfeos2_static TRUE)
  endif()
  set(_hdfeos2_required HDFEOS2_LIBRARY HDFEOS2_INCLUDE_DIR)
  if(_hdfeos2_static)
    list(APPEND _hdfeos2_required HDFEOS2_GCTP_LIBRARY)
  endif()
endif()

find_package_handle_standard_args(HDFEOS2
  REQUIRED_VARS ${_hdfeos2_required}
  VERSION_VAR HDFEOS2_VERSION
  REASON_FAILURE_MESSAGE "${_hdfeos2_fail_message}")

if(HDFEOS2_FOUND AND NOT TARGET HDFEOS2::HDFEOS2)
  if(NOT TARGET HDF4::HDF4)
    find_package(HDF4 REQUIRED)
  endif()
  add_library(HDFEOS2::HDFEOS2 INTERFACE IMPORTED)
  set(_hdfeos2_link ${HDFEOS2_LIBRARY})
  if(_hdfeos2_static)
    list(APPEND _hdfeos2_link ${HDFEOS2_GCTP_LIBRARY})
  else()
    set(HDFEOS2_GCTP_LIBRARY "")
  endif()
  list(APPEND _hdfeos2_link HDF4::HDF4 m)
  set_target_properties(HDFEOS2::HDFEOS2 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${HDFEOS2_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${_hdfeos2_link}")
endif()

mark_as_advanced(HDFEOS2_INCLUDE_DIR HDFEOS2_LIBRARY HDFEOS2_GCTP_LIBRARY)
