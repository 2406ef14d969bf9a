# The console programs' bodies with the terminal of their mains, on
# simulated devices: a twin of each main that opens one instead of the
# first connected device.
add_executable(console_twin ${CMAKE_CURRENT_LIST_DIR}/console_twin.cpp)
target_link_libraries(console_twin PRIVATE Calvex_body Pivra_body jacobian_body wrist_body viscosity_body)
target_compile_definitions(test_tools_console PRIVATE TWIN="$<TARGET_FILE:console_twin>"
                                                      PROGRAMS_DIR="$<TARGET_FILE_DIR:Calvex>")
add_dependencies(test_tools_console console_twin Calvex Pivra jacobian wrist viscosity)
