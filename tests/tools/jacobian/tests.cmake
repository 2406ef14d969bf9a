target_link_libraries(test_tools_jacobian PRIVATE jacobian_body)
target_compile_definitions(test_tools_jacobian PRIVATE PROGRAM="$<TARGET_FILE:jacobian>")
add_dependencies(test_tools_jacobian jacobian)
