# The haptics part's tests link the kit's haptics library; the link check
# reads the archive's undefined symbols.
foreach(t test_${tag} concurrency_${tag})
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kit_haptics)
  endif()
endforeach()
if(rel STREQUAL "kit/haptics" AND TARGET kit_haptics)
  add_test(NAME kit_haptics_link_check COMMAND ${CMAKE_COMMAND} -DARCHIVE=$<TARGET_FILE:kit_haptics>
           -P ${PROJECT_SOURCE_DIR}/tests/kit/haptics/linkcheck.cmake)
  set_tests_properties(kit_haptics_link_check PROPERTIES LABELS unit)
endif()
