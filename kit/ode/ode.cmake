# Rigid bodies on the Open Dynamics Engine (Debian's libode, with its
# OPCODE triangle-mesh collision).
pkg_check_modules(KIT_ODE REQUIRED IMPORTED_TARGET ode)
file(GLOB KIT_ODE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kit/ode/*.cpp)
add_library(kit_ode STATIC ${KIT_ODE_SOURCES})
target_link_libraries(kit_ode PUBLIC kit_scene PkgConfig::KIT_ODE PRIVATE Threads::Threads)
set_target_properties(kit_ode PROPERTIES POSITION_INDEPENDENT_CODE ON)
