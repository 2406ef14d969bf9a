# The Qt programs run as a user runs them: separate processes on a display
# of the test's own, with devices served by a device server in the test.
find_package(Qt5 REQUIRED COMPONENTS Widgets)
find_package(Qt5 REQUIRED COMPONENTS Test)
target_link_libraries(test_desk_programs PRIVATE Qt5::Widgets Qt5::Test)
add_dependencies(test_desk_programs Veldra Ostrin)
target_compile_definitions(test_desk_programs PRIVATE
  TKL_ARTEFACT_DIR="${PROJECT_BINARY_DIR}/screenshots"
  TKL_VELDRA="$<TARGET_FILE:Veldra>" TKL_OSTRIN="$<TARGET_FILE:Ostrin>")
# Qt code is position-independent: the shared precompiled header is not.
set_target_properties(test_desk_programs PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
