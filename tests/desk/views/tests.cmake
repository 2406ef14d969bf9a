target_link_libraries(test_${tag} PRIVATE veldra_window)
# Qt code is position-independent: the shared precompiled header is not.
set_target_properties(test_${tag} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
