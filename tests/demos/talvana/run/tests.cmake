pkg_check_modules(TALVANA_RUN_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(test_${tag} PRIVATE kit_scene PkgConfig::TALVANA_RUN_X11)
target_compile_definitions(test_${tag} PRIVATE TALVANA_PROGRAM="$<TARGET_FILE:Talvana>"
  TALVANA_ARTEFACT_DIR="${PROJECT_BINARY_DIR}/talvana-artefacts"
  TALVANA_TITLE_FONT="${TKL_RESOURCE_DIR}/demos/fonts/calibri-48.fnt")
add_dependencies(test_${tag} Talvana)
