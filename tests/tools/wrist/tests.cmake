target_link_libraries(test_tools_wrist PRIVATE wrist_body)
target_compile_definitions(test_tools_wrist PRIVATE PROGRAM="$<TARGET_FILE:wrist>")
add_dependencies(test_tools_wrist wrist)
