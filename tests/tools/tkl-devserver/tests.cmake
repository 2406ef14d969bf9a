target_compile_definitions(test_tools_tkl-devserver PRIVATE PROGRAM="$<TARGET_FILE:tkl-devserver>")
add_dependencies(test_tools_tkl-devserver tkl-devserver)
