find_package(Qt5 REQUIRED COMPONENTS Widgets Test)
target_link_libraries(test_${tag} PRIVATE marlo_window Qt5::Widgets Qt5::Test)
set_target_properties(test_${tag} PROPERTIES AUTOUIC ON
  AUTOUIC_SEARCH_PATHS "${PROJECT_SOURCE_DIR}/demos/marlo;${PROJECT_SOURCE_DIR}/desk")
target_compile_definitions(test_${tag} PRIVATE TKL_ARTEFACT_DIR="${PROJECT_BINARY_DIR}/screenshots")
# Qt code is position-independent: the shared precompiled header is not.
set_target_properties(test_${tag} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
