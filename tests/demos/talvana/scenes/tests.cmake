target_link_libraries(test_${tag} PRIVATE talvana_scenes)
target_compile_definitions(test_${tag} PRIVATE TALVANA_RESOURCE_ROOT="${TALVANA_HOME}")
add_dependencies(test_${tag} resources_talvana)
