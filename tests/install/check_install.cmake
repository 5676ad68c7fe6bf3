# Installs the built library into a fresh prefix, then builds and runs a C
# and a C++ consumer through find_package(hdf_utils) and a C consumer
# through pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB sonames ${prefix}/lib*/libhdf_utils.so*)
list(LENGTH sonames n)
if(n LESS 3)
  message(FATAL_ERROR "expected libhdf_utils.so, its soname link and the versioned file; found: ${sonames}")
endif()

# find_package consumer
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/cmake-consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-consumer)
run(${WORK_DIR}/cmake-consumer/consumer ${WORK_DIR}/cmake-consumer.hdf)
if(NOT run_out MATCHES "consumer: ok")
  message(FATAL_ERROR "find_package consumer printed: ${run_out}")
endif()

# The C++ layer's installed headers, through find_package.
run(${WORK_DIR}/cmake-consumer/consumer_cpp ${WORK_DIR}/cmake-consumer-cpp.hdf)
if(NOT run_out MATCHES "consumer: ok")
  message(FATAL_ERROR "find_package C++ consumer printed: ${run_out}")
endif()

# The HDF-EOS2 component, when it was built.
if(EXISTS ${WORK_DIR}/cmake-consumer/consumer_eos)
  run(${WORK_DIR}/cmake-consumer/consumer_eos ${WORK_DIR}/cmake-consumer-eos.hdf)
  if(NOT run_out MATCHES "consumer: ok")
    message(FATAL_ERROR "find_package HDF-EOS2 consumer printed: ${run_out}")
  endif()
  # The installed hdfutil does not link the component: eos loads it from
  # beside the installed libhdf_utils, or fails with status 2.
  if(EXISTS ${prefix}/bin/hdfutil)
    run(${prefix}/bin/hdfutil eos --json ${WORK_DIR}/cmake-consumer-eos.hdf)
    if(NOT run_out MATCHES "\"swaths\"")
      message(FATAL_ERROR "the installed hdfutil eos printed: ${run_out}")
    endif()
  endif()
endif()

# pkg-config consumer
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB pcdir ${prefix}/lib*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
execute_process(COMMAND ${PKG_CONFIG} --cflags hdf_utils OUTPUT_VARIABLE cflags OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PKG_CONFIG} --libs --static hdf_utils OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
file(GLOB libdir ${prefix}/lib*)
run(cc -std=c99 -Wall -Wextra -pedantic -Werror ${cflags} ${SOURCE_DIR}/tests/install/consumer/consumer.c
    -o ${WORK_DIR}/pc-consumer ${libs} -Wl,-rpath,${libdir})
run(${WORK_DIR}/pc-consumer ${WORK_DIR}/pc-consumer.hdf)
if(NOT run_out MATCHES "consumer: ok")
  message(FATAL_ERROR "pkg-config consumer printed: ${run_out}")
endif()
message(STATUS "both consumers built and ran")
