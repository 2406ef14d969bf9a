# The haptics part's tests link the kit's haptics library.
foreach(t test_${tag} concurrency_${tag})
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kit_haptics)
  endif()
endforeach()
