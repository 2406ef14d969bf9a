# Talvana, the full-screen GLFW demonstration suite. Its window-free logic
# (talvana_core) is built everywhere, sanitizer builds included, for the
# tests; the scenes and the program only in builds without sanitizers.
set(TALVANA_DIR ${PROJECT_SOURCE_DIR}/demos/talvana)
add_library(talvana_core STATIC ${TALVANA_DIR}/TalvanaLogic.cpp)
target_include_directories(talvana_core PUBLIC ${TALVANA_DIR})
target_link_libraries(talvana_core PUBLIC kit_scene kit_ode)

if(TKL_SANITIZE OR NOT TARGET kit_haptics OR NOT TARGET kit_gel)
  return()
endif()
pkg_check_modules(TALVANA_GLFW REQUIRED IMPORTED_TARGET glfw3)
add_library(talvana_scenes STATIC ${TALVANA_DIR}/CDemoBase.cpp ${TALVANA_DIR}/CDemo1.cpp
  ${TALVANA_DIR}/CDemo2.cpp ${TALVANA_DIR}/CDemo3.cpp ${TALVANA_DIR}/CDemo4.cpp
  ${TALVANA_DIR}/CDemo5.cpp ${TALVANA_DIR}/CDemo6.cpp)
target_link_libraries(talvana_scenes PUBLIC talvana_core kit_haptics kit_gel kit_ode)

add_executable(Talvana ${TALVANA_DIR}/Talvana.cpp)
# The program contains both layers, as the other programs do.
target_link_libraries(Talvana PRIVATE talvana_scenes tkr_static PkgConfig::TALVANA_GLFW)
install(TARGETS Talvana RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The resources, generated beside the program (the program finds them
# under its own directory).
add_executable(talvana-resgen ${TALVANA_DIR}/resgen.cpp)
target_link_libraries(talvana-resgen PRIVATE kit_scene)
set(TALVANA_RESOURCE_STAMP ${PROJECT_BINARY_DIR}/resources/talvana.stamp)
add_custom_command(OUTPUT ${TALVANA_RESOURCE_STAMP}
  COMMAND talvana-resgen ${PROJECT_BINARY_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/resources
  COMMAND ${CMAKE_COMMAND} -E touch ${TALVANA_RESOURCE_STAMP}
  DEPENDS talvana-resgen COMMENT "Generating Talvana's resources" VERBATIM)
add_custom_target(resources_talvana ALL DEPENDS ${TALVANA_RESOURCE_STAMP})
add_dependencies(Talvana resources_talvana)
