# Installs the build into a scratch prefix, checks what lands there, and
# builds and runs a program against it through find_package and pkg-config.
# Arguments: BUILD (build tree), SOURCE (source tree), WORK (scratch dir),
# GENERATOR, PROGRAMS (the console programs built, comma-separated),
# C_COMPILER, DEVSERVER (the loopback device server, empty where it is not
# built: the programs are then not run against served devices).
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
# The separately delivered relocatable objects of the haptic layer.
foreach(o tkl tklc tklComTCP tklMemory tklMemoryC8051 tklPyrix tklGyrato)
  file(GLOB_RECURSE found ${prefix}/*/tkl/objects/${o}.o)
  if(NOT found)
    message(FATAL_ERROR "object file ${o}.o not installed")
  endif()
endforeach()
# The console programs, installed as programs users run.
string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(p ${programs})
  if(NOT EXISTS ${prefix}/bin/${p} OR IS_DIRECTORY ${prefix}/bin/${p})
    message(FATAL_ERROR "program ${p} not installed")
  endif()
  execute_process(COMMAND test -x ${prefix}/bin/${p} RESULT_VARIABLE r)
  if(r)
    message(FATAL_ERROR "installed program ${p} cannot be run")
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

foreach(program device_types exports operations c_header)
  execute_process(COMMAND ${WORK}/consumer/${program} RESULT_VARIABLE r)
  if(r)
    message(FATAL_ERROR "${program}, built against the installed SDK, failed")
  endif()
endforeach()

get_filename_component(pcdir ${pcs} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
execute_process(COMMAND pkg-config --cflags --libs tkl OUTPUT_VARIABLE flags RESULT_VARIABLE r)
if(r OR NOT flags MATCHES "-ltkl" OR NOT flags MATCHES "include/tkl")
  message(FATAL_ERROR "pkg-config tkl: '${flags}'")
endif()

# Against a loopback device server: a C program compiled by hand with
# pkg-config's flags and a run path to the installed library (as a program
# outside the loader's paths needs it), and the C++ program of the package
# consumer above. Both name the headers by their directory (<tkl/tklc.h>).
if(DEVSERVER)
  execute_process(COMMAND pkg-config --cflags --libs tkl OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND pkg-config --variable=libdir tkl OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${C_COMPILER} -std=c99 -pedantic-errors -Wall -Wextra -Werror
    ${SOURCE}/tests/install/served.c ${flags} -lm -Wl,-rpath,${libdir} -o ${WORK}/served_c RESULT_VARIABLE r)
  if(r)
    message(FATAL_ERROR "building a C program through pkg-config tkl failed")
  endif()
  execute_process(COMMAND sh ${SOURCE}/tests/install/with_devserver.sh ${DEVSERVER} 33:7
    ${WORK}/served_c ${WORK}/consumer/served_cpp RESULT_VARIABLE r)
  if(r)
    message(FATAL_ERROR "the programs built against the installed SDK failed on a served device")
  endif()
endif()

# The robotic library beside it: its library, pkg-config file and headers,
# and C and C++ programs that link it alone (through the package target
# tkl::tkr and through pkg-config tkr).
file(GLOB_RECURSE tkr_libs ${prefix}/*/libtkr.so.3)
file(GLOB_RECURSE tkr_pcs ${prefix}/*/tkr.pc)
if(NOT tkr_libs OR NOT tkr_pcs)
  message(FATAL_ERROR "missing: robotic library '${tkr_libs}', pkg-config file '${tkr_pcs}'")
endif()
foreach(f tkr.h tkrc.h tkrProfile.h)
  if(NOT EXISTS ${prefix}/include/tkl/${f})
    message(FATAL_ERROR "header ${f} not installed")
  endif()
endforeach()
execute_process(COMMAND pkg-config --cflags --libs tkr OUTPUT_VARIABLE flags RESULT_VARIABLE r)
if(r OR NOT flags MATCHES "-ltkr" OR flags MATCHES "-ltkl" OR NOT flags MATCHES "include/tkl")
  message(FATAL_ERROR "pkg-config tkr: '${flags}'")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/install/tkr -B ${WORK}/tkr-consumer
  -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE r OUTPUT_QUIET)
if(r)
  message(FATAL_ERROR "finding the installed robotic library failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/tkr-consumer RESULT_VARIABLE r)
if(r)
  message(FATAL_ERROR "building against the installed robotic library failed")
endif()
foreach(p tkr_c_package tkr_cpp_package tkr_c_pkgconfig tkr_cpp_pkgconfig)
  execute_process(COMMAND readelf -d ${WORK}/tkr-consumer/${p} OUTPUT_VARIABLE needed RESULT_VARIABLE r)
  if(r OR NOT needed MATCHES "libtkr\\.so\\.3" OR needed MATCHES "libtkl\\.so")
    message(FATAL_ERROR "${p} does not link the robotic library alone:\n${needed}")
  endif()
  execute_process(COMMAND ${WORK}/tkr-consumer/${p} RESULT_VARIABLE r)
  if(r)
    message(FATAL_ERROR "${p}, built against the installed robotic library, failed")
  endif()
endforeach()
