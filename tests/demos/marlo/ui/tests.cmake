find_package(Qt5 REQUIRED COMPONENTS Widgets Test)
pkg_check_modules(MARLO_TEST_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(test_${tag} PRIVATE marlo_window Qt5::Widgets Qt5::Test PkgConfig::MARLO_TEST_X11)
# The form's header, made for the test from the window's form.
set_target_properties(test_${tag} PROPERTIES AUTOUIC ON
  AUTOUIC_SEARCH_PATHS "${PROJECT_SOURCE_DIR}/demos/marlo;${PROJECT_SOURCE_DIR}/desk")
add_dependencies(test_${tag} Marlo)
target_compile_definitions(test_${tag} PRIVATE
  TKL_ARTEFACT_DIR="${PROJECT_BINARY_DIR}/screenshots"
  TKL_MARLO="$<TARGET_FILE:Marlo>" TKL_MARLO_RUN_DIR="$<TARGET_FILE_DIR:Marlo>")
# Qt code is position-independent: the shared precompiled header is not.
set_target_properties(test_${tag} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
