find_package(Qt5 REQUIRED COMPONENTS Widgets)
target_link_libraries(test_desk_forms PRIVATE Qt5::Widgets)
set_target_properties(test_desk_forms PROPERTIES AUTOUIC ON
  AUTOUIC_SEARCH_PATHS "${PROJECT_SOURCE_DIR}/desk;${PROJECT_SOURCE_DIR}/tools/Ostrin")
target_compile_definitions(test_desk_forms PRIVATE TKL_ARTEFACT_DIR="${PROJECT_BINARY_DIR}/screenshots")
# The forms name the generated resources: the test checks that they load.
target_sources(test_desk_forms PRIVATE ${desk_SOURCE})
# Qt code is position-independent: the shared precompiled header is not.
set_target_properties(test_desk_forms PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
