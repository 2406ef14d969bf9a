# Marlo, the Qt demonstration of grasping: four rigid-body tasks with
# gripper tools. Its tasks and application object (marlo_core, Qt-free) are
# built wherever the programs and the kit are, for the tests (the thread
# sanitizer's build included); the window is built where the Qt programs
# are.
set(MARLO_DIR ${PROJECT_SOURCE_DIR}/demos/marlo)
if(NOT TARGET kit_haptics OR NOT TARGET kit_ode)
  return()
endif()

add_library(marlo_core STATIC ${MARLO_DIR}/CGenericDemo.cpp ${MARLO_DIR}/CDemo1.cpp
  ${MARLO_DIR}/CDemo2.cpp ${MARLO_DIR}/CDemo3.cpp ${MARLO_DIR}/CDemo4.cpp
  ${MARLO_DIR}/CApplication.cpp)
target_include_directories(marlo_core PUBLIC ${MARLO_DIR})
target_link_libraries(marlo_core PUBLIC kit_scene kit_haptics kit_ode PRIVATE Threads::Threads tools_resources)

# The program reads its base model from "./resources/models/base/": it
# lives in a directory of its own (MARLO_HOME, with a trailing '/', the
# resource root the tests and the benchmark give the tasks) whose
# "resources" is the generated demonstration family. Builds without the
# resource generator (no Qt) have no family: the tasks then run without the
# model, as they do when it is missing.
set(MARLO_HOME ${PROJECT_BINARY_DIR}/demos/marlo/)
file(MAKE_DIRECTORY ${MARLO_HOME})
add_custom_target(resources_marlo)
set(MARLO_HAVE_MODEL OFF)
if(TARGET resources_demos)
  file(CREATE_LINK ${TKL_RESOURCE_DIR}/demos ${MARLO_HOME}resources SYMBOLIC)
  add_dependencies(resources_marlo resources_demos)
  set(MARLO_HAVE_MODEL ON)
endif()

# The window (Marlo.*, glwidget.*, main.cpp) joins here where Qt is built.
if(EXISTS ${MARLO_DIR}/marlo_window.cmake)
  include(${MARLO_DIR}/marlo_window.cmake)
endif()
# Once every target is made: the program in its home, after its resources.
function(marlo_place_program)
  if(TARGET Marlo)
    set_target_properties(Marlo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MARLO_HOME})
    add_dependencies(Marlo resources_marlo)
  endif()
endfunction()
cmake_language(DEFER CALL marlo_place_program)
