target_compile_definitions(test_tools_haptic-demo PRIVATE PROGRAM="$<TARGET_FILE:haptic-demo>")
add_dependencies(test_tools_haptic-demo haptic-demo)
