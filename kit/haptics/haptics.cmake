# The kit's haptics part: devices, tools, the finger-proxy algorithm and the
# force effects. It reaches this system's devices only through the 30
# exported functions its device class is allowed (checked by a link test
# of the archive's undefined symbols).
file(GLOB KIT_HAPTICS_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kit/haptics/*.cpp)
add_library(kit_haptics STATIC ${KIT_HAPTICS_SOURCES})
target_include_directories(kit_haptics PUBLIC ${PROJECT_SOURCE_DIR}/kit ${PROJECT_SOURCE_DIR}/include)
# Programs contain both SDK layers: the device class links them statically.
target_link_libraries(kit_haptics PUBLIC kit_scene tkr_static PRIVATE Threads::Threads)
set_target_properties(kit_haptics PROPERTIES POSITION_INDEPENDENT_CODE ON)
