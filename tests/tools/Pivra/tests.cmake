target_link_libraries(test_tools_Pivra PRIVATE Pivra_body)
target_compile_definitions(test_tools_Pivra PRIVATE PROGRAM="$<TARGET_FILE:Pivra>")
add_dependencies(test_tools_Pivra Pivra)
