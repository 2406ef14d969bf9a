# Programs built on the haptic and robotic layers.
add_executable(haptic-demo ${PROJECT_SOURCE_DIR}/tools/haptic-demo/main.cpp)
target_link_libraries(haptic-demo PRIVATE tkl)

# The console tools and examples. Each program is a thin main over a body
# that takes how to open the device and where the console is; the body is a
# library of its own, so that the tests and the demo run the very same code
# on simulated devices. The programs link the layers statically: the
# examples the haptic layer alone, the tools the robotic layer (which
# contains the haptic layer).
add_library(tools_console STATIC ${PROJECT_SOURCE_DIR}/tools/console/Console.cpp
                                 ${PROJECT_SOURCE_DIR}/tools/console/Floating.cpp)
target_link_libraries(tools_console PUBLIC tkl_static)

function(tkl_console_program name layer)
  add_library(${name}_body STATIC ${PROJECT_SOURCE_DIR}/tools/${name}/${name}.cpp)
  target_link_libraries(${name}_body PUBLIC tools_console ${layer})
  add_executable(${name} ${PROJECT_SOURCE_DIR}/tools/${name}/main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_body)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY TKL_CONSOLE_PROGRAMS ${name})
endfunction()

tkl_console_program(jacobian tkl_static)
tkl_console_program(wrist tkl_static)
tkl_console_program(viscosity tkl_static)
tkl_console_program(Calvex tkr_static)
tkl_console_program(Pivra tkr_static)

# robotic-demo: Calvex and Pivra on simulated devices with scripted keys.
add_executable(robotic-demo ${PROJECT_SOURCE_DIR}/tools/robotic-demo/main.cpp)
target_link_libraries(robotic-demo PRIVATE Calvex_body Pivra_body)

# Where the desk and the demonstration programs find their files when they
# are started from a directory that does not hold them: beside the
# executable (the build tree), then in the SDK's data directory, which the
# install lays out as the programs' own working directory would be
# ("resources/" for the demos, the desk's handle mesh at its top).
set(TKL_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})
file(RELATIVE_PATH TKL_DATA_DIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${TKL_DATA_INSTALL_DIR})
add_library(tools_resources STATIC ${PROJECT_SOURCE_DIR}/tools/resources/ResourceRoot.cpp)
target_include_directories(tools_resources PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(tools_resources PRIVATE TKL_DATA_DIR_FROM_BIN="${TKL_DATA_DIR_FROM_BIN}/")
