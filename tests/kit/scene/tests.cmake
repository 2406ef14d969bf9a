# The scene kit's tests link the kit, and the rendering tests GLFW for a
# hidden window on a private X server. Screenshots of the probe scenes are
# kept in the build directory.
pkg_check_modules(KIT_TEST_GLFW REQUIRED IMPORTED_TARGET glfw3)
foreach(t test_${tag} concurrency_${tag})
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kit_scene PkgConfig::KIT_TEST_GLFW)
    target_compile_definitions(${t} PRIVATE KIT_ARTEFACT_DIR="${PROJECT_BINARY_DIR}/kit-artefacts")
  endif()
endforeach()
# The demonstration resources, when the generator is part of the build.
if(TARGET resources_demos AND TARGET test_${tag})
  add_dependencies(test_${tag} resources_demos)
  target_compile_definitions(test_${tag} PRIVATE KIT_DEMO_RESOURCES="${TKL_RESOURCE_DIR}/demos")
endif()
# The desk's resources (its wrist tool is read through the kit's loader).
if(TARGET resources_desk AND TARGET test_${tag})
  add_dependencies(test_${tag} resources_desk)
  target_compile_definitions(test_${tag} PRIVATE KIT_DESK_RESOURCES="${TKL_RESOURCE_DIR}/desk")
endif()
