# Deformable bodies: a mass-spring skeleton of nodes and links, and meshes
# whose vertices follow it.
file(GLOB KIT_GEL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kit/gel/*.cpp)
add_library(kit_gel STATIC ${KIT_GEL_SOURCES})
target_link_libraries(kit_gel PUBLIC kit_scene)
set_target_properties(kit_gel PROPERTIES POSITION_INDEPENDENT_CODE ON)
