# Builds fake HDF4 trees from the real headers and libraries, one per layout
# the find module accepts, and checks that each is found under HDF4_ROOT with
# the right pair of libraries; then checks the message when nothing is found.
file(REMOVE_RECURSE ${WORK_DIR})

function(make_tree root incsub mf df)
  file(MAKE_DIRECTORY ${root}/lib ${root}/${incsub})
  file(GLOB headers ${REAL_INCLUDE}/*.h)
  foreach(h ${headers})
    get_filename_component(name ${h} NAME)
    file(CREATE_LINK ${h} ${root}/${incsub}/${name} SYMBOLIC)
  endforeach()
  file(CREATE_LINK ${REAL_MFHDF} ${root}/lib/lib${mf}.so SYMBOLIC)
  file(CREATE_LINK ${REAL_DF} ${root}/lib/lib${df}.so SYMBOLIC)
endfunction()

# The system's own HDF4 stays visible: a tree given by HDF4_ROOT must win
# over it, whatever its layout.
function(probe root expect_mf expect_df expect_inc)
  set(b ${root}-build)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/findhdf4 -B ${b}
      -DMODULE_DIR=${SOURCE_DIR}/cmake -DHDF4_ROOT=${root}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "probe: version=4\\.[0-9]+\\.[0-9]+ mfhdf=${root}/lib/lib${expect_mf}\\.so df=${root}/lib/lib${expect_df}\\.so include=${root}/${expect_inc}")
    message(FATAL_ERROR "layout ${root} not found as expected:\n${out}\n${err}")
  endif()
  message(STATUS "found ${root}: ${expect_mf}/${expect_df} under ${expect_inc}")
endfunction()

make_tree(${WORK_DIR}/alt include/hdf mfhdfalt dfalt)
probe(${WORK_DIR}/alt mfhdfalt dfalt include/hdf)
make_tree(${WORK_DIR}/plain include mfhdf df)
probe(${WORK_DIR}/plain mfhdf df include)
make_tree(${WORK_DIR}/v43 include/hdf4 mfhdf hdf)
probe(${WORK_DIR}/v43 mfhdf hdf include/hdf4)

# With the system prefixes ignored, nothing can be found.
file(MAKE_DIRECTORY ${WORK_DIR}/empty)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/findhdf4 -B ${WORK_DIR}/empty-build
    -DMODULE_DIR=${SOURCE_DIR}/cmake -DHDF4_ROOT=${WORK_DIR}/empty
    "-DCMAKE_IGNORE_PREFIX_PATH=/usr;/usr/local;/"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "libhdf4-alt-dev")
  message(FATAL_ERROR "a missing HDF4 must fail naming libhdf4-alt-dev:\n${out}\n${err}")
endif()
message(STATUS "missing HDF4 reported: ok")
