find_package(Qt5 REQUIRED COMPONENTS Test)
target_link_libraries(test_desk_ui PRIVATE veldra_window Qt5::Test)
set_target_properties(test_desk_ui PROPERTIES AUTOUIC ON AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/desk)
target_compile_definitions(test_desk_ui PRIVATE TKL_ARTEFACT_DIR="${PROJECT_BINARY_DIR}/screenshots")
# Qt code is position-independent: the shared precompiled header is not.
set_target_properties(test_desk_ui PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
