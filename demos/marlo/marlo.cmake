# Marlo, the Qt demonstration of grasping: four rigid-body tasks with
# gripper tools. Its tasks and application object (marlo_core, Qt-free) are
# built wherever the kit is, sanitizer builds included, for the tests; the
# window is built where the Qt programs are.
set(MARLO_DIR ${PROJECT_SOURCE_DIR}/demos/marlo)
if(NOT TARGET kit_haptics OR NOT TARGET kit_ode)
  return()
endif()

add_library(marlo_core STATIC ${MARLO_DIR}/CGenericDemo.cpp ${MARLO_DIR}/CDemo1.cpp
  ${MARLO_DIR}/CDemo2.cpp ${MARLO_DIR}/CDemo3.cpp ${MARLO_DIR}/CDemo4.cpp
  ${MARLO_DIR}/CApplication.cpp)
target_include_directories(marlo_core PUBLIC ${MARLO_DIR})
target_link_libraries(marlo_core PUBLIC kit_scene kit_haptics kit_ode PRIVATE Threads::Threads)

# The base model, generated into the build tree's resources/ (where the
# program, run from the build directory, finds it as "./resources/...").
add_executable(marlo-resgen ${MARLO_DIR}/resgen.cpp)
set(MARLO_RESOURCE_STAMP ${PROJECT_BINARY_DIR}/resources/marlo.stamp)
add_custom_command(OUTPUT ${MARLO_RESOURCE_STAMP}
  COMMAND marlo-resgen ${PROJECT_BINARY_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${MARLO_RESOURCE_STAMP}
  DEPENDS marlo-resgen COMMENT "Generating Marlo's resources" VERBATIM)
add_custom_target(resources_marlo ALL DEPENDS ${MARLO_RESOURCE_STAMP})
add_dependencies(marlo_core resources_marlo)

# The window (Marlo.*, glwidget.*, main.cpp) joins here where Qt is built.
if(EXISTS ${MARLO_DIR}/marlo_window.cmake)
  include(${MARLO_DIR}/marlo_window.cmake)
endif()
