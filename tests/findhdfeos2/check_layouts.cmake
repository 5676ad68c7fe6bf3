# Builds fake HDF-EOS2 trees from the real headers and libraries, one per
# layout the find module accepts, and checks that each is found under
# HDFEOS2_ROOT and links a program that reaches GCTP; then checks the
# message when nothing is found.
file(REMOVE_RECURSE ${WORK_DIR})

function(link_all from_dir pattern to_dir)
  file(MAKE_DIRECTORY ${to_dir})
  file(GLOB files ${from_dir}/${pattern})
  foreach(f ${files})
    get_filename_component(name ${f} NAME)
    file(CREATE_LINK ${f} ${to_dir}/${name} SYMBOLIC)
  endforeach()
endfunction()

# HDF4 itself comes from the system, given by its cache entries, so that
# only HDF-EOS2 is looked for in the trees.
set(hdf4 -DHDF4_INCLUDE_DIR=${REAL_HDF4_INCLUDE} -DHDF4_MFHDF_LIBRARY=${REAL_MFHDF} -DHDF4_DF_LIBRARY=${REAL_DF})

function(probe root expect_lib expect_gctp expect_inc)
  set(b ${root}-build)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/findhdfeos2 -B ${b}
      -DMODULE_DIR=${SOURCE_DIR}/cmake -DHDFEOS2_ROOT=${root} ${hdf4}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "probe: version=2\\.[0-9]+ library=${root}/${expect_lib} gctp=${expect_gctp} include=${root}/${expect_inc}")
    message(FATAL_ERROR "layout ${root} not found as expected:\n${out}\n${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${b} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "layout ${root}: the probe does not link:\n${out}\n${err}")
  endif()
  execute_process(COMMAND ${b}/probe RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "probe: 50\\.[0-9]+ 13\\.[0-9]+")
    message(FATAL_ERROR "layout ${root}: the probe printed ${out} (status ${rc})")
  endif()
  message(STATUS "found ${root}: ${expect_lib} ${expect_gctp} under ${expect_inc}")
endfunction()

# Debian's packages as some releases ship them: the static library alone,
# which needs GCTP (libgctp) after it.
set(debian ${WORK_DIR}/debian)
link_all(${REAL_EOS_INCLUDE} "*.h" ${debian}/include/${ARCH}/hdf)
file(MAKE_DIRECTORY ${debian}/lib/${ARCH})
file(CREATE_LINK ${REAL_EOS_STATIC} ${debian}/lib/${ARCH}/libhdfeos.a SYMBOLIC)
file(CREATE_LINK ${REAL_GCTP_STATIC} ${debian}/lib/${ARCH}/libgctp.a SYMBOLIC)
probe(${debian} lib/${ARCH}/libhdfeos.a ${debian}/lib/${ARCH}/libgctp.a include/${ARCH}/hdf)

# The same with the shared library, which carries GCTP itself.
if(EXISTS "${REAL_EOS_SHARED}")
  set(shared ${WORK_DIR}/debian-shared)
  link_all(${REAL_EOS_INCLUDE} "*.h" ${shared}/include/${ARCH}/hdf)
  file(MAKE_DIRECTORY ${shared}/lib/${ARCH})
  file(CREATE_LINK ${REAL_EOS_SHARED} ${shared}/lib/${ARCH}/libhdfeos.so SYMBOLIC)
  probe(${shared} lib/${ARCH}/libhdfeos.so "" include/${ARCH}/hdf)
endif()

# HDF-EOS2's own installation: headers in include, libhdfeos.a and libGctp.a.
set(own ${WORK_DIR}/hdfeos2)
link_all(${REAL_EOS_INCLUDE} "*.h" ${own}/include)
file(MAKE_DIRECTORY ${own}/lib)
file(CREATE_LINK ${REAL_EOS_STATIC} ${own}/lib/libhdfeos.a SYMBOLIC)
file(CREATE_LINK ${REAL_GCTP_STATIC} ${own}/lib/libGctp.a SYMBOLIC)
probe(${own} lib/libhdfeos.a ${own}/lib/libGctp.a include)

# With the system prefixes ignored, nothing can be found.
file(MAKE_DIRECTORY ${WORK_DIR}/empty)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/findhdfeos2 -B ${WORK_DIR}/empty-build
    -DMODULE_DIR=${SOURCE_DIR}/cmake -DHDFEOS2_ROOT=${WORK_DIR}/empty ${hdf4}
    "-DCMAKE_IGNORE_PREFIX_PATH=/usr;/usr/local;/"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "libhdfeos-dev libgctp-dev")
  message(FATAL_ERROR "a missing HDF-EOS2 must fail naming libhdfeos-dev and libgctp-dev:\n${out}\n${err}")
endif()
message(STATUS "missing HDF-EOS2 reported: ok")
