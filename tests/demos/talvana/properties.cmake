# The demonstration suite's tests need the scene kit.
if(NOT TKL_BUILD_KIT)
  set(TKL_DIR_SKIP ON)
endif()
