# The private virtual X server (tests/support/Xvfb.*) of the window tests
# and of the benchmarks that draw: one small library both link.
if(NOT TARGET tkl_xvfb)
  add_library(tkl_xvfb STATIC ${PROJECT_SOURCE_DIR}/tests/support/Xvfb.cpp)
  target_include_directories(tkl_xvfb PUBLIC ${PROJECT_SOURCE_DIR}/tests)
endif()
