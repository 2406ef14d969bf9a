# Talvana, the full-screen GLFW demonstration suite. Its window-free logic
# (talvana_core) is built everywhere, sanitizer builds included, for the
# tests; the scenes and the program only in builds without sanitizers.
set(TALVANA_DIR ${PROJECT_SOURCE_DIR}/demos/talvana)
add_library(talvana_core STATIC ${TALVANA_DIR}/TalvanaLogic.cpp)
target_include_directories(talvana_core PUBLIC ${TALVANA_DIR})
target_link_libraries(talvana_core PUBLIC kit_scene kit_ode)
