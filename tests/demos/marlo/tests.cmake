# The tasks' tests run against the base model the build generates.
foreach(t test_${tag} concurrency_${tag})
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE marlo_core)
    target_compile_definitions(${t} PRIVATE MARLO_RESOURCE_ROOT="${PROJECT_BINARY_DIR}/")
  endif()
endforeach()
