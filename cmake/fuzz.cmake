# Every fuzz/*_fuzz.cpp is one libFuzzer executable (fuzz_<name>), with its
# seed corpus in fuzz/corpus/<name>/.
add_custom_target(fuzzers)
file(GLOB TKL_FUZZERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(f ${TKL_FUZZERS})
  get_filename_component(n ${f} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" n ${n})
  add_executable(fuzz_${n} ${f})
  target_link_libraries(fuzz_${n} PRIVATE tkl_static)
  target_link_options(fuzz_${n} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers fuzz_${n})
endforeach()
