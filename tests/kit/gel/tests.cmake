# The deformable part's tests link it (and the scene part through it).
foreach(t test_${tag} concurrency_${tag})
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kit_gel)
  endif()
endforeach()
