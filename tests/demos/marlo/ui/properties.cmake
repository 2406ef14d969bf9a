# Marlo's window in process and the program itself: only where the Qt
# programs and the kit are built (no sanitizers). Each test runs a haptics
# thread that never sleeps beside a view that repaints without pause: one
# such test at a time, so that a parallel run does not starve itself.
if(NOT TKL_BUILD_QT OR NOT TKL_BUILD_KIT OR TKL_SANITIZE)
  set(TKL_DIR_SKIP ON)
endif()
set(TKL_DIR_TEST_PROPERTIES RESOURCE_LOCK marlo_window)
