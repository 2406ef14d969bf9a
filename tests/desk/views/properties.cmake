# The views live in the desk's window library (Qt programs only).
if(NOT TKL_BUILD_QT OR NOT TKL_BUILD_KIT)
  set(TKL_DIR_SKIP ON)
endif()
