# The scene kit: static libraries linked into the desk and the demos only
# (the SDK libraries never depend on them). One directory per part:
#   kit/scene   kit_scene    scene graph, meshes, images, OpenGL rendering
# Later parts (haptics, gel, ode) add their own directories and targets.
find_package(OpenGL REQUIRED COMPONENTS OpenGL GLX)
find_package(GLEW REQUIRED)
pkg_check_modules(KIT_PNG REQUIRED IMPORTED_TARGET libpng)
find_package(JPEG REQUIRED)

file(GLOB KIT_SCENE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kit/scene/*.cpp)
add_library(kit_scene STATIC ${KIT_SCENE_SOURCES})
target_include_directories(kit_scene PUBLIC ${PROJECT_SOURCE_DIR}/kit)
target_link_libraries(kit_scene PUBLIC GLEW::GLEW OpenGL::GL OpenGL::GLX OpenGL::GLU
  PRIVATE PkgConfig::KIT_PNG JPEG::JPEG Threads::Threads)
set_target_properties(kit_scene PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The built-in label font (18 pixels to the em), drawn at build time into
# the kit: nothing is read at run time.
include(${PROJECT_SOURCE_DIR}/cmake/fonts.cmake)
tkl_builtin_font(kit_scene kitBuiltInFont 18)

foreach(part haptics gel ode)
  if(EXISTS ${PROJECT_SOURCE_DIR}/kit/${part}/${part}.cmake)
    include(${PROJECT_SOURCE_DIR}/kit/${part}/${part}.cmake)
  endif()
endforeach()
