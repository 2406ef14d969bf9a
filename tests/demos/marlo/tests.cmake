# The tasks' tests run in the program's home, against the base model the
# build generates there (where it does); the rendering test draws on a
# private X server through a hidden GLFW window.
pkg_check_modules(MARLO_TEST_GLFW REQUIRED IMPORTED_TARGET glfw3)
foreach(t test_${tag} concurrency_${tag})
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE marlo_core PkgConfig::MARLO_TEST_GLFW)
    target_compile_definitions(${t} PRIVATE MARLO_RESOURCE_ROOT="${MARLO_HOME}"
      MARLO_ARTEFACT_DIR="${PROJECT_BINARY_DIR}/marlo-artefacts")
    if(MARLO_HAVE_MODEL)
      target_compile_definitions(${t} PRIVATE MARLO_HAVE_MODEL=1)
    endif()
    add_dependencies(${t} resources_marlo)
  endif()
endforeach()
