# FindHDF4
# --------
# Finds the HDF4 multi-file SD library (mfhdf) and its base library (df/hdf).
#
# Accepted layouts, in this order:
#   * HDF4's own CMake package (hdf4-config.cmake), when one is installed;
#   * Debian's "alt" build, libmfhdfalt + libdfalt (package libhdf4-alt-dev),
#     whose netCDF-compatible names are renamed so it can sit beside netCDF;
#   * the plain build, libmfhdf + libdf;
#   * HDF4 4.3/4.4 naming, libmfhdf + libhdf.
# Headers may sit under include/, include/hdf or include/hdf4. Set HDF4_ROOT
# to point at an HDF4 tree of your own.
#
# Result: the imported target HDF4::HDF4, HDF4_FOUND, HDF4_VERSION,
# HDF4_INCLUDE_DIRS, HDF4_LIBRARIES.

include(FindPackageHandleStandardArgs)

set(_hdf4_fail_message
    "HDF4 was not found. On Debian or Ubuntu install it with: apt-get install libhdf4-alt-dev (or set HDF4_ROOT to an HDF4 installation)")

if(NOT TARGET HDF4::HDF4)
  # HDF4's own package exports hdf4::mfhdf-shared (4.2) or hdf4::mfhdf_shared
  # and friends (4.3+); prefer the shared flavour so HDF4 stays a dynamic
  # dependency.
  find_package(hdf4 CONFIG QUIET NAMES hdf4 HDF4 HINTS ${HDF4_ROOT})
  if(hdf4_FOUND OR HDF4_FOUND)
    foreach(_t hdf4::mfhdf-shared hdf4::mfhdf_shared hdf4::mfhdf mfhdf-shared mfhdf_shared)
      if(TARGET ${_t})
        set(_hdf4_config_target ${_t})
        break()
      endif()
    endforeach()
  endif()

  if(_hdf4_config_target)
    add_library(HDF4::HDF4 INTERFACE IMPORTED)
    target_link_libraries(HDF4::HDF4 INTERFACE ${_hdf4_config_target})
    get_target_property(HDF4_INCLUDE_DIR ${_hdf4_config_target} INTERFACE_INCLUDE_DIRECTORIES)
    set(HDF4_LIBRARIES ${_hdf4_config_target})
    set(HDF4_MFHDF_LIBRARY ${_hdf4_config_target})
    set(HDF4_DF_LIBRARY ${_hdf4_config_target})
    if(DEFINED HDF4_VERSION_STRING)
      set(HDF4_VERSION ${HDF4_VERSION_STRING})
    elseif(DEFINED hdf4_VERSION)
      set(HDF4_VERSION ${hdf4_VERSION})
    endif()
  else()
    find_path(HDF4_INCLUDE_DIR mfhdf.h
      HINTS ${HDF4_ROOT} ENV HDF4_ROOT
      PATH_SUFFIXES include/hdf include/hdf4 include hdf hdf4)

    # mfhdf and df must come from the same build: pair the names. A tree
    # given by HDF4_ROOT is searched on its own first, so that another
    # layout installed on the system cannot win over it.
    set(_hdf4_passes default)
    if(HDF4_ROOT OR DEFINED ENV{HDF4_ROOT})
      set(_hdf4_passes root default)
    endif()
    foreach(_pass ${_hdf4_passes})
      if(_pass STREQUAL "root")
        set(_hdf4_where HINTS ${HDF4_ROOT} $ENV{HDF4_ROOT} PATH_SUFFIXES lib lib64 NO_DEFAULT_PATH)
      else()
        set(_hdf4_where PATH_SUFFIXES lib lib64)
      endif()
      foreach(_pair "mfhdfalt;dfalt" "mfhdf;df" "mfhdf;hdf")
        list(GET _pair 0 _mf)
        list(GET _pair 1 _df)
        find_library(_hdf4_mf NAMES ${_mf} ${_hdf4_where} NO_CACHE)
        find_library(_hdf4_df NAMES ${_df} ${_hdf4_where} NO_CACHE)
        if(_hdf4_mf AND _hdf4_df)
          set(HDF4_MFHDF_LIBRARY ${_hdf4_mf} CACHE FILEPATH "HDF4 multi-file SD library")
          set(HDF4_DF_LIBRARY ${_hdf4_df} CACHE FILEPATH "HDF4 base library")
          break()
        endif()
        unset(_hdf4_mf)
        unset(_hdf4_df)
      endforeach()
      if(HDF4_MFHDF_LIBRARY)
        break()
      endif()
    endforeach()

    if(HDF4_INCLUDE_DIR)
      foreach(_h hfile.h h4config.h hdf.h)
        if(EXISTS "${HDF4_INCLUDE_DIR}/${_h}")
          file(STRINGS "${HDF4_INCLUDE_DIR}/${_h}" _hdf4_ver REGEX "^#define[ \t]+LIBVER_(MAJOR|MINOR|RELEASE)[ \t]+[0-9]+")
          if(_hdf4_ver)
            foreach(_part MAJOR MINOR RELEASE)
              string(REGEX REPLACE ".*LIBVER_${_part}[ \t]+([0-9]+).*" "\\1" _hdf4_${_part} "${_hdf4_ver}")
            endforeach()
            set(HDF4_VERSION "${_hdf4_MAJOR}.${_hdf4_MINOR}.${_hdf4_RELEASE}")
            break()
          endif()
        endif()
      endforeach()
    endif()
  endif()
endif()

find_package_handle_standard_args(HDF4
  REQUIRED_VARS HDF4_MFHDF_LIBRARY HDF4_DF_LIBRARY HDF4_INCLUDE_DIR
  VERSION_VAR HDF4_VERSION
  REASON_FAILURE_MESSAGE "${_hdf4_fail_message}")

if(HDF4_FOUND AND NOT TARGET HDF4::HDF4)
  set(HDF4_INCLUDE_DIRS ${HDF4_INCLUDE_DIR})
  set(HDF4_LIBRARIES ${HDF4_MFHDF_LIBRARY} ${HDF4_DF_LIBRARY})
  add_library(HDF4::HDF4 INTERFACE IMPORTED)
  set_target_properties(HDF4::HDF4 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${HDF4_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${HDF4_LIBRARIES}")
  # A static HDF4 brings its own needs for the JPEG and zlib libraries.
  if(HDF4_DF_LIBRARY MATCHES "\\.a$")
    find_package(JPEG REQUIRED)
    find_package(ZLIB REQUIRED)
    set_property(TARGET HDF4::HDF4 APPEND PROPERTY INTERFACE_LINK_LIBRARIES JPEG::JPEG ZLIB::ZLIB)
  endif()
endif()

mark_as_advanced(HDF4_INCLUDE_DIR HDF4_MFHDF_LIBRARY HDF4_DF_LIBRARY)
