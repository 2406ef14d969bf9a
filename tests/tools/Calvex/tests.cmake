target_link_libraries(test_tools_Calvex PRIVATE Calvex_body)
target_compile_definitions(test_tools_Calvex PRIVATE PROGRAM="$<TARGET_FILE:Calvex>")
add_dependencies(test_tools_Calvex Calvex)
