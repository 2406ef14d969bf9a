# The scene kit's tests link the kit.
foreach(t test_${tag} concurrency_${tag})
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kit_scene)
  endif()
endforeach()
