if(NOT TKL_BUILD_QT)
  set(TKL_DIR_SKIP ON)
endif()
