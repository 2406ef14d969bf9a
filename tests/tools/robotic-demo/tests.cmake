target_compile_definitions(test_tools_robotic-demo PRIVATE PROGRAM="$<TARGET_FILE:robotic-demo>")
add_dependencies(test_tools_robotic-demo robotic-demo)
