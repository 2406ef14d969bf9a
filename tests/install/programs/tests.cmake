pkg_check_modules(INSTALLED_PROGRAMS_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(test_${tag} PRIVATE kit_scene PkgConfig::INSTALLED_PROGRAMS_X11)
target_compile_definitions(test_${tag} PRIVATE TKL_CMAKE="${CMAKE_COMMAND}" TKL_BUILD_DIR="${PROJECT_BINARY_DIR}"
  TKL_INSTALL_SCRATCH="${PROJECT_BINARY_DIR}/installed-programs"
  TKL_ARTEFACT_DIR="${PROJECT_BINARY_DIR}/screenshots")
# The install needs everything it installs built.
get_property(console_programs GLOBAL PROPERTY TKL_CONSOLE_PROGRAMS)
add_dependencies(test_${tag} tkl tkr Talvana Marlo Veldra Ostrin ${console_programs})
