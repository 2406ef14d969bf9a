# The rigid-body part's tests link it (and the scene part through it), the
# haptics part for the tool that pushes bodies, and GLFW for the rendering
# test's hidden window on a private X server.
pkg_check_modules(KIT_TEST_GLFW REQUIRED IMPORTED_TARGET glfw3)
foreach(t test_${tag} concurrency_${tag})
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kit_ode kit_haptics PkgConfig::KIT_TEST_GLFW)
    target_compile_definitions(${t} PRIVATE KIT_ARTEFACT_DIR="${PROJECT_BINARY_DIR}/kit-artefacts")
  endif()
endforeach()
