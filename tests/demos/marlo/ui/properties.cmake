# Marlo's window in process and the program itself: only where the Qt
# programs and the kit are built (no sanitizers).
if(NOT TKL_BUILD_QT OR NOT TKL_BUILD_KIT OR TKL_SANITIZE)
  set(TKL_DIR_SKIP ON)
endif()

