# Installs the build into a scratch prefix, checks what lands there, and
# builds and runs a program against it through find_package and pkg-config.
# Arguments: BUILD (build tree), SOURCE (source tree), WORK (scratch dir),
# GENERATOR.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
  RESULT_VARIABLE r OUTPUT_QUIET)
if(r)
  message(FATAL_ERROR "install failed")
endif()
file(GLOB_RECURSE pcs ${prefix}/*/tkl.pc)
file(GLOB_RECURSE configs ${prefix}/*/tklConfig.cmake)
file(GLOB_RECURSE libs ${prefix}/*/libtkl.so.3)
foreach(f tklc.h tkl.h qxosa.h qxnet.h qxxml.h tklexport.h)
  if(NOT EXISTS ${prefix}/include/tkl/${f})
    message(FATAL_ERROR "header ${f} not installed")
  endif()
endforeach()
if(NOT pcs OR NOT configs OR NOT libs)
  message(FATAL_ERROR "missing: pkg-config file '${pcs}', package config '${configs}', library '${libs}'")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/install -B ${WORK}/consumer
  -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE r OUTPUT_QUIET)
if(r)
  message(FATAL_ERROR "find_package(tkl) failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/consumer RESULT_VARIABLE r)
if(r)
  message(FATAL_ERROR "building against the installed SDK failed")
endif()
execute_process(COMMAND ${WORK}/consumer/consumer RESULT_VARIABLE r)
if(r)
  message(FATAL_ERROR "the program built against the installed SDK failed")
endif()

get_filename_component(pcdir ${pcs} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
execute_process(COMMAND pkg-config --cflags --libs tkl OUTPUT_VARIABLE flags RESULT_VARIABLE r)
if(r OR NOT flags MATCHES "-ltkl" OR NOT flags MATCHES "include/tkl")
  message(FATAL_ERROR "pkg-config tkl: '${flags}'")
endif()
