# Talvana, the full-screen GLFW demonstration suite. Its window-free logic
# (talvana_core) is built wherever the programs are, for the tests (the
# thread sanitizer's build included); the scenes and the program only in
# builds without sanitizers that have the resource generator (its "demos"
# family is Talvana's resources).
set(TALVANA_DIR ${PROJECT_SOURCE_DIR}/demos/talvana)
add_library(talvana_core STATIC ${TALVANA_DIR}/TalvanaLogic.cpp)
target_include_directories(talvana_core PUBLIC ${TALVANA_DIR})
target_link_libraries(talvana_core PUBLIC kit_scene kit_ode)

if(TKL_SANITIZE OR NOT TARGET kit_haptics OR NOT TARGET kit_gel OR NOT TARGET resources_demos)
  return()
endif()
pkg_check_modules(TALVANA_GLFW REQUIRED IMPORTED_TARGET glfw3)
add_library(talvana_scenes STATIC ${TALVANA_DIR}/CDemoBase.cpp ${TALVANA_DIR}/CDemo1.cpp
  ${TALVANA_DIR}/CDemo2.cpp ${TALVANA_DIR}/CDemo3.cpp ${TALVANA_DIR}/CDemo4.cpp
  ${TALVANA_DIR}/CDemo5.cpp ${TALVANA_DIR}/CDemo6.cpp)
target_link_libraries(talvana_scenes PUBLIC talvana_core kit_haptics kit_gel kit_ode)

# The program looks for "resources/" beside itself: it lives in a directory
# of its own whose "resources" is the generated demonstration family.
# TALVANA_HOME (with a trailing '/') is that directory, the resource root
# the tests and the benchmark give the scenes.
set(TALVANA_HOME ${PROJECT_BINARY_DIR}/demos/talvana/)
file(MAKE_DIRECTORY ${TALVANA_HOME})
file(CREATE_LINK ${TKL_RESOURCE_DIR}/demos ${TALVANA_HOME}resources SYMBOLIC)
add_custom_target(resources_talvana)
add_dependencies(resources_talvana resources_demos)

add_executable(Talvana ${TALVANA_DIR}/Talvana.cpp)
set_target_properties(Talvana PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TALVANA_HOME})
# The program contains both layers, as the other programs do.
target_link_libraries(Talvana PRIVATE talvana_scenes tkr_static tools_resources PkgConfig::TALVANA_GLFW)
add_dependencies(Talvana resources_talvana)
install(TARGETS Talvana RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
