# The scenes are built only where the program is (no sanitizers).
if(TKL_SANITIZE OR NOT TKL_BUILD_KIT)
  set(TKL_DIR_SKIP ON)
endif()

