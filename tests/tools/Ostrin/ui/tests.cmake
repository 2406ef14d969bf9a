find_package(Qt5 REQUIRED COMPONENTS Test)
target_link_libraries(test_tools_Ostrin_ui PRIVATE ostrin_window Qt5::Test)
set_target_properties(test_tools_Ostrin_ui PROPERTIES AUTOUIC ON
  AUTOUIC_SEARCH_PATHS "${PROJECT_SOURCE_DIR}/desk;${PROJECT_SOURCE_DIR}/tools/Ostrin")
target_compile_definitions(test_tools_Ostrin_ui PRIVATE TKL_ARTEFACT_DIR="${PROJECT_BINARY_DIR}/screenshots")
# Qt code is position-independent: the shared precompiled header is not.
set_target_properties(test_tools_Ostrin_ui PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
