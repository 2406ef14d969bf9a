target_link_libraries(test_tools_viscosity PRIVATE viscosity_body)
target_compile_definitions(test_tools_viscosity PRIVATE PROGRAM="$<TARGET_FILE:viscosity>")
add_dependencies(test_tools_viscosity viscosity)
